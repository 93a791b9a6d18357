// The directory's texts as the formats that promise UTF-8 carry them (-F csv, -F json).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "listing/text_stream.h"

namespace quillmot {

// A directory's text appended to `bytes`: UTF-8 always, with U+FFFD for each part that is not (a
// Latin-1 group database, a server with another Unix character set); false when something was
// replaced. The one rule for every format that promises UTF-8.
bool append_utf8_text(std::string& bytes, std::u16string_view text);

// Says, on `err`, that a text of the group with this identifier was not UTF-8 and what was
// written in its place.
void note_replaced_text(TextStream& err, uint32_t group_id);

}  // namespace quillmot
