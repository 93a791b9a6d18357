// A named server's groups through Samba's libnetapi, the Network Management API over SMB.
//
// A listing comes in batches of a bounded number of entries (NetQueryDisplayInformation at level
// 3), because a domain controller answers NetGroupEnum with the whole domain in one reply,
// whatever batch size is asked for. A lookup reads the one group through the worker behind
// NetGroupGetInfo (netapi_worker.h), in a few round trips whatever the domain's size.
//
// The library is loaded only when a server is named: linking it pulls in about 120 shared
// libraries, which would slow down every local run and even -v.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/group_directory.h"

namespace quillmot {

struct SambaLibrary;

class SambaGroupDirectory : public GroupDirectory {
 public:
  explicit SambaGroupDirectory(const DirectoryOptions& options = {});
  ~SambaGroupDirectory() override;

  NetStatus NetGroupEnum(const std::u16string& server_name, uint32_t preferred_max_length,
                         GroupBatch* batch, ResumeHandle* resume_handle) override;
  NetStatus NetGroupGetInfo(const std::u16string& server_name, const std::u16string& group_name,
                            GroupEntry* entry) override;
  // Samba's library asks the server for every member in one reply, whatever size is preferred;
  // the server names at most 1,000 there, and for a larger group the call fails (12).
  NetStatus NetGroupGetUsers(const std::u16string& server_name, const std::u16string& group_name,
                             uint32_t preferred_max_length, MemberBatch* batch,
                             ResumeHandle* resume_handle) override;
  // libnetapi's text for the status, which names what failed (its last error string, else its
  // table's text), and for a host name that does not resolve, the resolver's reason.
  std::optional<std::string> failure_text(NetStatus status) override;
  std::string logon() override;
  bool is_local_group(const std::u16string& server_name, const std::u16string& group_name) override;

 private:
  SambaLibrary* library(const std::string& host);
  // What a call takes: the host, the group's name in bytes (when `group_name` is given) and the
  // library, loaded at the first call; 0, or the status the call fails with.
  NetStatus prepare(const std::u16string& server_name, const std::u16string* group_name,
                    std::string* host, std::string* name, SambaLibrary** lib);

  // What a call returned, noting a failure.
  NetStatus note_failure(NetStatus status);

  const DirectoryOptions options_;
  std::unique_ptr<SambaLibrary> library_;
  bool load_tried_ = false;
  std::string host_;
  // A call failed: the session is not closed in order at the end, as the connection may be dead.
  bool call_failed_ = false;
};

}  // namespace quillmot
