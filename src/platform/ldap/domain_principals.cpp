/*
 * Records one domain's principals by relative identifier and resolves group members against them.
 * add() keeps accounts with their names, every other principal as a bare group RID, and, per
 * primary group, the accounts naming it. Members collects one group's `member` values as SIDs.
 * close() then writes account names, skips groups, writes any other SID as text, and appends the
 * group's primary members. nested_members() walks a GroupGraph from one group the same way, adding
 * each visited group's primary members. Every lookup goes through domain_rid(), so SIDs of other
 * domains never match a stored RID.
 */
#include "platform/ldap/domain_principals.h"

#include <charconv>

namespace quillmot {

namespace {

// sAMAccountType's kinds (MS-ADTS 2.2.16): accounts are users, computers and trusts.
constexpr uint32_t kAccountTypeMask = 0xF0000000;
// Only the top four bits are compared: 0x30000001 masks to 0x30000000 and counts as an account,
// while 0x10000000 does not and is stored as a group.
constexpr uint32_t kAccountTypes = 0x30000000;

bool is_account_type(uint32_t account_type) {
  return (account_type & kAccountTypeMask) == kAccountTypes;
}

}  // namespace

void DomainPrincipals::clear() {
  accounts_.clear();
  groups_.clear();
  primary_members_.clear();
}

std::optional<uint32_t> DomainPrincipals::domain_rid(std::string_view sid) const {
  // With domain_ "S-1-5-21-1-2-3", "S-1-5-21-1-2-3-1104" yields 1104. The '-' check keeps
  // "S-1-5-21-1-2-34-5" from matching, and the size check demands a digit after it. An empty
  // domain_ matches nothing, so add() then drops everything.
  if (domain_.empty() || sid.size() <= domain_.size() + 1 || !sid.starts_with(domain_) ||
      sid[domain_.size()] != '-')
    return std::nullopt;
  const std::string_view digits = sid.substr(domain_.size() + 1);
  uint32_t rid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), rid);
  // Trailing text ("1104-5") and values past uint32_t give nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return rid;
}

void DomainPrincipals::add(std::string_view sid, std::string_view name, uint32_t account_type,
                           std::optional<uint32_t> primary_group) {
  const std::optional<uint32_t> rid = domain_rid(sid);
  if (!rid) return;
  if (!is_account_type(account_type)) {
    groups_.insert(*rid);
    return;
  }
  // A second add() for the same RID replaces the name.
  accounts_[*rid].assign(name);
  if (primary_group) primary_members_[*primary_group].push_back(*rid);
}

DomainPrincipals::Members::Members(const DomainPrincipals& principals, uint32_t group_rid,
                                   MemberNames* names)
    : principals_(principals), names_(names) {
  const auto found = principals_.primary_members_.find(group_rid);
  // Points into primary_members_, so clear() on the principals while this object lives leaves it
  // dangling.
  primary_ = found == principals_.primary_members_.end() ? nullptr : &found->second;
}

void DomainPrincipals::Members::add_account(uint32_t rid) {
  // Only with primary members can an account arrive twice, once from a value and once from the
  // primary list, so only then is it checked.
  if (primary_ != nullptr && !seen_.insert(rid).second) return;
  // at() does not throw here: callers pass RIDs found in accounts_ or taken from primary_members_,
  // which add() fills only for accounts.
  names_->push_back_bytes(principals_.accounts_.at(rid));
}

void DomainPrincipals::Members::add_value(std::string_view value) {
  const std::string_view sid = extended_dn_sid(value);
  if (!sid.empty()) sids_.emplace_back(sid);  // else a contact: no security principal
}

std::vector<std::string> DomainPrincipals::Members::unknown() const {
  std::vector<std::string> unknown;
  for (const std::string& sid : sids_) {
    const std::optional<uint32_t> rid = principals_.domain_rid(sid);
    // Another domain's SID has no RID and is never reported.
    if (rid && !principals_.groups_.contains(*rid) && !principals_.accounts_.contains(*rid))
      unknown.push_back(sid);
  }
  return unknown;
}

void DomainPrincipals::Members::close() {
  for (const std::string& sid : sids_) {
    const std::optional<uint32_t> rid = principals_.domain_rid(sid);
    if (rid && principals_.groups_.contains(*rid)) continue;
    if (rid && principals_.accounts_.contains(*rid)) {
      add_account(*rid);
      continue;
    }
    // Another domain's principal (through a foreign security principal), or one of this
    // domain's that this logon cannot read: its SID, the one thing known of it.
    names_->push_back_bytes(sid);
  }
  sids_.clear();
  if (primary_ == nullptr) return;
  for (uint32_t rid : *primary_) add_account(rid);
}

void DomainPrincipals::nested_members(const std::string& group_sid, const GroupGraph& graph,
                                      MemberNames* names) const {
  // Seeding with the start group stops a cycle that leads back to it.
  std::unordered_set<std::string> groups_seen = {group_sid}, others_seen;
  std::unordered_set<uint32_t> accounts_seen;
  // A stack of pointers to the graph's own keys, which outlive the loop, so the walk is
  // depth-first.
  std::vector<const std::string*> to_visit = {&group_sid};
  const auto add_account = [&](uint32_t rid) {
    if (accounts_seen.insert(rid).second) names->push_back_bytes(accounts_.at(rid));
  };
  while (!to_visit.empty()) {
    const std::string& group = *to_visit.back();
    to_visit.pop_back();
    if (const auto found = graph.find(group); found != graph.end()) {
      for (const std::string& sid : found->second) {
        if (graph.contains(sid)) {
          if (groups_seen.insert(sid).second) to_visit.push_back(&graph.find(sid)->first);
          continue;
        }
        const std::optional<uint32_t> rid = domain_rid(sid);
        if (rid && accounts_.contains(*rid)) {
          add_account(*rid);
        } else if (!(rid && groups_.contains(*rid)) && others_seen.insert(sid).second) {
          names->push_back_bytes(sid);
        }
      }
    }
    if (const std::optional<uint32_t> rid = domain_rid(group))
      if (const auto primary = primary_members_.find(*rid); primary != primary_members_.end())
        for (uint32_t account : primary->second) add_account(account);
  }
}

std::string_view extended_dn_sid(std::string_view value) {
  constexpr std::string_view kSid = "<SID=";
  // Only leading <...> parts are scanned. "<GUID=x>;<SID=S-1-5-21-1-2-3-500>;CN=a" yields
  // "S-1-5-21-1-2-3-500".
  for (size_t at = 0; at < value.size() && value[at] == '<';) {
    const size_t end = value.find('>', at);
    if (end == std::string_view::npos) break;
    if (value.substr(at, kSid.size()) == kSid)
      return value.substr(at + kSid.size(), end - at - kSid.size());
    at = end + 1;
    if (at < value.size() && value[at] == ';') ++at;
  }
  return std::string_view();
}

std::string_view plain_dn(std::string_view value) {
  size_t at = 0;
  while (at < value.size() && value[at] == '<') {
    const size_t end = value.find('>', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
    if (at < value.size() && value[at] == ';') ++at;
  }
  // The same walk as extended_dn_sid(), keeping what follows: "CN=a" in that example.
  return value.substr(at);
}

}  // namespace quillmot
