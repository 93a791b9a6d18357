#include "program/run_driver.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/program_line.h"
#include "base/wide_text.h"
#include "cli/command_line.h"
#include "platform/enumeration_guard.h"
#include "program/progress_line.h"

namespace quillmot {

namespace {

constexpr char kEnumError[] = "ERROR in NetGroupEnum()\n";
constexpr char kLookupError[] = "ERROR in NetGroupGetInfo()\n";
constexpr char kMembersError[] = "ERROR in NetGroupGetUsers()\n";

// Records already written go out first, so that a reader of both streams sees the error line
// after them, and the line saying why right before it. When standard output itself has failed,
// that failure is the one reported (by finish_output), not the operation that stopped because of
// it.
int report_failure(const char* message, const std::optional<std::string>& reason, TextStream& out,
                   TextStream& err) {
  out.flush();
  if (out.failure() == 0) {
    if (reason) err.write_bytes(program_line(*reason));
    err.write_bytes(message);
    err.flush();
  }
  return 1;
}

// A word of the command line, which was bytes widened one by one, as those bytes again.
std::string command_line_bytes(const WideText& word) {
  std::string bytes;
  narrow_bytes(word, &bytes);
  return bytes;
}

// Where a call went, as the reason line names it: the server as the command line named it, or
// this machine.
std::string where(const RunSettings& settings) {
  return settings.server_name.empty() ? "this machine" : command_line_bytes(settings.server_name);
}

// What a lookup's status means in plain words, where the directory's own text hides it: a Samba
// domain controller answers a name it does not know with "No mapping between account names and
// SIDs was done." (1332) and a user's name with "The specified data type is invalid." (1804);
// Windows and the group database answer both with 2220.
// What a member listing's status means where the directory's own text hides it: Samba's library
// asks for every member in one reply, which the server caps at 1,000 names, and says only
// "Attempt to access invalid address." (12) when a group holds more.
const char* plain_members_words(NetStatus status) {
  switch (status) {
    case kNetErrorInvalidAccess:
      return "Samba's library cannot list a group of more than 1,000 members (Windows' own "
             "library can)";
    case kNetGroupNotFound:
    case kNetErrorNoneMapped:
      return "no group of that name (any more)";
    default:
      return nullptr;
  }
}

// What a refused logon means, in plain words where the directory can tell (Windows says 1326).
const char* plain_logon_words(GroupDirectory& directory, NetStatus status) {
  if (status != kNetErrorLogonFailure) return nullptr;
  return directory.logon().empty() ? "the server refused this session's logon"
                                   : "the server refused the password of that account";
}

const char* plain_lookup_words(NetStatus status) {
  switch (status) {
    case kNetGroupNotFound:
    case kNetErrorNoneMapped:
      return "no group of that name";
    case kNetErrorInvalidDatatype:
      return "that name is not a group's";
    default:
      return nullptr;
  }
}

// What failed, then why: in plain words where the status has them, then in the directory's own
// words, then the status: "listing the groups of \\srv: The RPC server is unavailable. (1722)",
// "looking up "x" on \\srv: no group of that name: No mapping between account names and SIDs was
// done. (1332)".
std::optional<std::string> reason(GroupDirectory& directory, NetStatus status,
                                  const std::string& what, const char* plain = nullptr) {
  std::optional<std::string> text = directory.failure_text(status);
  if (!text) return std::nullopt;
  std::string why = plain != nullptr ? plain : "";
  if (!text->empty()) why += (why.empty() ? "" : ": ") + *text;
  return what + directory.logon() + ": " + with_status(why, status);
}

// Each entry is copied into a record the caller keeps, leaving the entry's texts where they are:
// a directory that fills the same entries again allocates nothing a group.
void copy_to_record(const GroupEntry& entry, GroupRecord& record) {
  record.name = entry.name;
  record.group_id = entry.group_id;
  record.comment = entry.comment;
  record.members = entry.members;
}

bool wants_members(const RunSettings& settings) {
  return settings.query_level >= kLevelNameIdDescriptionAndMembers;
}

// No directory's status: what read_members says of a directory that would never end the listing.
constexpr NetStatus kEndlessMembers = 0xFFFFFFFF;

// A group's members, batch by batch, all of them or a failure: a record never stands with a
// partial list.
NetStatus read_members(GroupDirectory& directory, const RunSettings& settings,
                       const WideText& group_name, MemberNames* members) {
  members->clear();
  ResumeHandle resume_handle = 0;
  EnumerationGuard guard;
  MemberBatch batch;
  for (;;) {
    const NetStatus status = directory.NetGroupGetUsers(
        settings.server_name, group_name, kPreferredMaxLength, &batch, &resume_handle);
    if (status != kNetSuccess && status != kNetErrorMoreData) return status;
    members->append(batch.names);
    if (status == kNetSuccess) return kNetSuccess;
    if (!guard.may_go_on(resume_handle, batch.names.size(), batch.total_entries))
      return kEndlessMembers;
  }
}

// Fills in the record's members where the directory did not bring them with the group; false,
// with the failure reported, when they cannot be read.
bool add_members(GroupDirectory& directory, const RunSettings& settings, GroupRecord& record,
                 TextStream& out, TextStream& err, ProgressLine* progress = nullptr) {
  const NetStatus status = read_members(directory, settings, record.name, &record.members);
  if (status == kNetSuccess) return true;
  if (progress != nullptr) progress->clear();
  const std::string what =
      "listing the members of \"" + command_line_bytes(record.name) + "\" on " + where(settings);
  report_failure(kMembersError,
                 status == kEndlessMembers
                     ? what + ": the directory kept saying more members remain without moving on"
                     : reason(directory, status, what, plain_members_words(status)),
                 out, err);
  return false;
}

}  // namespace

int show_one_group(GroupDirectory& directory, const RunSettings& settings,
                   const WideText& group_name, GroupWriter& writer, TextStream& out,
                   TextStream& err) {
  const std::string what =
      "looking up \"" + command_line_bytes(group_name) + "\" on " + where(settings);
  try {
    const bool members_with_group = wants_members(settings) && directory.read_members_with_groups();
    GroupEntry entry;
    NetStatus status = directory.NetGroupGetInfo(settings.server_name, group_name, &entry);
    if (status != kNetSuccess) {
      const char* plain = plain_lookup_words(status);
      if (plain == nullptr) plain = plain_logon_words(directory, status);
      // Not a global group's: it may be a builtin or domain-local group's, which is a group too.
      const bool maybe_local = status == kNetGroupNotFound || status == kNetErrorNoneMapped ||
                               status == kNetErrorInvalidDatatype;
      if (maybe_local && directory.is_local_group(settings.server_name, group_name))
        plain =
            "that is a builtin or domain-local group, not a global group (quillmot lists "
            "global groups)";
      return report_failure(kLookupError, reason(directory, status, what, plain), out, err);
    }
    GroupRecord record;
    copy_to_record(entry, record);
    if (wants_members(settings) && !members_with_group &&
        !add_members(directory, settings, record, out, err))
      return 1;
    writer.write_group_record(record, settings.query_level);
  } catch (const std::bad_alloc&) {
    return report_failure(kLookupError, what + ": out of memory", out, err);
  }
  return 0;
}

int list_all_groups(GroupDirectory& directory, const RunSettings& settings, GroupWriter& writer,
                    TextStream& out, TextStream& err, bool show_progress) {
  const std::string what = "listing the groups of " + where(settings);
  ResumeHandle resume_handle = 0;
  EnumerationGuard guard;
  ProgressLine progress(err, show_progress);
  uint64_t written = 0;
  const auto fail = [&](const std::optional<std::string>& why) {
    progress.clear();
    return report_failure(kEnumError, why, out, err);
  };
  try {
    const bool members_apart = wants_members(settings) && !directory.read_members_with_groups();
    GroupBatch batch;
    GroupRecord record;
    for (;;) {
      NetStatus status =
          directory.NetGroupEnum(settings.server_name, kPreferredMaxLength, &batch, &resume_handle);
      if (status != kNetSuccess && status != kNetErrorMoreData)
        return fail(reason(directory, status, what, plain_logon_words(directory, status)));
      for (const GroupEntry& entry : batch.entries) {
        copy_to_record(entry, record);
        if (members_apart && !add_members(directory, settings, record, out, err, &progress))
          return 1;
        writer.write_group_record(record, settings.query_level);
        progress.groups_written(++written);
        // Standard output has failed: nothing more can reach it, so nothing more is asked.
        if (out.failure() != 0) return 1;
      }
      // The counts decide, not the status.
      const size_t entries_read = batch.entries.size();
      if (batch.total_entries == entries_read) return 0;
      if (!guard.may_go_on(resume_handle, entries_read, batch.total_entries))
        return fail(what + ": the directory kept saying more groups remain without moving on");
    }
  } catch (const std::bad_alloc&) {
    return fail(what + ": out of memory");
  }
}

int finish_output(int status, TextStream& out, TextStream& err) {
  out.flush();
  if (int error = out.failure()) {
    err.write_bytes(std::string("ERROR in write(): ") + std::strerror(error) + "\n");
    status = 1;
  }
  err.flush();
  return status;
}

int run_quillmot(int argc, char** argv, const DirectoryOpener& open_directory, TextStream& out,
                 TextStream& err, bool show_progress) {
  RunSettings settings;
  WideText group_name;
  if (auto status = read_command_line(argc, argv, settings, group_name, out, err))
    return finish_output(*status, out, err);
  std::unique_ptr<GroupDirectory> directory = open_directory(settings.server_name);
  std::unique_ptr<GroupWriter> writer = make_group_writer(settings, out, err);
  int status = group_name.empty()
                   ? list_all_groups(*directory, settings, *writer, out, err, show_progress)
                   : show_one_group(*directory, settings, group_name, *writer, out, err);
  if (status == 0) writer->finish();
  return finish_output(status, out, err);
}

}  // namespace quillmot
