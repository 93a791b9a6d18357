// While a long listing runs, one line on standard error that says how far it has come
// ("quillmot: 1,234 groups"), rewritten in place at most four times a second. Shown only when
// standard error is a terminal and standard output is not: a person watching records go to a
// file or a pipe. Cleared before any other line is written and before the program ends.
#pragma once

#include <chrono>
#include <cstdint>

#include "listing/text_stream.h"

namespace quillmot {

class ProgressLine {
 public:
  ProgressLine(TextStream& err, bool shown) : err_(err), shown_(shown) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `groups` written so far; the line is rewritten when enough time has passed.
  void groups_written(uint64_t groups);
  // Takes the line away, leaving the cursor where the line began.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{250};

  TextStream& err_;
  const bool shown_;
  Clock::time_point next_ = Clock::now() + kInterval;
  size_t width_ = 0;  // of the line on the terminal now; 0 when there is none
};

}  // namespace quillmot
