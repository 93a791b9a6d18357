// A directory each of whose calls is bounded by the answer watch, and which knows, should a wait
// run out, what the run was waiting for.
#pragma once

#include <memory>
#include <string>

#include "listing/run_settings.h"
#include "platform/group_directory.h"
#include "program/answer_watch.h"

namespace quillmot {

class WatchedDirectory : public GroupDirectory {
 public:
  WatchedDirectory(std::unique_ptr<GroupDirectory> directory, AnswerWatch& watch,
                   const RunSettings& settings)
      : directory_(std::move(directory)), watch_(watch), settings_(settings) {}

  NetStatus NetGroupEnum(const std::u16string& server_name, uint32_t preferred_max_length,
                         GroupBatch* batch, ResumeHandle* resume_handle) override;
  NetStatus NetGroupGetInfo(const std::u16string& server_name, const std::u16string& group_name,
                            GroupEntry* entry) override;
  NetStatus NetGroupGetUsers(const std::u16string& server_name, const std::u16string& group_name,
                             uint32_t preferred_max_length, MemberBatch* batch,
                             ResumeHandle* resume_handle) override;
  bool read_members_with_groups() override { return directory_->read_members_with_groups(); }
  bool is_local_group(const std::u16string& server_name, const std::u16string& group_name) override;
  const char* unlisted_group_words() override { return directory_->unlisted_group_words(); }
  std::string logon() override { return directory_->logon(); }
  std::optional<std::string> failure_text(NetStatus status) override {
    return directory_->failure_text(status);
  }

  // The line that says why and the error line, for the call now waiting; read on the watch's
  // thread once the wait has run out.
  std::string lines_for_no_answer();

 private:
  // Before a call: what it is, for the lines should it never end.
  void note(std::string what, const char* error_line) {
    what_ = std::move(what);
    error_line_ = error_line;
  }

  std::unique_ptr<GroupDirectory> directory_;
  AnswerWatch& watch_;
  const RunSettings& settings_;
  std::string what_;
  const char* error_line_ = "";
};

}  // namespace quillmot
