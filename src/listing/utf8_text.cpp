#include "listing/utf8_text.h"

#include "base/program_line.h"
#include "base/utf8.h"
#include "platform/directory_text.h"

namespace quillmot {

bool append_utf8_text(std::string& bytes, std::u16string_view text) {
  const size_t start = bytes.size();
  const bool converted = append_directory_text(bytes, text);
  // Nearly always UTF-8 already: checked where it lies, and rewritten only when it is not.
  if (valid_utf8(std::string_view(bytes).substr(start))) return converted;
  const std::string added = bytes.substr(start);
  bytes.resize(start);
  append_valid_utf8(bytes, added);
  return false;
}

void note_replaced_text(TextStream& err, uint32_t group_id) {
  err.write_bytes(program_line("group " + std::to_string(group_id) +
                               ": a text that is not UTF-8, written with U+FFFD in place of "
                               "what is not"));
}

}  // namespace quillmot
