// The domain's security principals, by relative identifier: what a group's members are resolved
// against. A group's `member` attribute names its members by distinguished name, with their SIDs
// when the extended-DN control asks for them; it never names the accounts whose primary group
// the group is, which are members all the same (Domain Users holds every user whose primary
// group it is). Matched by SID, a member is never lost to a DN written another way; one that is
// no account this logon can read here (an account of another domain, one hidden from this
// logon, one made after the accounts were read) is written as its SID rather than dropped. A
// member that is a group, or that has no SID (a contact), is no account and is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/member_names.h"

namespace quillmot {

class DomainPrincipals {
 public:
  // `domain_sid` as text: S-1-5-21-a-b-c.
  explicit DomainPrincipals(std::string domain_sid = "") : domain_(std::move(domain_sid)) {}

  void clear();
  // One principal as a search of the domain gives it: its SID as text, its sAMAccountName (UTF-8
  // bytes), its sAMAccountType and its primaryGroupID, where it has one.
  void add(std::string_view sid, std::string_view name, uint32_t account_type,
           std::optional<uint32_t> primary_group);

  // Gathers one group's members: its `member` values, range by range, then, once unknown()'s
  // SIDs have been looked for on the server and added, close() writes the names in order,
  // followed by the accounts whose primary group it is; each member once.
  class Members {
   public:
    Members(const DomainPrincipals& principals, uint32_t group_rid, MemberNames* names);
    // One value of `member` with the extended-DN control's string form:
    // <GUID=...>;<SID=S-1-5-21-...>;CN=...
    void add_value(std::string_view value);
    // The SIDs of this domain among the values that are neither an account nor a group read
    // before: a group nested in this one, an account made since, or one hidden from the logon.
    std::vector<std::string> unknown() const;
    void close();

   private:
    void add_account(uint32_t rid);

    const DomainPrincipals& principals_;
    MemberNames* names_;
    const std::vector<uint32_t>* primary_;
    std::vector<std::string> sids_;      // the values' SIDs, in order
    std::unordered_set<uint32_t> seen_;  // kept only when the group has primary members
  };

  // Every group's members by the group's SID, as `member` names them (SIDs as text): what groups
  // nested in groups are followed through.
  using GroupGraph = std::unordered_map<std::string, std::vector<std::string>>;

  // A group's members through every chain of groups nested in it: each account directly in it or
  // in a group below it, or whose primary group is one of them, once; principals no account
  // read names, as their SIDs; a cycle of groups ends where it began.
  void nested_members(const std::string& group_sid, const GroupGraph& graph,
                      MemberNames* names) const;

  size_t accounts() const { return accounts_.size(); }

 private:
  // The relative identifier of a SID of this domain; nothing for another's.
  std::optional<uint32_t> domain_rid(std::string_view sid) const;

  std::string domain_;
  std::unordered_map<uint32_t, std::string> accounts_;
  std::unordered_set<uint32_t> groups_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> primary_members_;
};

// The SID a `member` value carries with the extended-DN control (<SID=S-1-...>); empty for none.
std::string_view extended_dn_sid(std::string_view value);

// The distinguished name without the extended-DN control's <GUID=...>;<SID=...>; before it.
std::string_view plain_dn(std::string_view value);

}  // namespace quillmot
