#include <gtest/gtest.h>

#include "platform/ldap/ldap_address.h"
#include "platform/ldap/ldap_values.h"

namespace quillmot {
namespace {

TEST(LdapAddress, Table) {
  struct Case {
    const char* name;
    const char* url;  // null: refused, with `problem`
    const char* problem;
  } cases[] = {
      {"ldap://dc", "ldap://dc", ""},
      {"LDAPS://DC.quill.test:3269/", "ldaps://DC.quill.test:3269", ""},
      {"ldap://127.0.0.1:389", "ldap://127.0.0.1:389", ""},
      {"ldap://[::1]:636", "ldap://[::1]:636", ""},
      {"ldaps://[fe80::1]", "ldaps://[fe80::1]", ""},
      {"ldap://", nullptr, "no host after ldap://"},
      {"ldaps://:636", nullptr, "no host after ldaps://"},
      {"ldap://dc:0", nullptr, "the port in ldap://host[:port] is a number from 1 to 65535"},
      {"ldap://dc:65536", nullptr, "the port in ldap://host[:port] is a number from 1 to 65535"},
      {"ldap://dc:", nullptr, "the port in ldap://host[:port] is a number from 1 to 65535"},
      {"ldap://dc:+1", nullptr, "the port in ldap://host[:port] is a number from 1 to 65535"},
      {"ldap://dc/dc=x??sub", nullptr, "only a port may follow the host in ldap://host[:port]"},
      {"ldap://user@dc", nullptr, "a user cannot be named in ldap://host[:port]: give it in USER (USER=user)"},
      {"LDAPS://QUILL\\admin@dc:636", nullptr,
       "a user cannot be named in ldaps://host[:port]: give it in USER (USER=QUILL\\admin)"},
      {"ldap://d c", nullptr, "only a port may follow the host in ldap://host[:port]"},
      {"ldap://[::1", nullptr, "an IPv6 address in ldap:// needs its closing ]"},
      {"ldap://[::1]x", nullptr, "only a port may follow the host in ldap://host[:port]"},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto address = parse_ldap_address(c.name, &problem);
    EXPECT_EQ(address ? address->url : "", c.url ? c.url : "") << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
  EXPECT_TRUE(parse_ldap_address("ldaps://dc", nullptr)->tls);
  EXPECT_FALSE(parse_ldap_address("ldap://dc", nullptr)->tls);
}

TEST(LdapValues, Table) {
  // S-1-5-21-1-2-3-1105, and a SID whose last sub-authority has its top bit set.
  EXPECT_EQ(relative_id(std::string("\x01\x05\0\0\0\0\0\x05\x15\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0"
                                    "\x51\x04\0\0",
                                    28)),
            1105u);
  EXPECT_EQ(relative_id(std::string("\x01\x01\0\0\0\0\0\x05\xff\xff\xff\xfe", 12)), 0xfeffffffu);
  EXPECT_EQ(relative_id(std::string("\x01\x02\0\0\0\0\0\x05\x15\0\0\0", 12)), std::nullopt);
  EXPECT_EQ(relative_id(std::string("\x02\x01\0\0\0\0\0\x05\x15\0\0\0", 12)), std::nullopt);
  EXPECT_EQ(relative_id(""), std::nullopt);

  EXPECT_EQ(filter_value("R&D 'core' team"), "R&D 'core' team");
  EXPECT_EQ(filter_value(std::string("a*(b)\\c\0d", 9)), "a\\2a\\28b\\29\\5cc\\00d");

  struct Range {
    const char* attribute;
    bool ranged;
    uint32_t first;
    std::optional<uint32_t> last;
  } ranges[] = {
      {"member;range=0-1499", true, 0, 1499},
      {"Member;Range=1500-*", true, 1500, std::nullopt},
      {"member;range=0-*", true, 0, std::nullopt},
      {"member", false, 0, std::nullopt},
      {"member;range=5-4", false, 0, std::nullopt},
      {"member;range=x-4", false, 0, std::nullopt},
      {"memberOf;range=0-1", false, 0, std::nullopt},
  };
  for (const Range& r : ranges) {
    const auto range = member_range(r.attribute);
    EXPECT_EQ(range.has_value(), r.ranged) << r.attribute;
    EXPECT_EQ(range ? range->first : 0, r.first) << r.attribute;
    EXPECT_EQ(range ? range->last : std::nullopt, r.last) << r.attribute;
  }

  EXPECT_EQ(dns_domain("DC=quill,DC=test"), "quill.test");
  EXPECT_EQ(dns_domain("OU=x,dc=corp, DC=example,DC=com"), "corp.example.com");
  EXPECT_TRUE(is_global_group_type("-2147483646"));
  EXPECT_TRUE(is_global_group_type("-2147483640"));
  EXPECT_FALSE(is_global_group_type("-2147483643"));  // builtin
  EXPECT_FALSE(is_global_group_type("2"));            // a global distribution group
}

}  // namespace
}  // namespace quillmot
