/*
 * Table tests for the LDAP helpers. parse_ldap_address turns an -S value into a normalized URL or
 * a one-line refusal. The SID helpers read binary security identifiers into relative ids and S-
 * text. The remaining helpers cover filter escaping, ranged member attributes, DN-to-DNS
 * conversion, group-type checks and spotting a source position in server text. filter_value and
 * dns_domain go through a loaded libldap, so the second test needs open_ldap_library to succeed
 * before it reaches them; the other helpers work on values alone.
 */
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
      {"LDAPS://DC.quill.test:6360/", "ldaps://DC.quill.test:6360", ""},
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
      {"ldap://dc:3268", nullptr,
       "port 3268 is a Global Catalog port: name the domain controller's LDAP port, 389 or 636"},
      {"ldaps://dc:3269", nullptr,
       "port 3269 is a Global Catalog port: name the domain controller's LDAP port, 389 or 636"},
      {"ldap://user@dc", nullptr,
       "a user cannot be named in ldap://host[:port]: give it in USER (USER=user)"},
      {"LDAPS://QUILL\\admin@dc:636", nullptr,
       "a user cannot be named in ldaps://host[:port]: give it in USER (USER=QUILL\\admin)"},
      {"ldap://d c", nullptr, "only a port may follow the host in ldap://host[:port]"},
      {"ldap://[::1", nullptr, "an IPv6 address in ldap:// needs its closing ]"},
      {"ldap://[::1]x", nullptr, "only a port may follow the host in ldap://host[:port]"},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto address = parse_ldap_address(c.name, &problem);
    // A refused row has no address, and both sides fall back to the empty string, so one
    // comparison covers accepted and refused rows alike.
    EXPECT_EQ(address ? address->url : "", c.url ? c.url : "") << c.name;
    EXPECT_EQ(problem, c.problem) << c.name;
  }
  // A null problem pointer is accepted, and tls follows the scheme: true for ldaps, false for
  // ldap.
  EXPECT_TRUE(parse_ldap_address("ldaps://dc", nullptr)->tls);
  EXPECT_FALSE(parse_ldap_address("ldap://dc", nullptr)->tls);
}

