// A Kerberos logon made from the password, with nothing configured on the machine: a domain
// controller names its host and its domain in its root DSE, and it is its domain's KDC. The
// tickets stay in a credential cache of the process's memory. The program sends the realm's KDC
// messages itself, each wait bounded; the Kerberos library learns the realm's KDC and the DC's
// host in a configuration of the process's own, read before the machine's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ldap/ldap_connection.h"
#include "platform/ldap/ldap_library.h"
#include "platform/logon/logon_credentials.h"

namespace quillmot {

struct KerberosPlace {
  std::string realm;         // QUILL.TEST
  std::string kdc;           // the domain controller's address as typed
  std::string service_host;  // its dnsHostName: the LDAP service is ldap/<that name>
};

// The realm of a DNS domain, in capitals; empty where the domain holds what no realm's name does.
std::string realm_of_domain(std::string_view dns_domain);

// A host name as a server may give it (letters, digits, dots, hyphens), in lower case, as Kerberos
// names a service's host; empty where it is none.
std::string service_host_name(std::string_view dns_host_name);

// The principal USER names: `user` and `DOMAIN\user` are the DC's realm's, `user@realm` names its
// own realm (in capitals, as AD's realms are). Empty where it holds what a principal cannot. Where
// the realm knows no such account, DOMAIN\user is left to NTLM, which reaches a trusted domain's.
std::string kerberos_principal(const std::string& user, const std::string& dc_realm);

// The configuration of the process's own: the realm's KDC at the DC's address over TCP (AD's
// tickets often outgrow a UDP reply), named its primary KDC too (every AD DC is writable; else
// the library asks DNS for one after each reply), and the service host mapped to the realm: no
// DNS is asked. Empty where a part holds what would end a line or a section of the text.
std::string kerberos_config_text(const KerberosPlace& place);

// The NT status a KDC gives with a refusal, as Windows does (and Samba after it): in the error's
// e-data, a PA-PW-SALT entry (type 3) of 12 bytes whose first 4 are the status, little-endian.
// Nothing where the e-data holds none.
std::optional<uint32_t> kdc_error_status(std::string_view e_data);

// What the KDC's refusal of an account means: the status SAMR gives and the words, for `account`;
// `status` is kdc_error_status's, `krb5_words` the library's own.
LdapFailure revoked_account_failure(std::optional<uint32_t> status, const std::string& account,
                                    const std::string& krb5_words);

// The password's tickets, for one bind: made by get(), released with the object.
class KerberosPasswordLogon {
 public:
  enum Outcome {
    kTicket,       // credential() logs on
    kUnavailable,  // Kerberos cannot be had here: another logon may be tried; `why` says why
    kRefused,      // the KDC refused the account or its password: `failure` says so
  };

  // Each wait for the KDC is bounded by `answer_seconds`; each of its answers moves `clock` on.
  KerberosPasswordLogon(GssLibrary& gss, Krb5Library& krb5, int answer_seconds, AnswerClock* clock)
      : gss_(gss), krb5_(krb5), answer_seconds_(answer_seconds), clock_(clock) {}
  ~KerberosPasswordLogon();
  KerberosPasswordLogon(const KerberosPasswordLogon&) = delete;
  KerberosPasswordLogon& operator=(const KerberosPasswordLogon&) = delete;

  Outcome get(const KerberosPlace& place, const LogonCredentials& credentials, std::string* why,
              LdapFailure* failure);
  gss_cred_id_t credential() const { return credential_; }

 private:
  bool install_config(const std::string& text, std::string* why);
  krb5_error_code ask_initial(const LogonCredentials& credentials, const char* service,
                              krb5_creds* initial, std::optional<uint32_t>* nt_status);
  std::string message(krb5_error_code code) const;
  static krb5_error_code KRB5_CALLCONV send_to_kdc(krb5_context context, void* self,
                                                   const krb5_data* realm, const krb5_data* message,
                                                   krb5_data** new_message, krb5_data** reply);

  GssLibrary& gss_;
  Krb5Library& krb5_;
  int answer_seconds_;
  AnswerClock* clock_;
  const KerberosPlace* place_ = nullptr;
  std::string kdc_problem_;  // why the KDC gave no reply, where it gave none
  int config_fd_ = -1;
  std::optional<std::string> previous_config_;
  bool config_installed_ = false;
  krb5_context context_ = nullptr;
  krb5_principal client_ = nullptr;
  krb5_ccache cache_ = nullptr;
  gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
};

}  // namespace quillmot
