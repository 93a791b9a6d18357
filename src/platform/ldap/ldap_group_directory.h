// An Active Directory domain controller's groups over LDAP (-S ldap://host, -S ldaps://host): the
// same groups, records and members as through the Network Management API, in a few paged
// searches instead of round trips a group, and for groups of any size.
//
// Groups come a page (1,000, AD's default MaxPageSize) a batch. Their members come with them, as
// the `member` attribute in ranges of 1,500 values (as a Windows DC splits it), resolved to
// account names from one search of the domain's accounts that are members of anything. Texts are
// UTF-8 bytes, widened byte by byte as the Samba backend widens libnetapi's, so that both paths
// write the same bytes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/group_directory.h"
#include "platform/ldap/domain_principals.h"
#include "platform/ldap/ldap_connection.h"

namespace quillmot {

class LdapGroupDirectory : public GroupDirectory {
 public:
  explicit LdapGroupDirectory(const DirectoryOptions& options = {});
  ~LdapGroupDirectory() override;

  NetStatus NetGroupEnum(const std::u16string& server_name, uint32_t preferred_max_length,
                         GroupBatch* batch, ResumeHandle* resume_handle) override;
  // One search by sAMAccountName; with members, one more of the group's accounts.
  NetStatus NetGroupGetInfo(const std::u16string& server_name, const std::u16string& group_name,
                            GroupEntry* entry) override;
  NetStatus NetGroupGetUsers(const std::u16string& server_name, const std::u16string& group_name,
                             uint32_t preferred_max_length, MemberBatch* batch,
                             ResumeHandle* resume_handle) override;
  bool read_members_with_groups() override;
  bool is_local_group(const std::u16string& server_name, const std::u16string& group_name) override;
  const char* unlisted_group_words() override;
  std::string logon() override;
  std::optional<std::string> failure_text(NetStatus status) override;

 private:
  bool connect(const std::u16string& server_name);
  // The domain object at the naming context, whose SID every group's extends.
  NetStatus read_domain();
  // A search, told to the answer clock once it is answered.
  int search(const char* base, int scope, const char* filter, const char* const* attributes,
             LDAPControl** controls, LDAPMessage** result);
  void forget_cookie();
  NetStatus fail(LdapFailure failure);
  NetStatus fail_search(int code);
  // One page of a paged search below the naming context; `more` says whether another follows.
  NetStatus search_page(const std::string& filter, const char* const* attributes, int page_size,
                        LDAPMessage** result, bool* more);
  // The principals the filter finds, replacing those read before.
  NetStatus read_principals(const std::string& filter);
  void add_principals(LDAPMessage* result);
  // The group's members' SIDs that no principal read before has, looked for by SID.
  NetStatus look_for_unknown(const DomainPrincipals::Members& members);
  NetStatus read_group(LDAPMessage* message, GroupEntry* entry);
  // The members in the ranges after the first, which the group's entry did not hold, read from
  // `next` on, each range strictly after the one before; each value handed to `add_value`.
  using MemberValue = std::function<void(std::string_view)>;
  NetStatus read_more_members(const std::string& group, uint64_t next,
                              const MemberValue& add_value);
  // A listed group's identifier: its RID in the domain, or with --local-groups a builtin
  // group's (S-1-5-32-RID); nothing for another SID.
  std::optional<uint32_t> group_rid(std::string_view sid, bool* in_domain) const;
  // With --nested: every security group of the domain, its record and its members' SIDs, in one
  // paged search; the listing is then served from it, each group's members followed through the
  // groups in it.
  NetStatus read_group_graph();
  NetStatus nested_batch(GroupBatch* batch, ResumeHandle* resume_handle);
  const DirectoryOptions options_;
  std::unique_ptr<LdapLibrary> library_;
  LdapConnection connection_;
  bool tried_ = false, connected_ = false;
  LdapFailure failure_;
  bool want_members_ = false, principals_read_ = false;
  std::string domain_sid_;  // binary, as objectSid holds it
  // The last lookup found a group of a type SAMR does not list.
  enum class Unlisted { kNone, kLocal, kGlobal, kDistribution } unlisted_ = Unlisted::kNone;
  // With --nested: the groups of the kind listed, and every group's members by its SID.
  struct NestedGroup {
    GroupEntry entry;
    std::string sid;
  };
  std::vector<NestedGroup> nested_groups_;
  DomainPrincipals::GroupGraph graph_;
  bool graph_read_ = false;
  DomainPrincipals principals_;
  // A group's first range of `member`, kept until its identifier is known.
  std::vector<std::string> member_values_;
  // Where the paged search goes on from; empty before the first page and after the last.
  berval cookie_ = {0, nullptr};
  uint64_t delivered_ = 0;
  int empty_pages_ = 0;                          // in a row, of the paged search under way
  std::unordered_set<std::string> page_starts_;  // its pages' first entries
};

}  // namespace quillmot
