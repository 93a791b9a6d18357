#include "listing/group_writer.h"

#include "listing/output_format.h"
#include "listing/record_writer.h"

namespace quillmot {

std::unique_ptr<GroupWriter> make_group_writer(const RunSettings& settings, TextStream& out,
                                               TextStream& err) {
  if (settings.output_format == nullptr) return std::make_unique<RecordWriter>(settings, out);
  // The formats promise their bytes: a line feed inside a CSV field must stay one.
  out.write_line_feeds_as_they_are();
  return settings.output_format->make_writer(settings, out, err);
}

}  // namespace quillmot
