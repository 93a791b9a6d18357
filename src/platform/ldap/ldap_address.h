// A server named by an LDAP address, ldap://host[:port] or ldaps://host[:port], rather than by its
// SMB name: it is asked over LDAP, as an Active Directory domain controller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmot {

struct LdapAddress {
  bool tls = false;  // ldaps://
  std::string host;  // as written, without the brackets of an IPv6 address
  std::string url;   // what libldap connects to: the scheme in lower case, host and port
  int port = 389;    // 636 for ldaps:// unless one is written
};

// Whether the name starts with ldap:// or ldaps://, in any case.
bool names_ldap_server(std::u16string_view server_name);

// The address in the name's bytes; nothing, with `problem` saying why, when it names no host, a
// port out of range or more than a host and port (a path, a query, a user, which USER names).
std::optional<LdapAddress> parse_ldap_address(std::string_view name, std::string* problem);

}  // namespace quillmot
