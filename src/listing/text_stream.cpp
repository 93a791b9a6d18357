/*
 * Buffers output in a fixed array and hands it to the sink when the array is full or on flush().
 * write and write_bytes copy in pieces through reserve(). Once a stream is treated as closed,
 * every write flushes at once, so the EBADF is recorded at the first byte. After the first failed
 * sink write, broken_ makes flush drop all later bytes.
 */
#include "listing/text_stream.h"

#include <algorithm>
#include <cerrno>

#include "base/raw_output.h"
#include "listing/output_rule.h"

namespace quillmot {

char* TextStream::reserve(size_t wanted, size_t* granted) {
  // Flushes only a full buffer, so a piece may be smaller than wanted; the callers loop until
  // everything is in.
  if (used_ == kCapacity) flush();
  *granted = std::min(wanted, kCapacity - used_);
  char* at = buffer_ + used_;
  used_ += *granted;
  return at;
}

void TextStream::write(std::u16string_view text) {
  while (!text.empty()) {
    size_t n;
    char* out = reserve(text.size(), &n);
    put_text(out, text.substr(0, n));
    text.remove_prefix(n);
  }
  if (closed_) flush();
}

void TextStream::write_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n;
    char* out = reserve(bytes.size(), &n);
    std::copy_n(bytes.data(), n, out);
    bytes.remove_prefix(n);
  }
  if (closed_) flush();
}

void TextStream::write_number(uint32_t value) {
  char digits[kMaxDigits];
  char* end = put_number(digits, value);
  write_bytes(std::string_view(digits, static_cast<size_t>(end - digits)));
}

char* put_number(char* at, uint32_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  int digits = 1;
  // Counts the digits first so they can be written right to left: 12345 gives 5 digits, then the
  // pairs 45 and 23, then a lone 1.
  for (uint32_t rest = value; rest >= 10; rest /= 10) ++digits;
  char* end = at + digits;
  char* p = end;
  // Two digits at a time from the right.
  while (value >= 100) {
    const uint32_t pair = (value % 100) * 2;
    value /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (value >= 10) {
    *--p = kPairs[value * 2 + 1];
    *--p = kPairs[value * 2];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return end;
}

void TextStream::flush() {
  if (used_ == 0) return;
  if (!broken_) {
    const int error = closed_ ? EBADF : sink_.write(std::string_view(buffer_, used_));
    if (error != 0) {
      broken_ = true;
      // A closed pipe stops the output but leaves failure_ at 0.
      if (error != EPIPE) failure_ = error;
    }
  }
  used_ = 0;
}

std::string narrow_for_output(std::u16string_view text) {
  // One byte per 16-bit character, so the result is as long as the text.
  std::string bytes(text.size(), '\0');
  put_text(bytes.data(), text);
  return bytes;
}

void TextStream::write_line_feeds_as_they_are() {
  flush();
  sink_.write_line_feeds_as_they_are();
}

int DescriptorSink::write(std::string_view bytes) {
  return write_all(fd_, bytes.data(), bytes.size());
}

void DescriptorSink::write_line_feeds_as_they_are() {
  quillmot::write_line_feeds_as_they_are(fd_);
}

}  // namespace quillmot
