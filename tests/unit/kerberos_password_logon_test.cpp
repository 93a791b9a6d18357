#include "platform/ldap/kerberos_password_logon.h"

#include <gtest/gtest.h>

namespace quillmot {
namespace {

TEST(KerberosPasswordLogon, PrincipalsRealmsAndHostsFromWhatUsersAndServersGive) {
  struct Principal {
    const char* user;
    const char* principal;  // empty: none
  } principals[] = {
      {"Administrator", "Administrator@QUILL.TEST"},
      {"QUILL\\Administrator", "Administrator@QUILL.TEST"},
      {"OTHER\\alice", "alice@QUILL.TEST"},
      {"alice@quill.test", "alice@QUILL.TEST"},
      {"alice@Corp.Example", "alice@CORP.EXAMPLE"},
      {"J\xc3\xb6rg M\xc3\xbcller", "J\xc3\xb6rg M\xc3\xbcller@QUILL.TEST"},
      {"", ""},
      {"QUILL\\", ""},
      {"@QUILL.TEST", ""},
      {"alice@", ""},
      {"alice@bad realm", ""},
      {"a/b", ""},
      {"a\nb", ""},
  };
  for (const Principal& p : principals)
    EXPECT_EQ(kerberos_principal(p.user, "QUILL.TEST"), p.principal) << p.user;

  struct Text {
    const char* given;
    const char* realm;         // realm_of_domain
    const char* service_host;  // service_host_name
  } texts[] = {
      {"quill.test", "QUILL.TEST", "quill.test"},
      {"DC1.Corp.Example", "DC1.CORP.EXAMPLE", "dc1.corp.example"},
      {"", "", ""},
      {".quill.test", "", ""},
      {"quill.test.", "", "quill.test."},
      {"-dc.quill.test", "-DC.QUILL.TEST", ""},
      {"dc quill", "", ""},
      {"dc\n[realms]", "", ""},
      {"dc}", "", ""},
      {"dc_1.quill.test", "DC_1.QUILL.TEST", ""},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(realm_of_domain(t.given), t.realm) << t.given;
    EXPECT_EQ(service_host_name(t.given), t.service_host) << t.given;
  }
}

TEST(KerberosPasswordLogon, TheConfigurationNamesTheDcAsItsRealmsKdcAndNothingElse) {
  EXPECT_EQ(kerberos_config_text({"QUILL.TEST", "127.0.0.1", "dc.quill.test"}),
            "[libdefaults]\n"
            " udp_preference_limit = 1\n"
            " dns_canonicalize_hostname = false\n"
            " rdns = false\n"
            "[realms]\n"
            " QUILL.TEST = {\n"
            "  kdc = 127.0.0.1:88\n"
            "  primary_kdc = 127.0.0.1:88\n"
            "  master_kdc = 127.0.0.1:88\n"
            " }\n"
            "[domain_realm]\n"
            " dc.quill.test = QUILL.TEST\n");
  const std::string v6 = kerberos_config_text({"QUILL.TEST", "fe80::1%eth0", "dc.quill.test"});
  EXPECT_NE(v6.find("  kdc = [fe80::1%eth0]:88\n"), std::string::npos) << v6;
  // An address as typed, a name as a server gave it: nothing in them may end a line or a section.
  for (const KerberosPlace& hostile : std::vector<KerberosPlace>{
           {"QUILL.TEST", "dc}", "dc.quill.test"},
           {"QUILL.TEST", "dc=x", "dc.quill.test"},
           {"QUILL.TEST", "dc\"", "dc.quill.test"},
           {"QUILL.TEST = {", "dc", "dc.quill.test"},
           {"QUILL.TEST", "dc", "dc.quill.test\n[realms]"},
           {"", "dc", "dc.quill.test"},
           {"QUILL.TEST", "", "dc.quill.test"},
           {"QUILL.TEST", "dc", ""},
       })
    EXPECT_EQ(kerberos_config_text(hostile), "")
        << hostile.kdc << " " << hostile.realm << " " << hostile.service_host;
}

}  // namespace
}  // namespace quillmot
