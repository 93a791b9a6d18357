#include "listing/output_format.h"

#include <iterator>

#include "listing/csv_writer.h"
#include "listing/json_writer.h"

namespace quillmot {

namespace {

// Every format -F takes, in the order the usage text and refusals name them.
const OutputFormat* const kFormats[] = {&kCsvFormat, &kJsonFormat};

// One text of each format, in that order: "a, b or c".
std::string each_format(const char* OutputFormat::*text, const char* between,
                        const char* before_last) {
  std::string joined;
  const size_t count = std::size(kFormats);
  for (size_t i = 0; i < count; ++i)
    joined += std::string(i == 0           ? ""
                          : i + 1 == count ? before_last
                                           : between) +
              kFormats[i]->*text;
  return joined;
}

}  // namespace

const OutputFormat* find_output_format(const std::string& name) {
  for (const OutputFormat* format : kFormats)
    if (name == format->name) return format;
  return nullptr;
}

std::string output_format_names() {
  return each_format(&OutputFormat::name, ", ", " or ");
}

std::string output_format_choices() {
  return each_format(&OutputFormat::name, "|", "|");
}

std::string output_format_usage() {
  return "write " + each_format(&OutputFormat::described, ", ", ", or ");
}

}  // namespace quillmot
