// The program's text type, and the byte conversions the layers above share.
#pragma once

#include <string>
#include <string_view>

namespace quillmot {

// Texts are 16-bit characters. Argument words are widened byte by byte, so only the group
// directory can hand us characters of 256 and above.
using WideText = std::u16string;

// Argument words and NSS names are 8-bit texts: each byte becomes the character of the same value.
WideText widen_bytes(std::string_view bytes);
// The same into a text that keeps its room, a listing refilling the same texts for every group:
// in place of what it held (a text of the same length is not filled first), or after it.
inline void assign_widened(std::string_view bytes, WideText& text, size_t at = 0) {
  const size_t size = bytes.size();
  text.resize(at + size);
  char16_t* to = text.data() + at;
  for (size_t i = 0; i < size; ++i)
    to[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
}
inline void append_widened(std::string_view bytes, WideText& text) {
  assign_widened(bytes, text, text.size());
}

// The way back, for names handed to 8-bit interfaces: false when a character has no byte of its
// own (256 and above) or would end the text early (0).
bool narrow_bytes(std::u16string_view text, std::string* bytes);

}  // namespace quillmot
