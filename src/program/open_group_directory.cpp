/*
 * Chooses the group directory that answers for a server name. On Windows, an LDAP address gets a
 * stub that refuses every call and the Network Management API handles everything else. On other
 * systems, an empty name selects the local group database, an LDAP address the LDAP directory, and
 * any other name Samba's library.
 */
#include "program/open_group_directory.h"

#include "platform/ldap/ldap_address.h"
#ifdef _WIN32
#include "platform/netapi32_group_directory.h"
#else
#include "platform/ldap/ldap_group_directory.h"
#include "platform/nss_group_directory.h"
#include "platform/samba/samba_group_directory.h"
#endif

namespace quillmot {

namespace {

#ifdef _WIN32
// The Windows program speaks the Network Management API only: an LDAP address fails every call,
// saying so.
class NoLdapDirectory : public GroupDirectory {
 public:
  // Every operation returns not-supported, so the caller's failure path prints the text from
  // failure_text.
  NetStatus NetGroupEnum(const std::u16string&, uint32_t, GroupBatch*, ResumeHandle*) override {
    return kNetErrorNotSupported;
  }
  NetStatus NetGroupGetInfo(const std::u16string&, const std::u16string&, GroupEntry*) override {
    return kNetErrorNotSupported;
  }
  NetStatus NetGroupGetUsers(const std::u16string&, const std::u16string&, uint32_t, MemberBatch*,
                             ResumeHandle*) override {
    return kNetErrorNotSupported;
  }
  // The same message for any status, so each failed call explains itself.
  std::optional<std::string> failure_text(NetStatus) override {
    return "the Windows program of quillmot does not speak LDAP; name the domain controller as "
           "\\\\server";
  }
};
#endif

}  // namespace

std::unique_ptr<GroupDirectory> open_group_directory(const std::u16string& server_name,
                                                     const DirectoryOptions& options) {
#ifdef _WIN32
  (void)options;
  if (names_ldap_server(server_name)) return std::make_unique<NoLdapDirectory>();
  return std::make_unique<Netapi32GroupDirectory>();
#else
  // The empty-name test comes first, so the local database never sees an LDAP or Samba lookup.
  if (server_name.empty()) return std::make_unique<NssGroupDirectory>();
  if (names_ldap_server(server_name)) return std::make_unique<LdapGroupDirectory>(options);
  return std::make_unique<SambaGroupDirectory>(options);
#endif
}

}  // namespace quillmot
