#include "platform/ldap/ldap_values.h"

#include <cctype>
#include <charconv>

namespace quillmot {

namespace {

bool starts_with_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::optional<uint32_t> number(std::string_view digits) {
  uint32_t value = 0;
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
  if (count == 0 || sid.size() != 8 + 4 * count) return std::nullopt;
  const auto* last = reinterpret_cast<const unsigned char*>(sid.data() + sid.size() - 4);
  return static_cast<uint32_t>(last[0]) | static_cast<uint32_t>(last[1]) << 8 |
         static_cast<uint32_t>(last[2]) << 16 | static_cast<uint32_t>(last[3]) << 24;
}

bool is_domain_sid(std::string_view sid) {
  // Revision 1, four sub-authorities, the NT authority (5), the first sub-authority 21.
  static constexpr std::string_view kDomainStart("\x01\x04\0\0\0\0\0\x05\x15\0\0\0", 12);
  return sid.size() == 8 + 4 * 4 && sid.starts_with(kDomainStart);
}

std::optional<uint32_t> domain_relative_id(std::string_view sid, std::string_view domain_sid) {
  if (domain_sid.size() < 8 || sid.size() != domain_sid.size() + 4) return std::nullopt;
  // The count of sub-authorities is one more; everything after it, the domain's own, the same.
  if (sid[0] != domain_sid[0] ||
      static_cast<unsigned char>(sid[1]) != static_cast<unsigned char>(domain_sid[1]) + 1 ||
      sid.substr(2, domain_sid.size() - 2) != domain_sid.substr(2))
    return std::nullopt;
  return relative_id(sid);
}

std::string filter_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      escaped += '\\';
      escaped += kHex[static_cast<unsigned char>(c) >> 4];
      escaped += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      escaped += c;
    }
  }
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
    if (!result.last || *result.last < result.first) return std::nullopt;
  }
  return result;
}

std::string dns_domain(std::string_view naming_context) {
  std::string domain;
  while (!naming_context.empty()) {
    const size_t comma = naming_context.find(',');
    std::string_view part = naming_context.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (starts_with_case(part, "DC=")) {
      if (!domain.empty()) domain += '.';
      domain += part.substr(3);
    }
    if (comma == std::string_view::npos) break;
    naming_context.remove_prefix(comma + 1);
  }
  return domain;
}

bool is_global_group_type(std::string_view group_type) {
  return group_type == "-2147483646" || group_type == "-2147483640";
}

}  // namespace quillmot
