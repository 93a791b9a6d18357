#include "program/progress_line.h"

#include <algorithm>
#include <string>

namespace quillmot {

namespace {

// 1234567 as "1,234,567".
std::string with_thousands(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

}  // namespace

void ProgressLine::groups_written(uint64_t groups) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  next_ = now + kInterval;
  const std::string line = "quillmot: " + with_thousands(groups) + " groups";
  // Carriage return, the line, and blanks over what is left of a longer one before it.
  std::string text = "\r" + line;
  if (width_ > line.size()) text += std::string(width_ - line.size(), ' ');
  err_.write_bytes(text);
  err_.flush();
  width_ = std::max(width_, line.size());
}

void ProgressLine::clear() {
  if (width_ == 0) return;
  err_.write_bytes("\r" + std::string(width_, ' ') + "\r");
  err_.flush();
  width_ = 0;
}

}  // namespace quillmot