TEST(LdapValues, Table) {
  // S-1-5-21-1-2-3-1105, and a SID whose last sub-authority has its top bit set.
  EXPECT_EQ(relative_id(std::string("\x01\x05\0\0\0\0\0\x05\x15\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0"
                                    "\x51\x04\0\0",
                                    28)),
            1105u);
  // relative_id gives the last sub-authority as an unsigned 32-bit value, so a sub-authority with
  // its top bit set stays large rather than turning negative.
  EXPECT_EQ(relative_id(std::string("\x01\x01\0\0\0\0\0\x05\xff\xff\xff\xfe", 12)), 0xfeffffffu);
  // Malformed blobs and the empty string yield nullopt rather than a partial value.
  EXPECT_EQ(relative_id(std::string("\x01\x02\0\0\0\0\0\x05\x15\0\0\0", 12)), std::nullopt);
  EXPECT_EQ(relative_id(std::string("\x02\x01\0\0\0\0\0\x05\x15\0\0\0", 12)), std::nullopt);
  EXPECT_EQ(relative_id(""), std::nullopt);

  std::string text;
  // sid_text writes the S- form into text and returns true. The third case's 4294967295 is the
  // largest 32-bit sub-authority, printed unsigned.
  EXPECT_TRUE(sid_text(std::string("\x01\x05\0\0\0\0\0\x05\x15\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0"
                                   "\x51\x04\0\0",
                                   28),
                       &text));
  EXPECT_EQ(text, "S-1-5-21-1-2-3-1105");
  EXPECT_TRUE(sid_text(std::string("\x01\x02\0\0\0\0\0\x05\x20\0\0\0\x20\x02\0\0", 16), &text));
  EXPECT_EQ(text, "S-1-5-32-544");
  EXPECT_TRUE(sid_text(std::string("\x01\x01\0\0\0\0\0\x05\xff\xff\xff\xff", 12), &text));
  EXPECT_EQ(text, "S-1-5-4294967295");
  // On failure sid_text returns false, and text is not checked afterwards.
  EXPECT_FALSE(sid_text(std::string("\x01\x02\0\0\0\0\0\x05\x15\0\0\0", 12), &text));
  EXPECT_FALSE(sid_text("", &text));
  const std::string domain("\x01\x04\0\0\0\0\0\x05\x15\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 24);
  EXPECT_TRUE(is_domain_sid(domain));
  // The account SID is built from domain by rewriting its second byte and appending four bytes,
  // which gives the same 28 bytes as the SID above. domain_relative_id returns that SID's last
  // sub-authority, 1105, because the rest of it matches domain.
  EXPECT_EQ(
      domain_relative_id(
          domain.substr(0, 1) + "\x05" + domain.substr(2) + std::string("\x51\x04\0\0", 4), domain),
      1105u);
  // A SID equal to the domain itself has no relative id to give.
  EXPECT_EQ(domain_relative_id(domain, domain), std::nullopt);
  EXPECT_EQ(domain_relative_id(
                std::string("\x01\x05\0\0\0\0\0\x05\x15\0\0\0\x09\0\0\0\x02\0\0\0\x03\0\0\0"
                            "\x51\x04\0\0",
                            28),
                domain),
            std::nullopt);  // another domain's
  // is_domain_sid is false for the SID that sid_text printed as S-1-5-32-544.
  EXPECT_FALSE(is_domain_sid(std::string("\x01\x02\0\0\0\0\0\x05\x20\0\0\0\x20\x02\0\0", 16)));

  // libldap's own escaping and DN parsing.
  std::string why;
  std::unique_ptr<LdapLibrary> library = open_ldap_library(&why);
  // ASSERT stops the test here when the library can't be loaded, because every later call
  // dereferences it; why carries the reason into the failure message.
  ASSERT_NE(library, nullptr) << why;
  EXPECT_EQ(filter_value(*library, "R&D 'core' team"), "R&D 'core' team");
  // The explicit length keeps the embedded NUL. Each of *, (, ), backslash and NUL becomes a
  // backslash and two uppercase hex digits, while &, spaces and quotes pass through unchanged, as
  // the line above shows.
  EXPECT_EQ(filter_value(*library, std::string("a*(b)\\c\0d", 9)), "a\\2A\\28b\\29\\5Cc\\00d");

  struct Range {
    const char* attribute;
    bool ranged;
    uint64_t first;
    std::optional<uint64_t> last;
  } ranges[] = {
      {"member;range=0-4294967295", true, 0, 4294967295u},
      {"member;range=4294967296-18446744073709551615", true, 4294967296u, UINT64_MAX},
      {"member;range=0-18446744073709551616", false, 0, std::nullopt},
      {"member;range=-1-5", false, 0, std::nullopt},
      {"member;range=0-1499", true, 0, 1499},
      {"Member;Range=1500-*", true, 1500, std::nullopt},
      {"member;range=0-*", true, 0, std::nullopt},
      {"member", false, 0, std::nullopt},
      {"member;range=5-4", false, 0, std::nullopt},
      {"member;range=x-4", false, 0, std::nullopt},
      {"memberOf;range=0-1", false, 0, std::nullopt},
  };
  // The rows check both 64-bit bounds and refuse one past UINT64_MAX. Negative or non-numeric
  // starts are refused, and so is a first above last. Attribute and option names match
  // case-insensitively, * leaves last empty, and memberOf takes no range.
  for (const Range& r : ranges) {
    const auto range = member_range(r.attribute);
    EXPECT_EQ(range.has_value(), r.ranged) << r.attribute;
    // An absent range reads as first 0 and last nullopt, which is how refused rows are written.
    EXPECT_EQ(range ? range->first : 0, r.first) << r.attribute;
    EXPECT_EQ(range ? range->last : std::nullopt, r.last) << r.attribute;
  }

  EXPECT_EQ(dns_domain(*library, "DC=quill,DC=test"), "quill.test");
  // Only the DC components are kept, in order. Their names match case-insensitively and a space
  // after a comma is tolerated, so OU=x is dropped.
  EXPECT_EQ(dns_domain(*library, "OU=x,dc=corp, DC=example,DC=com"), "corp.example.com");
  // The DN parser decodes the escaped comma \2c, so the comma lands inside the label instead of
  // splitting it.
  EXPECT_EQ(dns_domain(*library, "DC=a\\2cb,DC=test"), "a,b.test");
  // Text that isn't a DN gives an empty domain rather than an error.
  EXPECT_EQ(dns_domain(*library, "not a DN"), "");
  EXPECT_TRUE(is_global_group_type(0x80000002u));
  EXPECT_TRUE(is_global_group_type(0x80000008u));
  EXPECT_FALSE(is_global_group_type(0x80000004u));  // domain-local
  EXPECT_FALSE(is_global_group_type(0x00000002u));  // a global distribution group
  // True for a path:number: prefix; false for a hex code, or for .c: with no number after it.
  EXPECT_TRUE(names_source_position("../../source4/dsdb/samdb/ldb_modules/acl_read.c:967: no"));
  EXPECT_FALSE(names_source_position("00002020: Operation unavailable without authentication"));
  EXPECT_FALSE(names_source_position("see rfc.c: later"));
  EXPECT_TRUE(is_security_group_type(0x80000005u));
  EXPECT_FALSE(is_security_group_type(0x00000008u));
  // The string overload reads the signed decimal form of the value. -2147483646 is 0x80000002 as a
  // signed 32-bit integer, and -2147483640 is 0x80000008.
  EXPECT_TRUE(is_global_group_type("-2147483646"));
  EXPECT_TRUE(is_global_group_type("-2147483640"));
  EXPECT_FALSE(is_global_group_type("-2147483643"));  // builtin
  EXPECT_FALSE(is_global_group_type("2"));            // a global distribution group
}

}  // namespace
}  // namespace quillmot
