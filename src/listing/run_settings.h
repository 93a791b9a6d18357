// The settings of one run and the record of one group, shared by the command-line reader, the run
// driver and the record writer.
#pragma once

#include <cstdint>
#include <string>

#include "base/member_names.h"
#include "base/wide_text.h"
#include "platform/group_directory.h"

namespace quillmot {

enum QueryLevel : int {
  kLevelName = 0,
  kLevelNameAndId = 1,
  kLevelNameIdAndDescription = 2,
  kLevelNameIdDescriptionAndMembers = 3,
};

struct OutputFormat;  // output_format.h

struct RunSettings {
  QueryLevel query_level = kLevelName;
  // The format -F names; null for the records framed as the options say.
  const OutputFormat* output_format = nullptr;
  WideText string_quote = u"\"";
  WideText integer_quote;
  WideText field_delimiter = u",";
  WideText record_delimiter = u"\n";
  // Between the names of a group's members, inside their one field. No Windows account name and
  // no Unix user name can hold a comma.
  WideText member_delimiter = u",";
  // Empty asks the local machine; once -S is given it always holds at least two backslashes.
  WideText server_name;
  // Where the records go: a file replaced only when the run succeeds; empty (or "-") for
  // standard output.
  std::string output_path;
  DirectoryOptions directory;
};

struct GroupRecord {
  WideText name;
  uint32_t group_id = 0;
  WideText comment;
  // The users in the group, in the order the directory gives them (at the members' level only).
  MemberNames members = {};
};

}  // namespace quillmot
