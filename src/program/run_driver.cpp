#include "program/run_driver.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/output_file.h"
#include "base/program_line.h"
#include "base/raw_output.h"
#include "base/wide_text.h"
#include "cli/command_line.h"
#include "platform/enumeration_guard.h"
#include "platform/ldap/ldap_address.h"
#include "program/answer_watch.h"
#include "program/operation_words.h"
#include "program/progress_line.h"
#include "program/watched_directory.h"

namespace quillmot {

namespace {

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

// What a lookup's status means in plain words, where the directory's own text hides it: a Samba
// domain controller answers a name it does not know with "No mapping between account names and
// SIDs was done." (1332) and a user's name with "The specified data type is invalid." (1804);
// Windows and the group database answer both with 2220.
// What a member listing's status means where the directory's own text hides it: Samba's library
// asks for every member in one reply, which the server caps at 1,000 names, and says only
// "Attempt to access invalid address." (12) when a group holds more.
const char* plain_members_words(NetStatus status) {
  switch (status) {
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

// Samba's library asks for every member in one reply, which the server caps at 1,000 names, and
// says only "Attempt to access invalid address." (12) when a group holds more: that text would
// mislead, so the line says what is true and what lists such a group.
std::string too_many_members_words(const RunSettings& settings) {
  return "Samba's library cannot list a group of more than 1,000 members; " +
         ldap_option_for(settings) +
         " lists such a group where the server is an Active Directory domain controller";
}

// A builtin or domain-local group looked up where global groups are listed: over LDAP
// --local-groups lists it; over SMB nothing can, so the line names the LDAP address that does.
std::string local_group_words(const RunSettings& settings) {
  std::string words = "that is a builtin or domain-local group, not a global group; ";
  if (names_ldap_server(settings.server_name)) return words + "--local-groups lists it";
  return words + ldap_option_for(settings) + " --local-groups lists it";
}

// The statuses of a connection that went away: the server's or the way to it.
bool connection_lost(NetStatus status) {
  return status == kNetErrorBadNetPath || status == kNetErrorNetNameDeleted ||
         status == kNetErrorUnexpectedNetwork || status == kNetErrorRpcUnavailable;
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
  const std::string what = members_words(settings, record.name);
  std::optional<std::string> why;
  if (status == kEndlessMembers)
    why = what + ": the directory kept saying more members remain without moving on";
  else if (status == kNetErrorInvalidAccess && directory.failure_text(status))
    why = what + directory.logon() + ": " + with_status(too_many_members_words(settings), status);
  else
    why = reason(directory, status, what, plain_members_words(status));
  report_failure(kMembersError, why, out, err);
  return false;
}

}  // namespace

int show_one_group(GroupDirectory& directory, const RunSettings& settings,
                   const WideText& group_name, GroupWriter& writer, TextStream& out,
                   TextStream& err) {
  const std::string what = lookup_words(settings, group_name);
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
      // A group of another kind than the run lists: what it is, and what lists it, the same
      // over every protocol and with the same status (the directories' own texts differ).
      std::string kind;
      if (maybe_local) {
        if (const char* words = directory.unlisted_group_words())
          kind = words;
        else if (directory.is_local_group(settings.server_name, group_name))
          kind = local_group_words(settings);
      }
      if (!kind.empty())
        return report_failure(
            kLookupError, what + directory.logon() + ": " + with_status(kind, kNetGroupNotFound),
            out, err);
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
  const std::string what = listing_words(settings);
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
    for (bool first = true;; first = false) {
      NetStatus status =
          directory.NetGroupEnum(settings.server_name, kPreferredMaxLength, &batch, &resume_handle);
      if (status != kNetSuccess && status != kNetErrorMoreData) {
        // Once a batch has come, a connection that goes is a listing cut short, which the
        // directory's own words for the status ("network path not found") do not say.
        std::string lost;
        if (!first && !settings.server_name.empty() && connection_lost(status))
          lost = "the connection to " + where(settings) + " was lost after " +
                 std::to_string(written) + (written == 1 ? " group" : " groups") +
                 "; the listing is incomplete";
        return fail(reason(directory, status, what,
                           lost.empty() ? plain_logon_words(directory, status) : lost.c_str()));
      }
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

// Builtin and domain-local groups, and groups nested in groups, are an Active Directory domain's
// to tell, over LDAP: why a run that asks for them elsewhere cannot be answered.
std::optional<std::string> needs_ldap(const RunSettings& settings) {
  const DirectoryOptions& asked = settings.directory;
  if ((!asked.local_groups && !asked.nested) || names_ldap_server(settings.server_name))
    return std::nullopt;
  const std::string option = asked.local_groups ? "--local-groups" : "--nested";
  if (settings.server_name.empty())
    return option +
           " is for an Active Directory domain over LDAP: this machine's group database "
           "has no builtin or domain-local groups, and no groups in groups";
  return option +
         " is for an Active Directory domain over LDAP: Samba's library cannot list a "
         "builtin or domain-local group's members, and neither it nor SAMR gives such a "
         "group's identifier or the groups in a group; " +
         ldap_option_for(settings) + " answers it";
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
  if (std::optional<std::string> why = needs_ldap(settings)) {
    err.write_bytes(program_line(
        (group_name.empty() ? listing_words(settings) : lookup_words(settings, group_name)) + ": " +
        *why));
    err.write_bytes(group_name.empty() ? kEnumError : kLookupError);
    return finish_output(1, out, err);
  }
  // The records go to standard output, or to a new file that replaces the named one only when
  // the run succeeds.
  OutputFile file;
  std::optional<DescriptorSink> file_sink;
  std::optional<TextStream> file_stream;
  if (!settings.output_path.empty() && settings.output_path != "-") {
    if (std::string why = file.open(settings.output_path); !why.empty()) {
      err.write_bytes(
          program_line("cannot write the records to " + settings.output_path + ": " + why));
      return finish_output(1, out, err);
    }
    file_sink.emplace(file.descriptor());
    file_stream.emplace(*file_sink);
    // A person watching the terminal, the records going to the file.
    show_progress = is_terminal(2);
  }
  TextStream& records = file_stream ? *file_stream : out;

  // Every call waits for the directory's answer at most so long; when a wait runs out, the
  // records written so far stay (or the new file goes) and the run ends with a line saying so.
  WatchedDirectory* watched = nullptr;
  AnswerWatch watch(settings.directory.answer_seconds, [&] {
    records.flush();
    err.write_bytes(watched->lines_for_no_answer());
    err.flush();
    file.discard();
    std::_Exit(1);
  });
  settings.directory.clock = &watch;
  auto directory = std::make_unique<WatchedDirectory>(
      open_directory(settings.server_name, settings.directory), watch, settings);
  watched = directory.get();
  std::unique_ptr<GroupWriter> writer = make_group_writer(settings, records, err);
  int status = group_name.empty()
                   ? list_all_groups(*directory, settings, *writer, records, err, show_progress)
                   : show_one_group(*directory, settings, group_name, *writer, records, err);
  if (status == 0) writer->finish();
  if (!file_stream) return finish_output(status, out, err);
  status = finish_output(status, records, err);
  if (status != 0) {
    file.discard();
  } else if (std::string why = file.commit(); !why.empty()) {
    err.write_bytes(program_line("cannot replace " + settings.output_path + ": " + why));
    status = 1;
  }
  return finish_output(status, out, err);
}

}  // namespace quillmot
