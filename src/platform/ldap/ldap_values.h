// What the program makes of Active Directory's values, and of the names it sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ldap/ldap_library.h"

namespace quillmot {

// The groups that SAMR lists as the domain's groups: security groups, global or universal.
constexpr char kGlobalGroupFilter[] =
    "(&(objectClass=group)(|(groupType=-2147483646)(groupType=-2147483640)))";

// The domain's builtin and domain-local security groups (aliases, in SAMR's words).
constexpr char kLocalGroupFilter[] =
    "(&(objectClass=group)(|(groupType=-2147483643)(groupType=-2147483644)))";
// Every security group of the domain, whatever its scope.
constexpr char kSecurityGroupFilter[] =
    "(&(objectClass=group)(groupType:1.2.840.113556.1.4.803:=2147483648))";

// The relative identifier (the last sub-authority) of a binary objectSid; nothing when the value
// is not a SID.
std::optional<uint32_t> relative_id(std::string_view sid);

// A domain's SID (S-1-5-21-a-b-c), as objectSid holds it.
bool is_domain_sid(std::string_view sid);

// The relative identifier of an account's or group's SID in the domain of `domain_sid`: its one
// sub-authority after the domain's; nothing when the SID is not of that domain.
std::optional<uint32_t> domain_relative_id(std::string_view sid, std::string_view domain_sid);

// A value as an LDAP filter holds it: *, (, ), \ and NUL written as \2a and so on, by libldap's
// own escaping.
std::string filter_value(LdapLibrary& library, std::string_view value);

// A ranged attribute's name, "member;range=1500-2999" or "member;range=1500-*": its first index
// and, unless the range runs to the end, its last.
struct ValueRange {
  uint64_t first = 0;
  std::optional<uint64_t> last;
};
std::optional<ValueRange> member_range(std::string_view attribute);

// The domain's DNS name from its naming context, by libldap's parsing of DNs: DC=quill,DC=test
// is quill.test.
std::string dns_domain(LdapLibrary& library, std::string_view naming_context);

// Whether a group of this groupType is one SAMR lists as the domain's (global or universal), and
// whether it is a security group at all.
bool is_global_group_type(std::string_view group_type);
bool is_global_group_type(uint32_t group_type);
bool is_security_group_type(uint32_t group_type);
// A builtin or domain-local security group: an alias.
bool is_local_group_type(uint32_t group_type);

// The relative identifier of a builtin group's SID (S-1-5-32-RID); nothing for another SID.
std::optional<uint32_t> builtin_relative_id(std::string_view sid);

// Whether a server's diagnostic names a line of its source ("acl_read.c:967: ..."): words for
// its developers, not for whoever runs the listing.
bool names_source_position(std::string_view diagnostic);

// A binary SID as text, S-1-5-21-...; false when the value is not a SID.
bool sid_text(std::string_view sid, std::string* text);

}  // namespace quillmot
