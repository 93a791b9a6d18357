// Where a text stream's bytes go: a file descriptor of the process in the program, memory of the
// test's own in tests.
#pragma once

#include <string_view>

namespace quillmot {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes every byte: 0, or the error number of the write that failed (EPIPE for a closed pipe).
  virtual int write(std::string_view bytes) = 0;
  // From now on every byte goes out as it is, line feeds too (raw_output.h).
  virtual void write_line_feeds_as_they_are() {}
};

// A descriptor of the process, written whole (write_all).
class DescriptorSink : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  int write(std::string_view bytes) override;
  void write_line_feeds_as_they_are() override;

 private:
  int fd_;
};

}  // namespace quillmot
