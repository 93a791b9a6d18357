// A text stream whose bytes stay in memory of the test's own, for tests of what is written and
// of what callers do when a write fails.
#pragma once

#include <string>
#include <string_view>

#include "listing/text_stream.h"

namespace quillmot::testing {

class MemorySink : public ByteSink {
 public:
  int write(std::string_view bytes) override {
    if (const int error = fail_next_write; error != 0) {
      fail_next_write = 0;
      return error;
    }
    bytes_.append(bytes);
    return 0;
  }
  const std::string& bytes() const { return bytes_; }
  int fail_next_write = 0;

 private:
  std::string bytes_;
};

// The sink is a base so that it is made before the stream and outlives its last flush.
struct MemorySinkHolder {
  MemorySink sink;
};

class MemoryStream : private MemorySinkHolder, public TextStream {
 public:
  MemoryStream() : TextStream(sink) {}
  // What the stream has received so far.
  const std::string& captured() {
    flush();
    return sink.bytes();
  }
  // Makes the next flush fail with `error`.
  void fail_next_flush(int error) { sink.fail_next_write = error; }
};

}  // namespace quillmot::testing
