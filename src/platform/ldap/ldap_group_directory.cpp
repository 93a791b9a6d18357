#include "platform/ldap/ldap_group_directory.h"

#include <strings.h>

#include <string_view>

#include "base/wide_text.h"
#include "platform/ldap/ldap_values.h"
#include "platform/logon/logon_rule.h"

namespace quillmot {

namespace {

constexpr int kPageSize = 1000;
// Values of `member` asked for at a time: what a Windows DC gives (MaxValRange), asked for
// explicitly so that every server splits the same way.
constexpr uint32_t kRangeSize = 1500;
constexpr char kFirstRange[] = "member;range=0-1499";
// The accounts that are members of some group: users and computers (objectClass user covers
// both); contacts, groups and foreign principals are no accounts of the domain.
constexpr char kMemberAccounts[] = "(&(objectClass=user)(memberOf=*))";

const char* const kGroupAttributes[] = {"sAMAccountName", "objectSid", "description", nullptr};
const char* const kGroupAttributesWithMembers[] = {"sAMAccountName", "objectSid", "description",
                                                   kFirstRange, nullptr};
const char* const kLookupAttributes[] = {"sAMAccountName", "objectSid", "description", "groupType",
                                         nullptr};
const char* const kLookupAttributesWithMembers[] = {"sAMAccountName", "objectSid", "description",
                                                    "groupType",      kFirstRange, nullptr};
const char* const kAccountAttributes[] = {"sAMAccountName", nullptr};

bool same_name(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

std::string_view value_text(const berval* value) {
  return std::string_view(value->bv_val, value->bv_len);
}

// Frees what libldap handed over when the scope ends.
struct MessageFree {
  LdapLibrary& library;
  LDAPMessage* message = nullptr;
  ~MessageFree() {
    if (message != nullptr) library.msgfree(message);
  }
};

}  // namespace

LdapGroupDirectory::LdapGroupDirectory(const DirectoryOptions& options) : options_(options) {}

LdapGroupDirectory::~LdapGroupDirectory() {
  if (library_ == nullptr) return;
  forget_cookie();
  if (connection_.ld != nullptr) library_->unbind_ext_s(connection_.ld, nullptr, nullptr);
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
      connected_ = connect_to_domain_controller(*library_, *address, credentials,
                                                options_.answer_seconds, &connection_, &failure_) &&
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
  if (sid != nullptr && sid[0] != nullptr && is_domain_sid(value_text(sid[0])))
    domain_sid_ = value_text(sid[0]);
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
  if (failure.status == kNetErrorAccessDenied && connection_.anonymous)
    failure.text =
        "the server does not answer anonymous sessions (give USER and a password, or "
        "kinit): " +
        failure.text;
  return fail(std::move(failure));
}

NetStatus LdapGroupDirectory::search_page(const std::string& filter, const char* const* attributes,
                                          LDAPMessage** result, bool* more) {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  LDAPControl* page = nullptr;
  int code = l.create_page_control(ld, kPageSize, cookie_.bv_val != nullptr ? &cookie_ : nullptr, 1,
                                   &page);
  if (code != LDAP_SUCCESS) return fail_search(code);
  LDAPControl* controls[] = {page, nullptr};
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
  return kNetSuccess;
}

NetStatus LdapGroupDirectory::read_accounts(const std::string& filter) {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  accounts_.clear();
  forget_cookie();
  for (bool more = true; more;) {
    MessageFree result{l};
    if (NetStatus status = search_page(filter, kAccountAttributes, &result.message, &more))
      return status;
    for (LDAPMessage* e = l.first_entry(ld, result.message); e; e = l.next_entry(ld, e)) {
      berval** names = l.get_values_len(ld, e, "sAMAccountName");
      char* dn = l.get_dn(ld, e);
      if (names != nullptr && names[0] != nullptr && dn != nullptr) {
        std::u16string& name = accounts_[dn];
        name.clear();
        append_widened(value_text(names[0]), name);
      }
      if (dn != nullptr) l.memfree(dn);
      if (names != nullptr) l.value_free_len(names);
    }
  }
  return kNetSuccess;
}

void LdapGroupDirectory::add_members(berval** values, MemberNames* members) {
  for (berval** v = values; *v != nullptr; ++v) {
    // Only accounts: a nested group, a contact or a foreign principal is none.
    auto account = accounts_.find(value_text(*v));
    if (account != accounts_.end()) members->push_back(account->second);
  }
}

NetStatus LdapGroupDirectory::read_more_members(LDAPMessage* message, uint32_t next,
                                                MemberNames* members) {
  LdapLibrary& l = *library_;
  LDAP* ld = connection_.ld;
  char* dn = l.get_dn(ld, message);
  if (dn == nullptr) return fail_search(LDAP_DECODING_ERROR);
  const std::string group(dn);
  l.memfree(dn);
  for (;;) {
    const std::string wanted =
        "member;range=" + std::to_string(next) + "-" + std::to_string(next + kRangeSize - 1);
    const char* attributes[] = {wanted.c_str(), nullptr};
    MessageFree result{l};
    const int code = search(group.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, nullptr,
                            &result.message);
    if (code != LDAP_SUCCESS) return fail_search(code);
    LDAPMessage* entry = l.first_entry(ld, result.message);
    std::optional<ValueRange> range;
    BerElement* position = nullptr;
    for (char* a = entry ? l.first_attribute(ld, entry, &position) : nullptr; a != nullptr;
         a = l.next_attribute(ld, entry, position)) {
      if (!range) range = member_range(a);
      if (range) {
        berval** values = l.get_values_len(ld, entry, a);
        if (values != nullptr) {
          add_members(values, members);
          l.value_free_len(values);
        }
        l.memfree(a);
        break;
      }
      l.memfree(a);
    }
    if (position != nullptr) l.free_ber(position, 0);
    // No more values: the group changed under the listing, or the last range was full.
    if (!range || !range->last) return kNetSuccess;
    if (range->first != next)
      return fail({kNetErrorCannotComplete, "the server answered another range of members"});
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
  std::optional<ValueRange> members;
  std::optional<uint32_t> sid;
  BerElement* position = nullptr;
  for (char* a = l.first_attribute(ld, message, &position); a != nullptr;
       a = l.next_attribute(ld, message, position)) {
    berval** values = l.get_values_len(ld, message, a);
    if (values != nullptr && values[0] != nullptr) {
      if (same_name(a, "sAMAccountName")) {
        append_widened(value_text(values[0]), entry->name);
      } else if (same_name(a, "description")) {
        append_widened(value_text(values[0]), entry->comment);
      } else if (same_name(a, "objectSid")) {
        sid = domain_relative_id(value_text(values[0]), domain_sid_);
      } else if (std::optional<ValueRange> range = member_range(a); range && want_members_) {
        // Kept apart from the attributes around it, whose order is the server's.
        members = range;
        add_members(values, &entry->members);
      }
    }
    if (values != nullptr) l.value_free_len(values);
    l.memfree(a);
  }
  if (position != nullptr) l.free_ber(position, 0);
  // Every group of the domain has an identifier in it: one without is no group of this domain's,
  // or a value that did not arrive as the server sent it.
  if (!sid)
    return fail({kNetErrorCannotComplete,
                 "the server gave a group (" + std::string(entry->name.begin(), entry->name.end()) +
                     ") whose SID is not of the domain " + connection_.naming_context});
  entry->group_id = *sid;
  if (members && members->last)
    return read_more_members(message, *members->last + 1, &entry->members);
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
  if (want_members_ && !accounts_read_) {
    if (NetStatus status = read_accounts(kMemberAccounts)) return status;
    accounts_read_ = true;
  }
  if (*resume_handle == 0) {
    forget_cookie();
    delivered_ = 0;
  }
  const char* const* attributes = want_members_ ? kGroupAttributesWithMembers : kGroupAttributes;
  // A page may come back empty with more to follow: the batch waits for a group or the end.
  bool more = true;
  size_t count = 0;
  while (count == 0 && more) {
    MessageFree result{l};
    if (NetStatus status = search_page(kGlobalGroupFilter, attributes, &result.message, &more))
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
  local_group_ = false;
  std::string name;
  // A character that no byte stands for cannot name a group of the server's.
  if (!narrow_bytes(group_name, &name)) return fail({kNetGroupNotFound, ""});
  // Any account of that name (they are unique in a domain), so that a user's is told apart.
  const std::string filter = "(sAMAccountName=" + filter_value(name) + ")";
  MessageFree result{l};
  const int code = search(connection_.naming_context.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                          want_members_ ? kLookupAttributesWithMembers : kLookupAttributes, nullptr,
                          &result.message);
  if (code != LDAP_SUCCESS) return fail_search(code);
  LDAPMessage* found = l.first_entry(ld, result.message);
  if (found == nullptr) return fail({kNetGroupNotFound, ""});
  // No groupType: a user's or a computer's name, as SAMR says. Another type than SAMR lists: a
  // builtin or domain-local group. Neither is read further.
  berval** type = l.get_values_len(ld, found, "groupType");
  const bool group = type != nullptr && type[0] != nullptr;
  local_group_ = group && !is_global_group_type(value_text(type[0]));
  if (type != nullptr) l.value_free_len(type);
  if (!group) return fail({kNetErrorInvalidDatatype, ""});
  if (local_group_) return fail({kNetGroupNotFound, ""});
  if (want_members_) {
    char* dn = l.get_dn(ld, found);
    const std::string members_of = std::string("(&(objectClass=user)(memberOf=") +
                                   filter_value(dn != nullptr ? dn : "") + "))";
    if (dn != nullptr) l.memfree(dn);
    if (NetStatus status = read_accounts(members_of)) return status;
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
  return local_group_;
}

std::string LdapGroupDirectory::logon() {
  return connection_.logon;
}

std::optional<std::string> LdapGroupDirectory::failure_text(NetStatus /*status*/) {
  if (failure_.said) return std::nullopt;
  return failure_.text;
}

}  // namespace quillmot
