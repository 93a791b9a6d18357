/*
 * Reads and builds the raw values exchanged with Active Directory: binary objectSid bytes,
 * `member;range=` attribute names, groupType numbers, DNs and escaped filter text. Each SID helper
 * checks the sub-authority count against the byte length before reading any sub-authority. Only
 * escaping and DN parsing call through the LdapLibrary table.
 */
#include "platform/ldap/ldap_values.h"

#include <cctype>
#include <charconv>

namespace quillmot {

namespace {

// ASCII case-insensitive prefix test; the cast to unsigned char keeps tolower defined for bytes
// above 127.
bool starts_with_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string_view value_view(const berval& value) {
  return std::string_view(value.bv_val, value.bv_len);
}

// Plain decimal only. An unsigned from_chars rejects a sign, an overflowing value fails, and the
// end check rejects trailing text, so "15x" gives nothing.
std::optional<uint64_t> number(std::string_view digits) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> relative_id(std::string_view sid) {
  // Revision 1, a count of sub-authorities, six bytes of authority, then the sub-authorities,
  // each four bytes, least significant first.
  if (sid.size() < 12 || sid[0] != 1) return std::nullopt;
  const size_t count = static_cast<unsigned char>(sid[1]);
  // A 28-byte value with count 5 passes (8 + 4 * 5); last bytes f4 01 00 00 give RID 500.
  if (count == 0 || sid.size() != 8 + 4 * count) return std::nullopt;
  const auto* last = reinterpret_cast<const unsigned char*>(sid.data() + sid.size() - 4);
  return static_cast<uint32_t>(last[0]) | static_cast<uint32_t>(last[1]) << 8 |
         static_cast<uint32_t>(last[2]) << 16 | static_cast<uint32_t>(last[3]) << 24;
}

bool is_domain_sid(std::string_view sid) {
  // Revision 1, four sub-authorities, the NT authority (5), the first sub-authority 21.
  static constexpr std::string_view kDomainStart("\x01\x04\0\0\0\0\0\x05\x15\0\0\0", 12);
  // Only the fixed prefix and a 24-byte total are checked; the remaining three sub-authorities may
  // hold anything.
  return sid.size() == 8 + 4 * 4 && sid.starts_with(kDomainStart);
}

std::optional<uint32_t> domain_relative_id(std::string_view sid, std::string_view domain_sid) {
  // For a 24-byte domain SID with count 4, only a 28-byte SID with count 5 and identical bytes
  // from offset 2 on yields the RID in its last four bytes.
  if (domain_sid.size() < 8 || sid.size() != domain_sid.size() + 4) return std::nullopt;
  // The count of sub-authorities is one more; everything after it, the domain's own, the same.
  if (sid[0] != domain_sid[0] ||
      static_cast<unsigned char>(sid[1]) != static_cast<unsigned char>(domain_sid[1]) + 1 ||
      sid.substr(2, domain_sid.size() - 2) != domain_sid.substr(2))
    return std::nullopt;
  return relative_id(sid);
}

std::string filter_value(LdapLibrary& library, std::string_view value) {
  berval in = {value.size(), const_cast<char*>(value.data())}, out = {0, nullptr};
  // An escaping failure gives an empty string, the same as an empty value gives.
  if (library.bv2escaped_filter_value(&in, &out) != 0) return std::string();
  std::string escaped(out.bv_val, out.bv_len);
  library.memfree(out.bv_val);
  return escaped;
}

std::optional<ValueRange> member_range(std::string_view attribute) {
  constexpr std::string_view kPrefix = "member;range=";
  if (!starts_with_case(attribute, kPrefix)) return std::nullopt;
  std::string_view range = attribute.substr(kPrefix.size());
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  ValueRange result;
  const auto first = number(range.substr(0, dash));
  if (!first) return std::nullopt;
  result.first = *first;
  const std::string_view last = range.substr(dash + 1);
  if (last != "*") {
    result.last = number(last);
    // An end before the start, such as 3000-2999, is rejected; "1500-*" leaves `last` empty.
    if (!result.last || *result.last < result.first) return std::nullopt;
  }
  return result;
}

std::string dns_domain(LdapLibrary& library, std::string_view naming_context) {
  const std::string text(naming_context);
  LDAPDN dn = nullptr;
  if (library.str2dn(text.c_str(), &dn, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
    return std::string();
  std::string domain;
  // Keeps, in DN order, every AVA value whose attribute is exactly DC in any case, so
  // CN=x,DC=quill,DC=test also gives quill.test.
  for (LDAPRDN* rdn = dn; rdn != nullptr && *rdn != nullptr; ++rdn)
    for (LDAPAVA** ava = *rdn; *ava != nullptr; ++ava)
      if (starts_with_case(value_view((*ava)->la_attr), "DC") && (*ava)->la_attr.bv_len == 2)
        domain += (domain.empty() ? "" : ".") + std::string(value_view((*ava)->la_value));
  library.dnfree(dn);
  return domain;
}

bool is_global_group_type(std::string_view group_type) {
  // The signed decimal forms of 0x80000002 and 0x80000008, compared exactly, so any further bit
  // makes a type not global.
  return group_type == "-2147483646" || group_type == "-2147483640";
}

// groupType's bits (MS-ADTS 2.2.12): the scope, and whether the group is for security.
constexpr uint32_t kGlobalScope = 0x2, kUniversalScope = 0x8, kSecurityEnabled = 0x80000000;

bool is_global_group_type(uint32_t group_type) {
  return group_type == (kSecurityEnabled | kGlobalScope) ||
         group_type == (kSecurityEnabled | kUniversalScope);
}

bool is_security_group_type(uint32_t group_type) {
  return (group_type & kSecurityEnabled) != 0;
}

constexpr uint32_t kBuiltinLocalScope = 0x1, kDomainLocalScope = 0x4;

// Exact matches for 0x80000005 and 0x80000004, the -2147483643 and -2147483644 of
// kLocalGroupFilter.
bool is_local_group_type(uint32_t group_type) {
  return group_type == (kSecurityEnabled | kBuiltinLocalScope | kDomainLocalScope) ||
         group_type == (kSecurityEnabled | kDomainLocalScope);
}

std::optional<uint32_t> builtin_relative_id(std::string_view sid) {
  // S-1-5-32-RID: revision 1, two sub-authorities, the NT authority, 32 (BUILTIN).
  static constexpr std::string_view kBuiltin("\x01\x02\0\0\0\0\0\x05\x20\0\0\0", 12);
  if (sid.size() != 16 || !sid.starts_with(kBuiltin)) return std::nullopt;
  return relative_id(sid);
}

bool names_source_position(std::string_view diagnostic) {
  // Every occurrence is tried, so "x.c: see y.c:12" is still found by its second.
  for (size_t at = diagnostic.find(".c:"); at != std::string_view::npos;
       at = diagnostic.find(".c:", at + 1))
    if (at + 3 < diagnostic.size() && std::isdigit(static_cast<unsigned char>(diagnostic[at + 3])))
      return true;
  return false;
}

bool sid_text(std::string_view sid, std::string* text) {
  if (sid.size() < 8 || sid[0] != 1) return false;
  const size_t count = static_cast<unsigned char>(sid[1]);
  if (sid.size() != 8 + 4 * count) return false;
  uint64_t authority = 0;
  // The authority is read big-endian and the sub-authorities little-endian; a count of zero is
  // accepted and gives just S-1-5 for authority 5.
  for (size_t i = 2; i < 8; ++i) authority = authority << 8 | static_cast<unsigned char>(sid[i]);
  *text = "S-1-" + std::to_string(authority);
  for (size_t i = 0; i < count; ++i) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(sid.data() + 8 + 4 * i);
    const uint32_t part = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 |
                          static_cast<uint32_t>(bytes[3]) << 24;
    *text += "-" + std::to_string(part);
  }
  return true;
}

}  // namespace quillmot
