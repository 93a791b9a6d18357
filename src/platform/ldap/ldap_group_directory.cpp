#include "platform/ldap/ldap_group_directory.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/wide_text.h"
#include "platform/ldap/ldap_values.h"
#include "platform/logon/logon_rule.h"

namespace quillmot {

namespace {

// Entries a page: AD's default MaxPageSize. Groups with their members, fewer: a group of 1,500
// members (a range's worth) comes to about 250 KB with the extended DNs, so that 100 groups a
// page keep one answer near 25 MB, within the answer limit (each page is an answer) at 1 MB/s
// and within memory. Accounts come 1,000 a page: each is small.
constexpr int kPageSize = 1000;
constexpr int kPageSizeWithMembers = 100;
// Pages in a row that bring no entry yet promise more: a server that would page for ever.
constexpr int kMostEmptyPages = 100;
// Values of `member` asked for at a time: what a Windows DC gives (MaxValRange), asked for
// explicitly so that every server splits the same way.
constexpr uint64_t kRangeSize = 1500;
constexpr char kFirstRange[] = "member;range=0-1499";
// The domain's accounts (users, computers, trusts: objectClass user covers them all): what a
// group's members are resolved against, and who has which primary group. Groups nested in
// groups are few; they are looked for by SID when a group names one.
constexpr char kAccounts[] = "(objectClass=user)";
// SIDs asked for in one search, when a group names principals not read before.
constexpr size_t kSidsASearch = 100;

const char* const kGroupAttributes[] = {"sAMAccountName", "objectSid", "description", nullptr};
const char* const kGroupAttributesWithMembers[] = {"sAMAccountName", "objectSid", "description",
                                                   kFirstRange, nullptr};
const char* const kLookupAttributes[] = {"sAMAccountName", "objectSid", "description", "groupType",
                                         nullptr};
const char* const kLookupAttributesWithMembers[] = {"sAMAccountName", "objectSid", "description",
                                                    "groupType",      kFirstRange, nullptr};
const char* const kPrincipalAttributes[] = {"sAMAccountName", "objectSid", "sAMAccountType",
                                            "primaryGroupID", nullptr};

// The extended-DN control (MS-ADTS 3.1.1.3.4.1.5), asking for SIDs as text: each `member` value
// then carries its member's SID, <SID=S-1-5-21-...>. Its value is SEQUENCE { INTEGER 1 }.
char kExtendedDnOid[] = "1.2.840.113556.1.4.529";
char kExtendedDnValue[] = "\x30\x03\x02\x01\x01";
// Range Retrieval NoErr (MS-ADTS 3.1.1.3.4.1.23): a range that starts past the last value (the
// group shrank between two reads) is no error on a Windows DC.
char kRangeNoErrorOid[] = "1.2.840.113556.1.4.1948";
LDAPControl kExtendedDn = {kExtendedDnOid, {5, kExtendedDnValue}, 0};
LDAPControl kRangeNoError = {kRangeNoErrorOid, {0, nullptr}, 0};

bool same_name(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

std::string_view value_text(const berval* value) {
  return std::string_view(value->bv_val, value->bv_len);
}

// A number attribute: sAMAccountType and primaryGroupID are 32 bits; groupType comes signed.
std::optional<uint32_t> number_value(std::string_view text) {
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return static_cast<uint32_t>(number);
}

// Frees what libldap handed over when the scope ends.
struct MessageFree {
  LdapLibrary& library;
  LDAPMessage* message = nullptr;
  ~MessageFree() {
    if (message != nullptr) library.msgfree(message);
  }
};

struct ValuesFree {
  LdapLibrary& library;
  berval** values = nullptr;
  ~ValuesFree() {
    if (values != nullptr) library.value_free_len(values);
  }
  bool has_one() const { return values != nullptr && values[0] != nullptr; }
};

}  // namespace

LdapGroupDirectory::LdapGroupDirectory(const DirectoryOptions& options) : options_(options) {}

LdapGroupDirectory::~LdapGroupDirectory() {
  if (library_ == nullptr) return;
  forget_cookie();
  if (connection_.ld != nullptr) library_->unbind_ext_s(connection_.ld, nullptr, nullptr);
  if (connection_.socket >= 0) close(connection_.socket);
  // libldap stays mapped: its TLS and SASL libraries keep state until exit.
}

bool LdapGroupDirectory::connect(const std::u16string& server_name) {
  if (tried_) return connected_;
  tried_ = true;
  std::string name, problem;
  narrow_bytes(server_name, &name);
  const std::optional<LdapAddress> address = parse_ldap_address(name, &problem);
  if (!address) {
    failure_ = {kNetErrorInvalidComputer, problem};
    return false;
  }
  CredentialSources sources;
  LogonCredentials credentials;
  if (!read_process_credentials(&sources, &credentials)) {
    failure_ = {kNetErrorCannotComplete, "", true};
    return false;
  }
  // The library first: nobody is asked for a password that could not be used.
  std::string why;
  library_ = open_ldap_library(&why);
  if (library_ == nullptr) {
    failure_ = {kNetErrorCannotComplete, why};
  } else {
    decide_logon(credentials, sources, address->host, options_.no_anonymous);
    connection_.logon = logon_words(credentials);
    connection_.anonymous = credentials.kind == LogonCredentials::kAnonymous;
    if (anonymous_refused(credentials, sources, options_.no_anonymous))
      failure_ = {kNetErrorCannotComplete, "", true};
    else
      connected_ =
          connect_to_domain_controller(*library_, *address, credentials, options_.answer_seconds,
                                       options_.clock, &connection_, &failure_) &&
          read_domain() == kNetSuccess;
  }
  wipe(credentials.password);
  return connected_;
}

int LdapGroupDirectory::search(const char* base, int scope, const char* filter,
                               const char* const* attributes, LDAPControl** controls,
                               LDAPMessage** result) {
  const int code =
      library_->search_ext_s(connection_.ld, base, scope, filter, const_cast<char**>(attributes), 0,
                             controls, nullptr, nullptr, 0, result);
  if (options_.clock != nullptr) options_.clock->answered();
  return code;
}

NetStatus LdapGroupDirectory::read_domain() {
  LdapLibrary& l = *library_;
  const char* const attributes[] = {"objectSid", nullptr};
  MessageFree result{l};
  const int code = search(connection_.naming_context.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                          attributes, nullptr, &result.message);
  if (code != LDAP_SUCCESS) return fail_search(code);
  LDAPMessage* entry = l.first_entry(connection_.ld, result.message);
  berval** sid = entry != nullptr ? l.get_values_len(connection_.ld, entry, "objectSid") : nullptr;
  std::string text;
  if (sid != nullptr && sid[0] != nullptr && is_domain_sid(value_text(sid[0])) &&
      sid_text(value_text(sid[0]), &text)) {
    domain_sid_ = value_text(sid[0]);
    principals_ = DomainPrincipals(text);
  }
  if (sid != nullptr) l.value_free_len(sid);
  if (domain_sid_.empty())
    return fail({kNetErrorCannotComplete, "the root DSE's naming context " +
                                              connection_.naming_context +
                                              " is not a domain (it has no domain's SID)"});
  return kNetSuccess;
}

void LdapGroupDirectory::forget_cookie() {
  if (cookie_.bv_val != nullptr) library_->memfree(cookie_.bv_val);
  cookie_ = {0, nullptr};
}

NetStatus LdapGroupDirectory::fail(LdapFailure failure) {
  failure_ = std::move(failure);
  return failure_.status;
}

NetStatus LdapGroupDirectory::fail_search(int code) {
  // libldap says the same of a connection the server closed and of a reply that failed its
  // integrity check (SASL's seal, TLS's MAC), after which it gives the connection up itself.
  if (code == LDAP_SERVER_DOWN && connected_ && still_open(connection_))
    return fail({kNetErrorCannotComplete,
                 "a reply from " + connection_.url +
                     " failed its integrity check (the connection may have been altered)"});
  LdapFailure failure = search_failure(*library_, connection_.ld, code);
  // AD answers a search before any logon with operationsError; after one, it is the server's
  // own failure, not a refusal.
  if (code == LDAP_OPERATIONS_ERROR && !connection_.anonymous)
    failure.status = kNetErrorCannotComplete;
  if (failure.status == kNetErrorAccessDenied && connection_.anonymous)
    failure.text =
        "the server does not answer anonymous sessions (give USER and a password, or "
        "kinit): " +
        failure.text;
  return fail(std::move(failure));
}

NetStatus LdapGroupDirectory::search_page(const std::string& filter, const char* const* attributes,
                                          int page_size, LDAPMessage** result, bool* more) {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  LDAPControl* page = nullptr;
  int code = l.create_page_control(ld, page_size, cookie_.bv_val != nullptr ? &cookie_ : nullptr, 1,
                                   &page);
  if (code != LDAP_SUCCESS) return fail_search(code);
  LDAPControl* controls[] = {page, want_members_ ? &kExtendedDn : nullptr,
                             want_members_ ? &kRangeNoError : nullptr, nullptr};
  code = search(connection_.naming_context.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attributes,
                controls, result);
  l.control_free(page);
  if (code != LDAP_SUCCESS) return fail_search(code);
  LDAPControl** answered = nullptr;
  int error = LDAP_SUCCESS;
  code = l.parse_result(ld, *result, &error, nullptr, nullptr, nullptr, &answered, 0);
  if (code != LDAP_SUCCESS || error != LDAP_SUCCESS) {
    if (answered != nullptr) l.controls_free(answered);
    return fail_search(code != LDAP_SUCCESS ? code : error);
  }
  forget_cookie();
  *more = false;
  LDAPControl* response =
      answered != nullptr ? l.control_find(LDAP_CONTROL_PAGEDRESULTS, answered, nullptr) : nullptr;
  if (response != nullptr) {
    ber_int_t estimate = 0;
    berval next = {0, nullptr};
    if (l.parse_pageresponse_control(ld, response, &estimate, &next) == LDAP_SUCCESS &&
        next.bv_len != 0) {
      cookie_ = next;
      *more = true;
    } else if (next.bv_val != nullptr) {
      l.memfree(next.bv_val);
    }
  }
  if (answered != nullptr) l.controls_free(answered);
  if (!*more) return kNetSuccess;
  // A paged search that cannot end: a page that starts where one before it started, or page
  // after page of nothing. (The cookie itself may stay the same from page to page: Samba's does.)
  LDAPMessage* first = l.first_entry(ld, *result);
  empty_pages_ = first == nullptr ? empty_pages_ + 1 : 0;
  if (first != nullptr) {
    char* dn = l.get_dn(ld, first);
    const bool again = dn != nullptr && !page_starts_.insert(dn).second;
    if (dn != nullptr) l.memfree(dn);
    if (again)
      return fail({kNetErrorCannotComplete,
                   "the server gave a page that starts where an earlier one started: the search "
                   "would never end"});
  }
  if (empty_pages_ > kMostEmptyPages)
    return fail({kNetErrorCannotComplete,
                 "the server gave " + std::to_string(empty_pages_) +
                     " pages in a row with no entry, each promising more: the search would "
                     "never end"});
  return kNetSuccess;
}

void LdapGroupDirectory::add_principals(LDAPMessage* result) {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  std::string sid;
  for (LDAPMessage* e = l.first_entry(ld, result); e; e = l.next_entry(ld, e)) {
    ValuesFree name{l, l.get_values_len(ld, e, "sAMAccountName")};
    ValuesFree binary{l, l.get_values_len(ld, e, "objectSid")};
    ValuesFree type{l, l.get_values_len(ld, e, "sAMAccountType")};
    ValuesFree primary{l, l.get_values_len(ld, e, "primaryGroupID")};
    // What this logon may not read of a principal: where it is a member, its SID stands.
    if (!name.has_one() || !binary.has_one() || !type.has_one()) continue;
    const std::optional<uint32_t> account_type = number_value(value_text(type.values[0]));
    if (!account_type || !sid_text(value_text(binary.values[0]), &sid)) continue;
    std::optional<uint32_t> primary_group;
    if (primary.has_one()) primary_group = number_value(value_text(primary.values[0]));
    principals_.add(sid, value_text(name.values[0]), *account_type, primary_group);
  }
}

NetStatus LdapGroupDirectory::read_principals(const std::string& filter) {
  LdapLibrary& l = *library_;
  principals_.clear();
  forget_cookie();
  empty_pages_ = 0;
  page_starts_.clear();
  for (bool more = true; more;) {
    MessageFree result{l};
    if (NetStatus status =
            search_page(filter, kPrincipalAttributes, kPageSize, &result.message, &more))
      return status;
    add_principals(result.message);
  }
  return kNetSuccess;
}

NetStatus LdapGroupDirectory::look_for_unknown(const DomainPrincipals::Members& members) {
  const std::vector<std::string> unknown = members.unknown();
  for (size_t at = 0; at < unknown.size(); at += kSidsASearch) {
    std::string filter = "(|";
    for (size_t i = at; i < std::min(unknown.size(), at + kSidsASearch); ++i)
      filter += "(objectSid=" + unknown[i] + ")";
    filter += ")";
    MessageFree result{*library_};
    const int code = search(connection_.naming_context.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                            kPrincipalAttributes, nullptr, &result.message);
    if (code != LDAP_SUCCESS) return fail_search(code);
    add_principals(result.message);
  }
  return kNetSuccess;
}

NetStatus LdapGroupDirectory::read_more_members(const std::string& group, uint64_t next,
                                                const MemberValue& add_value) {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  LDAPControl* controls[] = {&kExtendedDn, &kRangeNoError, nullptr};
  for (;;) {
    const std::string wanted =
        "member;range=" + std::to_string(next) + "-" + std::to_string(next + kRangeSize - 1);
    const char* attributes[] = {wanted.c_str(), nullptr};
    MessageFree result{l};
    const int code = search(group.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, controls,
                            &result.message);
    if (code != LDAP_SUCCESS) return fail_search(code);
    LDAPMessage* entry = l.first_entry(ld, result.message);
    if (entry == nullptr)
      return fail({kNetErrorCannotComplete, "the group " + group + " is gone from the server"});
    std::optional<ValueRange> range;
    size_t values = 0;
    BerElement* position = nullptr;
    for (char* a = l.first_attribute(ld, entry, &position); a != nullptr;
         a = l.next_attribute(ld, entry, position)) {
      if (!range) {
        range = member_range(a);
        if (range) {
          ValuesFree got{l, l.get_values_len(ld, entry, a)};
          for (berval** v = got.values; v != nullptr && *v != nullptr; ++v, ++values)
            add_value(value_text(*v));
        }
      }
      l.memfree(a);
    }
    if (position != nullptr) l.free_ber(position, 0);
    // None of the values asked for: the group changed during the listing (Samba leaves the
    // attribute out of a range past the end; a Windows DC asked with NoErr answers an empty last
    // range instead, which ends the list). Never a list cut short without a word.
    if (!range)
      return fail({kNetErrorCannotComplete,
                   "the server answered none of " + group + "'s members from " +
                       std::to_string(next) +
                       " on (the group may have changed during the listing; run it again)"});
    if (range->first != next)
      return fail({kNetErrorCannotComplete,
                   "the server answered members from " + std::to_string(range->first) +
                       " on when asked for those from " + std::to_string(next) + " on"});
    if (!range->last) return kNetSuccess;
    // A range that brings nothing, or that nothing could follow, would never end the listing.
    if (values == 0 || *range->last == UINT64_MAX)
      return fail({kNetErrorCannotComplete,
                   "the server answered a range of members that does not move on (" +
                       std::to_string(range->first) + "-" + std::to_string(*range->last) +
                       " with " + std::to_string(values) + " values)"});
    next = *range->last + 1;
  }
}

NetStatus LdapGroupDirectory::read_group(LDAPMessage* message, GroupEntry* entry) {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  entry->name.clear();
  entry->comment.clear();
  entry->group_id = 0;
  entry->members.clear();
  std::optional<ValueRange> range;
  std::optional<uint32_t> rid;
  bool in_domain = false;
  member_values_.clear();
  BerElement* position = nullptr;
  for (char* a = l.first_attribute(ld, message, &position); a != nullptr;
       a = l.next_attribute(ld, message, position)) {
    ValuesFree values{l, l.get_values_len(ld, message, a)};
    if (values.has_one()) {
      if (same_name(a, "sAMAccountName")) {
        append_widened(value_text(values.values[0]), entry->name);
      } else if (same_name(a, "description")) {
        append_widened(value_text(values.values[0]), entry->comment);
      } else if (same_name(a, "objectSid")) {
        rid = group_rid(value_text(values.values[0]), &in_domain);
      } else if (std::optional<ValueRange> r = member_range(a); r && want_members_ && !range) {
        // Kept until the group's identifier is known, whatever order the attributes come in.
        range = r;
        for (berval** v = values.values; *v != nullptr; ++v)
          member_values_.emplace_back(value_text(*v));
      }
    }
    l.memfree(a);
  }
  if (position != nullptr) l.free_ber(position, 0);
  // Every group of the domain has an identifier in it: one without is no group of this domain's,
  // or a value that did not arrive as the server sent it.
  if (!rid) {
    std::string name;
    narrow_bytes(entry->name, &name);
    return fail({kNetErrorCannotComplete, "the server gave a group (" + name +
                                              ") whose SID is not of the domain " +
                                              connection_.naming_context});
  }
  entry->group_id = *rid;
  if (!want_members_) return kNetSuccess;
  // A builtin group's identifier is no domain's: no account has it as primary group.
  DomainPrincipals::Members members(principals_, in_domain ? *rid : 0, &entry->members);
  for (const std::string& value : member_values_) members.add_value(value);
  if (range && range->last) {
    char* dn = l.get_dn(ld, message);
    if (dn == nullptr) return fail_search(LDAP_DECODING_ERROR);
    const std::string group(plain_dn(dn));
    l.memfree(dn);
    if (range->first != 0 || *range->last == UINT64_MAX)
      return fail({kNetErrorCannotComplete, "the server answered " + group + "'s members from " +
                                                std::to_string(range->first) + " on, not from 0"});
    if (NetStatus status = read_more_members(
            group, *range->last + 1, [&](std::string_view value) { members.add_value(value); }))
      return status;
  }
  if (NetStatus status = look_for_unknown(members)) return status;
  members.close();
  return kNetSuccess;
}

bool LdapGroupDirectory::read_members_with_groups() {
  want_members_ = true;
  return true;
}

NetStatus LdapGroupDirectory::NetGroupEnum(const std::u16string& server_name,
                                           uint32_t /*preferred_max_length*/, GroupBatch* batch,
                                           ResumeHandle* resume_handle) {
  batch->entries.clear();
  batch->total_entries = 0;
  if (!connect(server_name)) return failure_.status;
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  if (want_members_ && !principals_read_) {
    if (NetStatus status = read_principals(kAccounts)) return status;
    principals_read_ = true;
  }
  if (options_.nested) return nested_batch(batch, resume_handle);
  if (*resume_handle == 0) {
    forget_cookie();
    delivered_ = 0;
    empty_pages_ = 0;
    page_starts_.clear();
  }
  const char* const* attributes = want_members_ ? kGroupAttributesWithMembers : kGroupAttributes;
  // A page may come back empty with more to follow: the batch waits for a group or the end.
  bool more = true;
  size_t count = 0;
  while (count == 0 && more) {
    MessageFree result{l};
    if (NetStatus status =
            search_page(options_.local_groups ? kLocalGroupFilter : kGlobalGroupFilter, attributes,
                        want_members_ ? kPageSizeWithMembers : kPageSize, &result.message, &more))
      return status;
    for (LDAPMessage* e = l.first_entry(ld, result.message); e; e = l.next_entry(ld, e)) {
      if (batch->entries.size() <= count) batch->entries.emplace_back();
      if (NetStatus status = read_group(e, &batch->entries[count])) return status;
      ++count;
    }
  }
  batch->entries.resize(count);
  delivered_ += count;
  *resume_handle = delivered_;
  batch->total_entries = static_cast<uint32_t>(count + (more ? 1 : 0));
  return more ? kNetErrorMoreData : kNetSuccess;
}

NetStatus LdapGroupDirectory::NetGroupGetInfo(const std::u16string& server_name,
                                              const std::u16string& group_name, GroupEntry* entry) {
  if (!connect(server_name)) return failure_.status;
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  failure_ = {};
  unlisted_ = Unlisted::kNone;
  std::string name;
  // A character that no byte stands for cannot name a group of the server's.
  if (!narrow_bytes(group_name, &name)) return fail({kNetGroupNotFound, ""});
  // Any account of that name (they are unique in a domain), so that a user's is told apart.
  const std::string filter = "(sAMAccountName=" + filter_value(l, name) + ")";
  MessageFree result{l};
  LDAPControl* controls[] = {want_members_ ? &kExtendedDn : nullptr,
                             want_members_ ? &kRangeNoError : nullptr, nullptr};
  const int code = search(connection_.naming_context.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                          want_members_ ? kLookupAttributesWithMembers : kLookupAttributes,
                          controls, &result.message);
  if (code != LDAP_SUCCESS) return fail_search(code);
  LDAPMessage* found = l.first_entry(ld, result.message);
  if (found == nullptr) return fail({kNetGroupNotFound, ""});
  // No groupType: a user's or a computer's name, as SAMR says. A type SAMR does not list: a
  // builtin or domain-local group, or a distribution group. Neither is read further.
  std::optional<uint32_t> type;
  {
    ValuesFree types{l, l.get_values_len(ld, found, "groupType")};
    if (types.has_one()) type = number_value(value_text(types.values[0]));
  }
  if (!type) return fail({kNetErrorInvalidDatatype, ""});
  if (!is_security_group_type(*type))
    unlisted_ = Unlisted::kDistribution;
  else if (options_.local_groups ? !is_local_group_type(*type) : !is_global_group_type(*type))
    unlisted_ = options_.local_groups ? Unlisted::kGlobal : Unlisted::kLocal;
  if (unlisted_ != Unlisted::kNone) return fail({kNetGroupNotFound, ""});
  if (want_members_ && options_.nested) {
    // Its members through the groups nested in it: the whole domain's groups are needed.
    if (!principals_read_) {
      if (NetStatus status = read_principals(kAccounts)) return status;
      principals_read_ = true;
    }
    if (!graph_read_)
      if (NetStatus status = read_group_graph()) return status;
    std::string sid;
    {
      ValuesFree binary{l, l.get_values_len(ld, found, "objectSid")};
      if (binary.has_one()) sid_text(value_text(binary.values[0]), &sid);
    }
    if (NetStatus status = read_group(found, entry)) return status;
    entry->members.clear();
    principals_.nested_members(sid, graph_, &entry->members);
    return kNetSuccess;
  }
  if (want_members_) {
    // The group's members, resolved as a listing resolves them: the principals among its
    // `member` values, and the accounts whose primary group it is.
    char* dn = l.get_dn(ld, found);
    const std::string group(plain_dn(dn != nullptr ? dn : ""));
    if (dn != nullptr) l.memfree(dn);
    std::optional<uint32_t> rid;
    {
      ValuesFree sid{l, l.get_values_len(ld, found, "objectSid")};
      bool in_domain = false;
      if (sid.has_one()) rid = group_rid(value_text(sid.values[0]), &in_domain);
      if (!in_domain) rid = 0;
    }
    const std::string members_of = "(&(sAMAccountType=*)(|(memberOf=" + filter_value(l, group) +
                                   ")(primaryGroupID=" + std::to_string(rid.value_or(0)) + ")))";
    if (NetStatus status = read_principals(members_of)) return status;
  }
  return read_group(found, entry);
}

NetStatus LdapGroupDirectory::NetGroupGetUsers(const std::u16string& server_name,
                                               const std::u16string& group_name,
                                               uint32_t /*preferred_max_length*/,
                                               MemberBatch* batch, ResumeHandle* resume_handle) {
  want_members_ = true;
  GroupEntry entry;
  const NetStatus status = NetGroupGetInfo(server_name, group_name, &entry);
  batch->names.clear();
  if (status != kNetSuccess) return status;
  batch->names = std::move(entry.members);
  batch->total_entries = static_cast<uint32_t>(batch->names.size());
  *resume_handle = batch->total_entries;
  return kNetSuccess;
}

bool LdapGroupDirectory::is_local_group(const std::u16string&, const std::u16string&) {
  return unlisted_ == Unlisted::kLocal;
}

const char* LdapGroupDirectory::unlisted_group_words() {
  switch (unlisted_) {
    case Unlisted::kDistribution:
      return "that is a distribution group, not a security group (quillmot lists security groups)";
    case Unlisted::kGlobal:
      return "that is a global group, not a builtin or domain-local one; without --local-groups "
             "quillmot lists it";
    case Unlisted::kNone:
    case Unlisted::kLocal:
      break;
  }
  return nullptr;
}

std::optional<uint32_t> LdapGroupDirectory::group_rid(std::string_view sid, bool* in_domain) const {
  std::optional<uint32_t> rid = domain_relative_id(sid, domain_sid_);
  *in_domain = rid.has_value();
  if (!rid && options_.local_groups) rid = builtin_relative_id(sid);
  return rid;
}

NetStatus LdapGroupDirectory::read_group_graph() {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  const char* const attributes[] = {"sAMAccountName", "objectSid", "description",
                                    "groupType",      kFirstRange, nullptr};
  forget_cookie();
  empty_pages_ = 0;
  page_starts_.clear();
  std::string sid;
  for (bool more = true; more;) {
    MessageFree result{l};
    if (NetStatus status = search_page(kSecurityGroupFilter, attributes, kPageSizeWithMembers,
                                       &result.message, &more))
      return status;
    for (LDAPMessage* e = l.first_entry(ld, result.message); e; e = l.next_entry(ld, e)) {
      ValuesFree binary{l, l.get_values_len(ld, e, "objectSid")};
      ValuesFree type{l, l.get_values_len(ld, e, "groupType")};
      if (!binary.has_one() || !type.has_one() || !sid_text(value_text(binary.values[0]), &sid))
        continue;  // what this logon may not read of a group: where it is a member, its SID
      std::vector<std::string>& members = graph_[sid];
      const MemberValue add = [&](std::string_view value) {
        const std::string_view member = extended_dn_sid(value);
        if (!member.empty()) members.emplace_back(member);
      };
      std::optional<ValueRange> range;
      BerElement* position = nullptr;
      for (char* a = l.first_attribute(ld, e, &position); a != nullptr;
           a = l.next_attribute(ld, e, position)) {
        if (!range && (range = member_range(a))) {
          ValuesFree values{l, l.get_values_len(ld, e, a)};
          for (berval** v = values.values; v != nullptr && *v != nullptr; ++v) add(value_text(*v));
        }
        l.memfree(a);
      }
      if (position != nullptr) l.free_ber(position, 0);
      if (range && range->last) {
        char* dn = l.get_dn(ld, e);
        const std::string group(plain_dn(dn != nullptr ? dn : ""));
        if (dn != nullptr) l.memfree(dn);
        if (range->first != 0 || *range->last == UINT64_MAX)
          return fail(
              {kNetErrorCannotComplete, "the server answered " + group + "'s members from " +
                                            std::to_string(range->first) + " on, not from 0"});
        if (NetStatus status = read_more_members(group, *range->last + 1, add)) return status;
      }
      // The groups of the kind listed, kept with their records.
      const std::optional<uint32_t> group_type = number_value(value_text(type.values[0]));
      if (!group_type || (options_.local_groups ? !is_local_group_type(*group_type)
                                                : !is_global_group_type(*group_type)))
        continue;
      bool in_domain = false;
      const std::optional<uint32_t> rid = group_rid(value_text(binary.values[0]), &in_domain);
      if (!rid) continue;
      NestedGroup& group = nested_groups_.emplace_back();
      group.sid = sid;
      group.entry.group_id = *rid;
      ValuesFree name{l, l.get_values_len(ld, e, "sAMAccountName")};
      ValuesFree description{l, l.get_values_len(ld, e, "description")};
      if (name.has_one()) append_widened(value_text(name.values[0]), group.entry.name);
      if (description.has_one())
        append_widened(value_text(description.values[0]), group.entry.comment);
    }
  }
  graph_read_ = true;
  return kNetSuccess;
}

NetStatus LdapGroupDirectory::nested_batch(GroupBatch* batch, ResumeHandle* resume_handle) {
  if (!graph_read_)
    if (NetStatus status = read_group_graph()) return status;
  const size_t start = std::min<size_t>(*resume_handle, nested_groups_.size());
  const size_t end = std::min(nested_groups_.size(), start + kPageSize);
  batch->entries.resize(end - start);
  for (size_t i = start; i < end; ++i) {
    GroupEntry& entry = batch->entries[i - start];
    entry.name = nested_groups_[i].entry.name;
    entry.comment = nested_groups_[i].entry.comment;
    entry.group_id = nested_groups_[i].entry.group_id;
    entry.members.clear();
    principals_.nested_members(nested_groups_[i].sid, graph_, &entry.members);
  }
  *resume_handle = end;
  batch->total_entries = static_cast<uint32_t>(nested_groups_.size() - start);
  return end < nested_groups_.size() ? kNetErrorMoreData : kNetSuccess;
}

std::string LdapGroupDirectory::logon() {
  return connection_.logon;
}

std::optional<std::string> LdapGroupDirectory::failure_text(NetStatus /*status*/) {
  if (failure_.said) return std::nullopt;
  return failure_.text;
}

}  // namespace quillmot
