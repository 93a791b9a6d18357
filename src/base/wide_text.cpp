/*
 * Converts between byte strings and 16-bit text, one character per byte.
 */
#include "base/wide_text.h"

namespace quillmot {

WideText widen_bytes(std::string_view bytes) {
  WideText text;
  append_widened(bytes, text);
  return text;
}

bool narrow_bytes(std::u16string_view text, std::string* bytes) {
  bytes->clear();
  for (char16_t c : text) {
    // A NUL or a character above 255 stops narrowing, with bytes holding only what came before it.
    if (c == 0 || c > 255) return false;
    bytes->push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace quillmot
