// The group directory the program lists: the local machine's group database, or a server's
// Network Management service. Both operations follow the Network Management API's contract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/member_names.h"

namespace quillmot {

// Network Management status codes the program produces or meets.
using NetStatus = uint32_t;
constexpr NetStatus kNetSuccess = 0;
constexpr NetStatus kNetErrorAccessDenied = 5;
constexpr NetStatus kNetErrorInvalidAccess = 12;
constexpr NetStatus kNetErrorNotEnoughMemory = 8;
constexpr NetStatus kNetErrorNotSupported = 50;
constexpr NetStatus kNetErrorBadNetPath = 53;
constexpr NetStatus kNetErrorUnexpectedNetwork = 59;
constexpr NetStatus kNetErrorNetNameDeleted = 64;
constexpr NetStatus kNetErrorMoreData = 234;
constexpr NetStatus kNetErrorCannotComplete = 1003;
constexpr NetStatus kNetErrorLogonFailure = 1326;
constexpr NetStatus kNetErrorInvalidLogonHours = 1328;
constexpr NetStatus kNetErrorInvalidWorkstation = 1329;
constexpr NetStatus kNetErrorPasswordExpired = 1330;
constexpr NetStatus kNetErrorAccountDisabled = 1331;
constexpr NetStatus kNetErrorAccountExpired = 1793;
constexpr NetStatus kNetErrorPasswordMustChange = 1907;
constexpr NetStatus kNetErrorAccountLockedOut = 1909;
constexpr NetStatus kNetErrorNoneMapped = 1332;
constexpr NetStatus kNetErrorRpcUnavailable = 1722;
constexpr NetStatus kNetErrorInvalidDatatype = 1804;
constexpr NetStatus kNetErrorInvalidComputer = 2351;
constexpr NetStatus kNetGroupNotFound = 2220;
constexpr NetStatus kNetUserNotFound = 2221;
constexpr NetStatus kNetInternalError = 2140;

// Where an enumeration goes on from: opaque to the caller, 0 at the start. As wide as the widest
// platform's (DWORD_PTR, 64 bits on 64-bit Windows), so that no backend's handle is cut.
using ResumeHandle = uint64_t;

// The size that a level-2 enumeration aims a batch at.
constexpr uint32_t kPreferredMaxLength = 10240;

struct GroupEntry {
  std::u16string name;
  std::u16string comment;
  uint32_t group_id = 0;
  // The users in the group, where the directory reads them with the group itself and was asked
  // to (read_members_with_groups).
  MemberNames members = {};
};

// One batch of a group's members: the users in it, computer accounts included; not the groups
// nested in it, nor the users whose primary group it is.
struct MemberBatch {
  MemberNames names;
  // As GroupBatch's: what remains from the resume position, this batch included.
  uint32_t total_entries = 0;
};

struct GroupBatch {
  std::vector<GroupEntry> entries;  // entries read
  // Entries still to enumerate from the resume position the call started at, this batch
  // included: equal to the entries read exactly when the batch holds all that remained.
  uint32_t total_entries = 0;
};

class GroupDirectory {
 public:
  virtual ~GroupDirectory() = default;

  // One batch of the server's global groups at information level 2, starting at the position the
  // resume handle marks (0 for the first call) and moving the handle past the batch. Returns 0 when
  // the batch holds everything that remained, 234 when more remains, anything else on failure.
  virtual NetStatus NetGroupEnum(const std::u16string& server_name, uint32_t preferred_max_length,
                                 GroupBatch* batch, ResumeHandle* resume_handle) = 0;

  // One group by name at information level 2: 0 on success, anything else on failure.
  virtual NetStatus NetGroupGetInfo(const std::u16string& server_name,
                                    const std::u16string& group_name, GroupEntry* entry) = 0;

  // One batch of a group's members at information level 0, from the position the resume handle
  // marks (0 for the first call), moving it past the batch: 0 when the batch holds every member
  // that remained, 234 when more remain, anything else on failure.
  virtual NetStatus NetGroupGetUsers(const std::u16string& server_name,
                                     const std::u16string& group_name,
                                     uint32_t preferred_max_length, MemberBatch* batch,
                                     ResumeHandle* resume_handle) = 0;

  // Asks for every group's members with the group itself, where the directory reads them in the
  // same answer (the local database: a million groups must not cost a million lookups). True
  // when it will: each GroupEntry then holds its members; false when they must be asked for
  // with NetGroupGetUsers.
  virtual bool read_members_with_groups() { return false; }

  // After a lookup that found no global group of that name: whether the name is a builtin or
  // domain-local group's (an alias: Administrators), which the directory lists elsewhere.
  virtual bool is_local_group(const std::u16string& /*server_name*/,
                              const std::u16string& /*group_name*/) {
    return false;
  }

  // After a lookup that found no group of that name to list: what kind of group it names
  // instead, in plain words ("that is a distribution group, not a security group"), where the
  // directory knows it without asking again; null where it does not.
  virtual const char* unlisted_group_words() { return nullptr; }

  // Who the calls log on as, for the lines that say why one failed: " as QUILL\\alice",
  // " with a Kerberos ticket", " anonymously"; empty where it is the process's own logon.
  virtual std::string logon() { return std::string(); }

  // What a failed call's status means, in the platform's own words (bytes, without the number),
  // right after the call: empty where the platform has no text for it; nothing where the
  // directory has already said why on standard error itself.
  virtual std::optional<std::string> failure_text(NetStatus status) = 0;
};

// Told by a directory each time an answer of the server arrives, so that a call that gathers
// several answers (pages, ranges) is bounded by the wait for each one, not by the whole call.
class AnswerClock {
 public:
  virtual ~AnswerClock() = default;
  virtual void answered() = 0;
};

// The longest the program waits for any one answer, unless told otherwise.
constexpr int kDefaultAnswerSeconds = 60;

// What the command line tells a directory before its first call.
struct DirectoryOptions {
  // The longest wait for any one answer: connecting (where the directory's own bound is not
  // shorter), TLS, the logon, each batch, page or range.
  int answer_seconds = kDefaultAnswerSeconds;
  // A session that would be anonymous fails before the server is asked anything.
  bool no_anonymous = false;
  // The domain's builtin and domain-local groups instead of its global and universal ones.
  bool local_groups = false;
  // A group's members through the groups nested in it too, each once.
  bool nested = false;
  AnswerClock* clock = nullptr;  // null: nobody is told
};

// How much of a level-2 result buffer one entry takes: the fixed record and both texts as 16-bit
// characters with their terminators. Batches are cut by this size.
inline size_t level2_entry_size(size_t name_length, size_t comment_length) {
  constexpr size_t kFixedRecord = 2 * sizeof(void*) + 2 * sizeof(uint32_t);
  return kFixedRecord + 2 * (name_length + 1) + 2 * (comment_length + 1);
}

}  // namespace quillmot
