/*
 * Tests the pure helpers behind a Kerberos password logon. They turn a user's text into a
 * principal, a domain into a realm and a service host, write the configuration that points one
 * realm at one KDC, and read an NT status from a KDC error's e-data to word the failure. All take
 * text typed by a user or sent by a server, so most cases are malformed and expect empty text or
 * no status.
 */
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

  // realm_of_domain uppercases and service_host_name lowercases, but they part at the edges: a
  // trailing dot is kept only as a host, a leading hyphen or an underscore only in a realm.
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

// Port 88 is appended for kdc, primary_kdc and master_kdc alike, and the host maps back to the
// realm under [domain_realm].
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
  // The IPv6 address is bracketed, zone and all, so its colons stay apart from the port.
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

// Two hex digits make one byte; a last odd digit is dropped.
std::string bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The e-data of KDC errors, as the test DC sent them, and as no KDC should.
TEST(KerberosPasswordLogon, TheKdcsNtStatusIsReadFromItsErrorAndNothingElse) {
  // ETYPE-INFO2, then PW-SALT holding STATUS_ACCOUNT_DISABLED: a disabled account.
  const std::string disabled =
      "30493030a103020113a229042730253023a003020112a1141b125155494c4c2e544553544f66662044757479"
      "a2060404000010003015a103020103a20e040c720000c00000000001000000";
  // ETYPE-INFO2 alone: a refused password.
  const std::string refused =
      "30323030a103020113a229042730253023a003020112a1141b125155494c4c2e544553544f66662044757479"
      "a206040400001000";
  // A status comes back only when the e-data parses whole: the cut-short case drops the last eight
  // hex digits, four bytes, of the disabled reply, and a length past the end must fail rather than
  // read beyond the data.
  struct Case {
    const char* what;
    std::string e_data;
    std::optional<uint32_t> status;
  } cases[] = {
      {"a disabled account", bytes(disabled), 0xc0000072},
      {"a refused password", bytes(refused), std::nullopt},
      {"nothing", "", std::nullopt},
      {"locked out, the entry alone", bytes("30173015a103020103a20e040c340200c00000000001000000"),
       0xc0000234},
      {"a long-form length", bytes("3081173015a103020103a20e040c930100c00000000001000000"),
       0xc0000193},
      {"cut short", bytes(disabled.substr(0, disabled.size() - 8)), std::nullopt},
      {"a salt of another length", bytes("30163014a103020103a20d040b720000c000000000010000"),
       std::nullopt},
      {"another type", bytes("30173015a103020113a20e040c720000c00000000001000000"), std::nullopt},
      {"a length past the end", bytes("3084ffffffff3015"), std::nullopt},
      {"no sequence", bytes("0404720000c0"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kdc_error_status(c.e_data), c.status) << c.what;

  // Each known status picks its own NetStatus and wording; none, or one outside the table, falls
  // back to 1331 and the generic refusal.
  struct Line {
    std::optional<uint32_t> status;
    NetStatus net_status;
    const char* text;
  } lines[] = {
      {0xc0000072, 1331, "the account a@R is disabled (K)"},
      {0xc0000234, 1909, "the account a@R is locked out (K)"},
      {0xc0000193, 1793, "the account a@R has expired (K)"},
      {0xc000006f, 1328, "the account a@R may not log on at this time of day (K)"},
      {0xc0000070, 1329, "the account a@R may not log on from this computer (K)"},
      {0xc0000071, 1330, "the account a@R's password has expired (K)"},
      {0xc0000224, 1907, "the account a@R's password must be changed before it logs on (K)"},
      {std::nullopt, 1331,
       "the KDC refuses the account a@R: it is disabled, locked out or expired (K)"},
      {0xc0000001, 1331,
       "the KDC refuses the account a@R: it is disabled, locked out or expired (K)"},
  };
  for (const Line& l : lines) {
    // The principal is named in the text, and the last argument is appended in parentheses.
    const LdapFailure failure = revoked_account_failure(l.status, "a@R", "K");
    EXPECT_EQ(failure.status, l.net_status) << l.text;
    EXPECT_EQ(failure.text, l.text);
  }
}

}  // namespace
}  // namespace quillmot
