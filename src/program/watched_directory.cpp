/*
 * Wraps another group directory so that every query first records what it is about to ask and
 * which error line belongs to it, then forwards the query while a WaitingForAnswer guard on the
 * answer watch is held for the call's length. The getters in the header forward without recording.
 * If the watch's wait runs out, lines_for_no_answer builds its two lines from whatever was
 * recorded last.
 */
#include "program/watched_directory.h"

#include "base/program_line.h"
#include "program/operation_words.h"

namespace quillmot {

NetStatus WatchedDirectory::NetGroupEnum(const std::u16string& server_name,
                                         uint32_t preferred_max_length, GroupBatch* batch,
                                         ResumeHandle* resume_handle) {
  // Recorded before the guard exists, so a wait that runs out during this call reads this call's
  // words rather than the previous call's.
  note(listing_words(settings_), kEnumError);
  WaitingForAnswer waiting(watch_);
  return directory_->NetGroupEnum(server_name, preferred_max_length, batch, resume_handle);
}

NetStatus WatchedDirectory::NetGroupGetInfo(const std::u16string& server_name,
                                            const std::u16string& group_name, GroupEntry* entry) {
  note(lookup_words(settings_, group_name), kLookupError);
  WaitingForAnswer waiting(watch_);
  return directory_->NetGroupGetInfo(server_name, group_name, entry);
}

NetStatus WatchedDirectory::NetGroupGetUsers(const std::u16string& server_name,
                                             const std::u16string& group_name,
                                             uint32_t preferred_max_length, MemberBatch* batch,
                                             ResumeHandle* resume_handle) {
  note(members_words(settings_, group_name), kMembersError);
  WaitingForAnswer waiting(watch_);
  return directory_->NetGroupGetUsers(server_name, group_name, preferred_max_length, batch,
                                      resume_handle);
}

bool WatchedDirectory::is_local_group(const std::u16string& server_name,
                                      const std::u16string& group_name) {
  // Counts as a lookup of the group, so it shares the lookup words and error line with
  // NetGroupGetInfo.
  note(lookup_words(settings_, group_name), kLookupError);
  WaitingForAnswer waiting(watch_);
  return directory_->is_local_group(server_name, group_name);
}

std::string WatchedDirectory::lines_for_no_answer() {
  // The explaining line is built from the recorded words, the wrapped directory's logon text and
  // the no-answer words, then the recorded error line follows it.
  return program_line(what_ + directory_->logon() + ": " + no_answer_words(settings_)) +
         error_line_;
}

}  // namespace quillmot
