// A scripted libldap.so.2, found by the program ahead of OpenLDAP's through LD_LIBRARY_PATH: an
// Active Directory domain that answers what the program asks (the root DSE, the domain, the
// accounts, the groups in pages, a group's members in ranges) and misbehaves as a script says, in
// ways no real server can be made to: ranges that wrap, go backwards, stand still or go missing,
// paging that never ends, a SID that is no SID, a Windows DC's answer to a range past the end.
// Only the calls the program binds are here, with the libraries' own types.
//
// The script (QUILLMOT_LDAP_SCRIPT), one directive a line, fields separated by tabs:
//   group NAME RID MEMBERS      a global group with MEMBERS accounts user00000, user00001, ...
//   accounts COUNT              the domain's accounts, each of primary group 513, when more than
//                               the largest group's members
//   fault KIND [GROUP]          range-wrap, range-backwards, range-stuck, range-missing (the
//                               group's second range), shrink (a Windows DC: the group holds 1,000
//                               members once its first range is read), paging-repeat,
//                               paging-empty, bad-sid (GROUP's objectSid is no SID),
//                               channel-binding (a DC that refuses a SASL bind inside TLS
//                               without the TLS channel's binding token)
#include <lber.h>
#include <ldap.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Stands for both a search's result and each entry in it, since the program holds both as
// LDAPMessage. An entry uses `dn`, `attributes` and `next`; a result uses `entries`, `code`,
// `paged` and `cookie`. Attributes keep their order, and ldap_first_attribute and
// ldap_next_attribute walk them in that order.
struct ldapmsg {
  std::string dn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
  // Set only by link() for the entries of a paged page; every other entry keeps nullptr, so
  // ldap_next_entry ends after it.
  ldapmsg* next = nullptr;
  // Of a search's result: its entries, its code and the next page's cookie (empty: the last).
  std::vector<ldapmsg*> entries;
  int code = LDAP_SUCCESS;
  // Marks a paged search's result, so ldap_parse_result hands back a paged-results control
  // carrying `cookie`.
  bool paged = false;
  std::string cookie;
};

struct ldap {
  std::string diagnostic;
  bool tls = false;
  // Recorded by ldap_set_option and checked by the interactive bind under the channel-binding
  // fault.
  int channel_binding = LDAP_OPT_X_SASL_CBINDING_NONE;
};

struct berelement {
  // Index of the next attribute ldap_next_attribute returns; ldap_first_attribute sets it to 1.
  size_t next = 0;
};

