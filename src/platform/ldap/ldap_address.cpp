#include "platform/ldap/ldap_address.h"

#include <cctype>

namespace quillmot {

namespace {

// The length of the scheme and its "://" when the name starts with one of LDAP's.
template <typename Text>
size_t scheme_length(const Text& name, bool* tls) {
  constexpr std::string_view kSchemes[] = {"ldap://", "ldaps://"};
  for (std::string_view scheme : kSchemes) {
    if (name.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size() && same; ++i) {
      const auto c = name[i];
      // A UTF-16 code unit of 128 or more ends the match.
      same = c < 128 && std::tolower(static_cast<int>(c)) == scheme[i];
    }
    if (same) {
      *tls = scheme.size() == 8;
      return scheme.size();
    }
  }
  return 0;
}

}  // namespace

bool names_ldap_server(std::u16string_view server_name) {
  bool tls = false;
  return scheme_length(server_name, &tls) != 0;
}

std::optional<LdapAddress> parse_ldap_address(std::string_view name, std::string* problem) {
  LdapAddress address;
  const size_t start = scheme_length(name, &address.tls);
  const std::string scheme = address.tls ? "ldaps://" : "ldap://";
  std::string_view rest = name.substr(start);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // user@host, as in an ssh address: the account is USER's to name, with its password.
  if (const size_t at = rest.find('@');
      at != std::string_view::npos && at != 0 &&
      rest.substr(0, at).find_first_of("/[") == std::string_view::npos) {
    *problem = "a user cannot be named in " + scheme +
               "host[:port]: give it in USER (USER=" + std::string(rest.substr(0, at)) + ")";
    return std::nullopt;
  }
  // [v6 address][:port] or host[:port]
  const bool bracketed = rest.starts_with('[');
  const size_t host_end = bracketed ? rest.find(']') : rest.find(':');
  const std::string_view host = rest.substr(bracketed ? 1 : 0, host_end - (bracketed ? 1 : 0));
  // "[::1]:636" gives host_end 4, host "::1" and after ":636". "dc1:389" gives host_end 3, host
  // "dc1" and after ":389".
  std::string_view after =
      host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end + bracketed);
  if (bracketed && host_end == std::string_view::npos) {
    *problem = "an IPv6 address in " + scheme + " needs its closing ]";
    return std::nullopt;
  }
  if (host.empty()) {
    *problem = "no host after " + scheme;
    return std::nullopt;
  }
  // Colons are allowed only inside brackets, where an IPv6 address needs them.
  const std::string_view forbidden = bracketed ? "/?#@\\[]" : "/?#@\\[]:";
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || forbidden.find(static_cast<char>(c)) != std::string_view::npos) {
      *problem = "only a port may follow the host in " + scheme + "host[:port]";
      return std::nullopt;
    }
  if (!after.empty() && after[0] != ':') {
    *problem = "only a port may follow the host in " + scheme + "host[:port]";
    return std::nullopt;
  }
  if (!after.empty()) {
    const std::string_view port = after.substr(1);
    unsigned long number = 0;
    // At most five digits keeps the sum from overflowing before the range check: "99999" reaches
    // 82 and fails there.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) {
      digits = digits && std::isdigit(static_cast<unsigned char>(c));
      number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || number == 0 || number > 65535) {
      *problem = "the port in " + scheme + "host[:port] is a number from 1 to 65535";
      return std::nullopt;
    }
    address.port = static_cast<int>(number);
    // A Global Catalog answers for the whole forest: other domains' groups would mix into the
    // listing, and its partial replicas hold neither descriptions nor every member.
    if (number == 3268 || number == 3269) {
      *problem = "port " + std::to_string(number) +
                 " is a Global Catalog port: name the domain controller's LDAP port, 389 or 636";
      return std::nullopt;
    }
  } else {
    address.port = address.tls ? 636 : 389;
  }
  address.host = host;
  address.url = scheme + (bracketed ? "[" + address.host + "]" : address.host) + std::string(after);
  return address;
}

}  // namespace quillmot