namespace {

constexpr char kBase[] = "DC=quill,DC=test";
const std::string kDomainSid("\x01\x04\0\0\0\0\0\x05\x15\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 24);

struct Group {
  std::string name;
  uint32_t rid = 0;
  size_t members = 0;
};

// Repeated `group` lines add groups in file order. A later `fault` line replaces the kind, but
// keeps an earlier GROUP when it gives none.
struct Script {
  std::vector<Group> groups;
  size_t accounts = 0;
  std::string fault, fault_group;
};

const Script& script() {
  // Read once, on the first call. An unset QUILLMOT_LDAP_SCRIPT opens no file and gives an empty
  // script. Lines with too few tab-separated fields are ignored, and a non-numeric count throws
  // from std::stoul.
  static const Script loaded = [] {
    Script s;
    const char* path = std::getenv("QUILLMOT_LDAP_SCRIPT");
    std::ifstream in(path != nullptr ? path : "");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::stringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      if (f.size() >= 4 && f[0] == "group")
        s.groups.push_back({f[1], static_cast<uint32_t>(std::stoul(f[2])), std::stoul(f[3])});
      if (f.size() >= 2 && f[0] == "accounts") s.accounts = std::stoul(f[1]);
      if (f.size() >= 2 && f[0] == "fault") s.fault = f[1];
      if (f.size() >= 3 && f[0] == "fault") s.fault_group = f[2];
    }
    return s;
  }();
  return loaded;
}

// Overwrites byte 1 of the domain's bytes with 5 and appends the rid low byte first; rid 513
// (0x0201) appends 01 02 00 00.
std::string sid(uint32_t rid) {
  std::string bytes = kDomainSid;
  bytes[1] = 5;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(rid >> (8 * i) & 0xff);
  return bytes;
}

std::string user_name(size_t i) {
  std::string digits = std::to_string(i);
  // Pads to five digits without truncating: 7 gives user00007 and 123456 gives user123456.
  return "user" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

// The SID in the value ends in 10000 + i, the same rid sid() gives account i in the user search,
// so a member's value and its account agree.
std::string member_value(size_t i) {
  return "<GUID=1>;<SID=S-1-5-21-1-2-3-" + std::to_string(10000 + i) + ">;CN=" + user_name(i) +
         ",CN=Users," + kBase;
}

std::string group_dn(const Group& group) {
  return "CN=" + group.name + ",CN=Users," + kBase;
}

// Both walks accept a null array and stop at the first null slot; the first control whose OID
// matches wins.
bool has_control(LDAPControl** controls, const char* oid) {
  for (LDAPControl** c = controls; c != nullptr && *c != nullptr; ++c)
    if (std::strcmp((*c)->ldctl_oid, oid) == 0) return true;
  return false;
}

LDAPControl* find_control(LDAPControl** controls, const char* oid) {
  for (LDAPControl** c = controls; c != nullptr && *c != nullptr; ++c)
    if (std::strcmp((*c)->ldctl_oid, oid) == 0) return *c;
  return nullptr;
}

// The values of a range of a group's members, and the range's name as the server answers it.
std::pair<std::string, std::vector<std::string>> member_range(size_t first, size_t count,
                                                              size_t asked_last) {
  // Clamps the end to the last member. With 3,500 members, asking 1500-2999 gives values
  // 1500..2999 named "1500-2999", and asking 1500-4499 gives 1500..3499 named "1500-*". A group of
  // 0 members gives no values, named "0-*".
  const size_t last = std::min(asked_last, count == 0 ? 0 : count - 1);
  std::vector<std::string> values;
  for (size_t i = first; i < count && i <= last; ++i) values.push_back(member_value(i));
  // The range is named open-ended ("*") once the asked end reaches the last member, whether or not
  // values were clamped.
  const bool end = asked_last + 1 >= count;
  return {"member;range=" + std::to_string(first) + "-" + (end ? "*" : std::to_string(last)),
          values};
}

// The DN carries the GUID and SID prefixes that member values have, ahead of the group's plain DN.
ldapmsg* entry_of(const Group& group, char** attributes) {
  auto* e = new ldapmsg;
  e->dn = "<GUID=1>;<SID=S-1-5-21-1-2-3-" + std::to_string(group.rid) + ">;" + group_dn(group);
  const Script& s = script();
  e->attributes.push_back({"sAMAccountName", {group.name}});
  e->attributes.push_back(
      {"objectSid",
       {s.fault == "bad-sid" && s.fault_group == group.name ? std::string("\x01\x09", 2)
                                                            : sid(group.rid)}});
  e->attributes.push_back({"groupType", {"-2147483646"}});
  // Any asked attribute starting "member;range=0-" (case ignored) gets the first range 0-1499,
  // whatever upper bound was asked. A group of 1,200 members answers "member;range=0-*" with all
  // 1,200 values.
  for (char** a = attributes; a != nullptr && *a != nullptr; ++a)
    if (strncasecmp(*a, "member;range=0-", 15) == 0)
      e->attributes.push_back(member_range(0, group.members, 1499));
  return e;
}

// The follow-up read of a group's members from `first` on, as the script has the server answer.
ldapmsg* range_reply(const Group& group, size_t first, size_t last, LDAPControl** controls) {
  auto* result = new ldapmsg;
  const Script& s = script();
  size_t count = group.members;
  // These faults test only the kind, not GROUP, so each applies to every group's follow-up read.
  if (s.fault == "shrink") count = 1000;
  if (s.fault == "shrink" && first >= count) {
    // A Windows DC: operationsError for a range past the end, unless asked with NoErr, which
    // answers an empty last range.
    if (!has_control(controls, "1.2.840.113556.1.4.1948")) {
      // The result has no entries, and ldap_search_ext_s returns this code as the search's own.
      result->code = LDAP_OPERATIONS_ERROR;
      return result;
    }
  }
  auto* e = new ldapmsg;
  e->dn = group_dn(group);
  // Under shrink with NoErr and `first` past 1,000, this yields no values and a range named
  // "first-*".
  auto range = member_range(first, count, last);
  if (s.fault == "range-wrap") range.first = "member;range=1500-18446744073709551615";
  if (s.fault == "range-backwards") range.first = "member;range=0-1499";
  if (s.fault == "range-stuck") {
    // Echoes the asked range unchanged and carries no values, so the range never moves forward.
    range.first = "member;range=" + std::to_string(first) + "-" + std::to_string(last);
    range.second.clear();
  }
  // Under range-missing the entry comes back with no member attribute at all.
  if (s.fault != "range-missing") e->attributes.push_back(range);
  result->entries.push_back(e);
  return result;
}

void link(ldapmsg* result) {
  for (size_t i = 0; i + 1 < result->entries.size(); ++i)
    result->entries[i]->next = result->entries[i + 1];
}

// A page of a paged search over `total` entries made by `make`; the cookie is the next index.
template <typename Make>
ldapmsg* page(LDAPControl** controls, size_t total, Make make) {
  auto* result = new ldapmsg;
  result->paged = true;
  // Without a paged-results control the page is 1,000 entries from index 0.
  size_t size = 1000, at = 0;
  if (LDAPControl* c = find_control(controls, LDAP_CONTROL_PAGEDRESULTS)) {
    // The control's value is the "size|cookie" text that ldap_create_page_control writes, not an
    // encoded control; "500|1000" asks 500 entries from index 1000.
    const std::string value(c->ldctl_value.bv_val, c->ldctl_value.bv_len);
    size = std::stoul(value.substr(0, value.find('|')));
    const std::string cookie = value.substr(value.find('|') + 1);
    at = cookie.empty() ? 0 : std::stoul(cookie);
  }
  const Script& s = script();
  // Each reply is empty and points one index further on, so paging never reaches an empty cookie.
  if (s.fault == "paging-empty") {
    result->cookie = std::to_string(at + 1);
    return result;
  }
  for (size_t i = at; i < total && i < at + size; ++i) result->entries.push_back(make(i));
  link(result);
  // With 2,500 entries and size 1000, index 0 gives 0..999 and cookie "1000", and index 2000 gives
  // 2000..2499 and an empty cookie, the last page. Under paging-repeat the cookie stays at `at`,
  // so the same page returns forever.
  if (at + size < total)
    result->cookie = std::to_string(s.fault == "paging-repeat" ? at : at + size);
  return result;
}

char* copy(const std::string& text) {
  // A malloc'd NUL-terminated copy, which callers free through ldap_memfree, ldap_value_free_len
  // or the control frees.
  char* bytes = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  return bytes;
}

}  // namespace

extern "C" {

// The socket, protocol and URL are ignored; each call makes a fresh handle that ldap_unbind_ext_s
// deletes.
int ldap_init_fd(ber_socket_t, int, LDAP_CONST char*, LDAP** ld) {
  *ld = new ldap;
  return LDAP_SUCCESS;
}

int ldap_install_tls(LDAP* ld) {
  ld->tls = true;
  return LDAP_SUCCESS;
}

int ldap_set_option(LDAP* ld, int option, LDAP_CONST void* value) {
  // Only the SASL channel-binding option is kept, read as an int; every other option is accepted
  // and dropped.
  if (ld != nullptr && option == LDAP_OPT_X_SASL_CBINDING)
    ld->channel_binding = *static_cast<const int*>(value);
  return LDAP_OPT_SUCCESS;
}

int ldap_get_option(LDAP* ld, int option, void* value) {
  if (option == LDAP_OPT_DIAGNOSTIC_MESSAGE && ld != nullptr)
    *static_cast<char**>(value) = ld->diagnostic.empty() ? nullptr : copy(ld->diagnostic);
  return LDAP_OPT_SUCCESS;
}

int ldap_sasl_bind_s(LDAP*, LDAP_CONST char*, LDAP_CONST char*, struct berval*, LDAPControl**,
                     LDAPControl**, struct berval**) {
  return LDAP_SUCCESS;
}

int ldap_sasl_interactive_bind_s(LDAP* ld, LDAP_CONST char*, LDAP_CONST char*, LDAPControl**,
                                 LDAPControl**, unsigned, LDAP_SASL_INTERACT_PROC*, void*) {
  // What a Windows DC whose LDAP channel binding is "Always" answers a bind without the token.
  if (script().fault == "channel-binding" && ld->tls &&
      ld->channel_binding != LDAP_OPT_X_SASL_CBINDING_TLS_ENDPOINT) {
    ld->diagnostic =
        "80090346: LdapErr: DSID-0C090A7D, comment: AcceptSecurityContext error, data 80090346, "
        "v4563";
    return LDAP_INVALID_CREDENTIALS;
  }
  return LDAP_SUCCESS;
}

int ldap_search_ext_s(LDAP*, LDAP_CONST char* base, int scope, LDAP_CONST char* filter,
                      char** attributes, int, LDAPControl** controls, LDAPControl**,
                      struct timeval*, int, LDAPMessage** result) {
  const std::string where = base, what = filter != nullptr ? filter : "";
  const Script& s = script();
  // An empty base is the root DSE, answered whatever the scope or filter.
  if (where.empty()) {
    auto* r = new ldapmsg;
    auto* e = new ldapmsg;
    e->attributes.push_back({"defaultNamingContext", {kBase}});
    e->attributes.push_back({"supportedCapabilities", {"1.2.840.113556.1.4.800"}});
    r->entries.push_back(e);
    *result = r;
    return LDAP_SUCCESS;
  }
  if (where == kBase && scope == LDAP_SCOPE_BASE) {
    auto* r = new ldapmsg;
    auto* e = new ldapmsg;
    e->dn = kBase;
    e->attributes.push_back({"objectSid", {kDomainSid}});
    r->entries.push_back(e);
    *result = r;
    return LDAP_SUCCESS;
  }
  // A base read of a group DN is a follow-up member range. The first asked attribute shaped
  // "member;range=A-B" is parsed: "member;range=1500-2999" gives first 1500 and last 2999. An
  // unknown DN, or one asked without such an attribute, gets an empty result and
  // LDAP_NO_SUCH_OBJECT.
  if (scope == LDAP_SCOPE_BASE) {
    for (const Group& group : s.groups)
      if (where == group_dn(group))
        for (char** a = attributes; a != nullptr && *a != nullptr; ++a) {
          const std::string asked = *a;
          const size_t dash = asked.find('-');
          if (asked.rfind("member;range=", 0) != 0 || dash == std::string::npos) continue;
          *result = range_reply(group, std::stoul(asked.substr(13, dash - 13)),
                                std::stoul(asked.substr(dash + 1)), controls);
          return (*result)->code;
        }
    *result = new ldapmsg;
    return LDAP_NO_SUCH_OBJECT;
  }
  // There are always at least as many accounts as the largest group has members, so each member
  // value names an existing account.
  size_t accounts = s.accounts;
  for (const Group& group : s.groups) accounts = std::max(accounts, group.members);
  // Subtree searches ignore the base and pick their answer by filter: an exact user filter, any
  // filter mentioning groupType, or an exact sAMAccountName match. Anything else succeeds with no
  // entries.
  if (what == "(objectClass=user)") {
    *result = page(controls, accounts, [](size_t i) {
      auto* e = new ldapmsg;
      e->dn = "CN=" + user_name(i) + ",CN=Users," + kBase;
      e->attributes.push_back({"sAMAccountName", {user_name(i)}});
      e->attributes.push_back({"objectSid", {sid(static_cast<uint32_t>(10000 + i))}});
      e->attributes.push_back({"sAMAccountType", {"805306368"}});
      e->attributes.push_back({"primaryGroupID", {"513"}});
      return e;
    });
    return LDAP_SUCCESS;
  }
  if (what.find("groupType") != std::string::npos) {
    *result = page(controls, s.groups.size(),
                   [&](size_t i) { return entry_of(s.groups[i], attributes); });
    return LDAP_SUCCESS;
  }
  auto* r = new ldapmsg;
  for (const Group& group : s.groups)
    if (what == "(sAMAccountName=" + group.name + ")")
      r->entries.push_back(entry_of(group, attributes));
  *result = r;
  return LDAP_SUCCESS;
}

LDAPMessage* ldap_first_entry(LDAP*, LDAPMessage* result) {
  // A null result or one with no entries gives no first entry.
  return result != nullptr && !result->entries.empty() ? result->entries[0] : nullptr;
}

LDAPMessage* ldap_next_entry(LDAP*, LDAPMessage* entry) {
  return entry->next;
}

char* ldap_get_dn(LDAP*, LDAPMessage* entry) {
  return copy(entry->dn);
}

char* ldap_first_attribute(LDAP*, LDAPMessage* entry, BerElement** position) {
  *position = new berelement;
  if (entry->attributes.empty()) return nullptr;
  (*position)->next = 1;
  return copy(entry->attributes[0].first);
}

char* ldap_next_attribute(LDAP*, LDAPMessage* entry, BerElement* position) {
  if (position->next >= entry->attributes.size()) return nullptr;
  return copy(entry->attributes[position->next++].first);
}

struct berval** ldap_get_values_len(LDAP*, LDAPMessage* entry, LDAP_CONST char* name) {
  for (const auto& [attribute, values] : entry->attributes) {
    // Attribute names match case-insensitively and the first match wins, so a range attribute is
    // found only by the exact name the entry carries.
    if (strcasecmp(attribute.c_str(), name) != 0) continue;
    // calloc leaves the extra slot null, which ends the list for ldap_value_free_len.
    auto** list = static_cast<berval**>(std::calloc(values.size() + 1, sizeof(berval*)));
    for (size_t i = 0; i < values.size(); ++i) {
      list[i] = static_cast<berval*>(std::malloc(sizeof(berval)));
      list[i]->bv_len = values[i].size();
      list[i]->bv_val = static_cast<char*>(std::malloc(values[i].size() + 1));
      // The trailing NUL is copied too, so each bv_val also reads as a C string.
      std::memcpy(list[i]->bv_val, values[i].data(), values[i].size() + 1);
    }
    return list;
  }
  return nullptr;
}

void ldap_value_free_len(struct berval** values) {
  for (berval** v = values; v != nullptr && *v != nullptr; ++v) {
    std::free((*v)->bv_val);
    std::free(*v);
  }
  std::free(values);
}

void ldap_memfree(void* p) {
  std::free(p);
}

int ldap_msgfree(LDAPMessage* result) {
  // Deletes the result's entries and the result itself.
  for (ldapmsg* e : result->entries) delete e;
  delete result;
  return 0;
}

int ldap_parse_result(LDAP*, LDAPMessage* result, int* error, char**, char**, char***,
                      LDAPControl*** controls, int) {
  *error = result->code;
  if (controls != nullptr) {
    *controls = nullptr;
    if (result->paged) {
      *controls = static_cast<LDAPControl**>(std::calloc(2, sizeof(LDAPControl*)));
      auto* c = static_cast<LDAPControl*>(std::calloc(1, sizeof(LDAPControl)));
      c->ldctl_oid = copy(LDAP_CONTROL_PAGEDRESULTS);
      c->ldctl_value.bv_val = copy(result->cookie);
      c->ldctl_value.bv_len = result->cookie.size();
      (*controls)[0] = c;
    }
  }
  return LDAP_SUCCESS;
}

int ldap_create_page_control(LDAP*, ber_int_t size, struct berval* cookie, int, LDAPControl** out) {
  auto* c = static_cast<LDAPControl*>(std::calloc(1, sizeof(LDAPControl)));
  c->ldctl_oid = copy(LDAP_CONTROL_PAGEDRESULTS);
  const std::string value = std::to_string(size) + "|" +
                            (cookie != nullptr ? std::string(cookie->bv_val, cookie->bv_len) : "");
  c->ldctl_value.bv_val = copy(value);
  c->ldctl_value.bv_len = value.size();
  *out = c;
  return LDAP_SUCCESS;
}

int ldap_parse_pageresponse_control(LDAP*, LDAPControl* control, ber_int_t* estimate,
                                    struct berval* cookie) {
  *estimate = 0;
  cookie->bv_len = control->ldctl_value.bv_len;
  // An empty cookie comes back with length 0, which marks the last page.
  cookie->bv_val = copy(std::string(control->ldctl_value.bv_val, control->ldctl_value.bv_len));
  return LDAP_SUCCESS;
}

LDAPControl* ldap_control_find(LDAP_CONST char* oid, LDAPControl** controls, LDAPControl***) {
  // The third argument, a position for further matches, is never set.
  return find_control(controls, oid);
}

void ldap_control_free(LDAPControl* control) {
  if (control == nullptr) return;
  std::free(control->ldctl_oid);
  std::free(control->ldctl_value.bv_val);
  std::free(control);
}

void ldap_controls_free(LDAPControl** controls) {
  for (LDAPControl** c = controls; c != nullptr && *c != nullptr; ++c) ldap_control_free(*c);
  std::free(controls);
}

int ldap_unbind_ext_s(LDAP* ld, LDAPControl**, LDAPControl**) {
  delete ld;
  return LDAP_SUCCESS;
}

// Only these two codes have their own text; every other code reads "Other error". The texts are
// static and must not be freed.
char* ldap_err2string(int code) {
  switch (code) {
    case LDAP_OPERATIONS_ERROR:
      return const_cast<char*>("Operations error");
    case LDAP_NO_SUCH_OBJECT:
      return const_cast<char*>("No such object");
    default:
      return const_cast<char*>("Other error");
  }
}

void ber_free(BerElement* ber, int) {
  delete ber;
}

int ber_set_option(void*, int, LDAP_CONST void*) {
  return LBER_OPT_SUCCESS;
}

// Copies the bytes unchanged into a malloc'd buffer, with no escaping.
int ldap_bv2escaped_filter_value(struct berval* in, struct berval* out) {
  out->bv_len = in->bv_len;
  out->bv_val = copy(std::string(in->bv_val, in->bv_len));
  return 0;
}

int ldap_str2dn(LDAP_CONST char*, LDAPDN*, unsigned) {
  // Every DN fails to parse, so nothing is ever handed to ldap_dnfree.
  return LDAP_DECODING_ERROR;
}

void ldap_dnfree(LDAPDN) {}

}  // extern "C"
