#include "platform/ldap/kerberos_password_logon.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/ldap/kdc_exchange.h"
#include "platform/tcp_connect.h"

namespace quillmot {

namespace {

// Where MIT's library reads its configuration when KRB5_CONFIG names none.
constexpr char kMachineConfig[] = "/etc/krb5.conf";
constexpr int kKdcPort = 88;
// The longest wait for the KDC (each of connecting, sending, reading), unless the answer limit is
// shorter: a KDC that a firewall hides leaves the logon to NTLM after it, not after the library's
// own 25 s or the run's answer limit.
constexpr int kKdcSeconds = 10;

bool is_name_character(unsigned char c) {
  return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_';
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string realm_of_domain(std::string_view dns_domain) {
  if (dns_domain.empty() || dns_domain.front() == '.' || dns_domain.back() == '.') return {};
  for (unsigned char c : dns_domain)
    if (!is_name_character(c)) return {};
  return upper(dns_domain);
}

std::string service_host_name(std::string_view dns_host_name) {
  if (dns_host_name.empty() || dns_host_name.front() == '.' || dns_host_name.front() == '-')
    return {};
  std::string host;
  for (unsigned char c : dns_host_name) {
    if (std::isalnum(c) == 0 && c != '.' && c != '-') return {};
    host += static_cast<char>(std::tolower(c));
  }
  return host;
}

std::string kerberos_principal(const std::string& user, const std::string& dc_realm) {
  std::string name = user, realm = dc_realm;
  if (const size_t slash = name.rfind('\\'); slash != std::string::npos) name.erase(0, slash + 1);
  if (const size_t at = name.rfind('@'); at != std::string::npos) {
    realm = realm_of_domain(std::string_view(name).substr(at + 1));
    name.erase(at);
  }
  // A principal's separators and escape have no place in an account's name.
  if (name.empty() || realm.empty() || name.find_first_of("/@\\") != std::string::npos) return {};
  for (unsigned char c : name)
    if (c < ' ' || c == 0x7f) return {};
  return name + "@" + realm;
}

std::string kerberos_config_text(const KerberosPlace& place) {
  // What goes into the text must not end a line or a section of it.
  const auto fit = [](const std::string& text, std::string_view more) {
    if (text.empty()) return false;
    for (unsigned char c : text)
      if (!is_name_character(c) && more.find(static_cast<char>(c)) == std::string_view::npos)
        return false;
    return true;
  };
  if (!fit(place.kdc, ":%") || !fit(place.realm, "") || !fit(place.service_host, "")) return {};
  const std::string kdc = host_and_port(place.kdc, kKdcPort);
  return "[libdefaults]\n"
         " udp_preference_limit = 1\n"
         " dns_canonicalize_hostname = false\n"
         " rdns = false\n"
         "[realms]\n " +
         place.realm + " = {\n  kdc = " + kdc + "\n  primary_kdc = " + kdc +
         "\n  master_kdc = " + kdc + "\n }\n" + "[domain_realm]\n " + place.service_host + " = " +
         place.realm + "\n";
}

namespace {

// One DER element at a time: its tag and its contents.
struct DerReader {
  std::string_view rest;
  bool next(unsigned char* tag, std::string_view* contents) {
    if (rest.size() < 2) return false;
    *tag = static_cast<unsigned char>(rest[0]);
    size_t length = static_cast<unsigned char>(rest[1]), at = 2;
    if (length & 0x80) {
      const size_t bytes = length & 0x7f;
      if (bytes == 0 || bytes > 4 || rest.size() < 2 + bytes) return false;
      length = 0;
      for (size_t i = 0; i < bytes; ++i)
        length = length << 8 | static_cast<unsigned char>(rest[2 + i]);
      at += bytes;
    }
    if (rest.size() - at < length) return false;
    *contents = rest.substr(at, length);
    rest.remove_prefix(at + length);
    return true;
  }
};

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kOctets = 0x04;
constexpr unsigned char kField1 = 0xa1, kField2 = 0xa2;
constexpr long kPwSalt = 3;
constexpr uint32_t kPasswordExpired = 0xc0000071;

// What the KDC says of the account or its password, as against of the service or itself.
bool refuses_account(krb5_error_code code) {
  return code == KRB5KDC_ERR_PREAUTH_FAILED || code == KRB5KRB_AP_ERR_BAD_INTEGRITY ||
         code == KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN || code == KRB5KDC_ERR_CLIENT_REVOKED ||
         code == KRB5KDC_ERR_KEY_EXP;
}

}  // namespace

std::optional<uint32_t> kdc_error_status(std::string_view e_data) {
  // METHOD-DATA ::= SEQUENCE OF PA-DATA; PA-DATA ::= SEQUENCE { [1] INTEGER, [2] OCTET STRING }
  DerReader outer{e_data};
  unsigned char tag = 0;
  std::string_view entries;
  if (!outer.next(&tag, &entries) || tag != kSequence) return std::nullopt;
  DerReader list{entries};
  for (std::string_view entry; list.next(&tag, &entry);) {
    if (tag != kSequence) return std::nullopt;
    DerReader fields{entry};
    std::string_view field, inner;
    long type = -1;
    std::string_view value;
    while (fields.next(&tag, &field)) {
      DerReader wrapped{field};
      unsigned char inner_tag = 0;
      if (!wrapped.next(&inner_tag, &inner)) return std::nullopt;
      if (tag == kField1 && inner_tag == kInteger && !inner.empty() && inner.size() <= 4) {
        type = 0;
        for (unsigned char c : inner) type = type << 8 | c;
      } else if (tag == kField2 && inner_tag == kOctets) {
        value = inner;
      }
    }
    if (type == kPwSalt && value.size() == 12) {
      uint32_t status = 0;
      for (int i = 3; i >= 0; --i) status = status << 8 | static_cast<unsigned char>(value[i]);
      return status;
    }
  }
  return std::nullopt;
}

LdapFailure revoked_account_failure(std::optional<uint32_t> status, const std::string& account,
                                    const std::string& krb5_words) {
  struct Meaning {
    uint32_t nt_status;
    NetStatus status;
    const char* words;
  };
  static constexpr Meaning kMeanings[] = {
      {0xc0000072, kNetErrorAccountDisabled, " is disabled"},
      {0xc0000234, kNetErrorAccountLockedOut, " is locked out"},
      {0xc0000193, kNetErrorAccountExpired, " has expired"},
      {0xc000006f, kNetErrorInvalidLogonHours, " may not log on at this time of day"},
      {0xc0000070, kNetErrorInvalidWorkstation, " may not log on from this computer"},
      {0xc0000071, kNetErrorPasswordExpired, "'s password has expired"},
      {0xc0000224, kNetErrorPasswordMustChange, "'s password must be changed before it logs on"},
  };
  for (const Meaning& m : kMeanings)
    if (status == m.nt_status)
      return {m.status, "the account " + account + m.words + " (" + krb5_words + ")"};
  return {kNetErrorAccountDisabled, "the KDC refuses the account " + account +
                                        ": it is disabled, locked out or expired (" + krb5_words +
                                        ")"};
}

KerberosPasswordLogon::~KerberosPasswordLogon() {
  OM_uint32 minor = 0;
  if (credential_ != GSS_C_NO_CREDENTIAL) gss_.release_cred(&minor, &credential_);
  if (cache_ != nullptr) krb5_.cc_destroy(context_, cache_);
  if (client_ != nullptr) krb5_.free_principal(context_, client_);
  if (context_ != nullptr) krb5_.free_context(context_);
  if (config_installed_) {
    if (previous_config_)
      setenv("KRB5_CONFIG", previous_config_->c_str(), 1);
    else
      unsetenv("KRB5_CONFIG");
  }
  if (config_fd_ >= 0) close(config_fd_);
}

// The configuration lives in a file of memory, named through /proc for the library to open: no
// file is written, and none is left whatever way the process ends. The machine's configuration
// (KRB5_CONFIG's, else krb5.conf) is read after it for everything it does not say.
bool KerberosPasswordLogon::install_config(const std::string& text, std::string* why) {
  config_fd_ = memfd_create("quillmot-krb5.conf", MFD_CLOEXEC);
  if (config_fd_ < 0 || write(config_fd_, text.data(), text.size()) != ssize_t(text.size())) {
    *why = "cannot make a Kerberos configuration in memory";
    return false;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(config_fd_);
  if (access(path.c_str(), R_OK) != 0) {
    *why = "cannot name a Kerberos configuration in memory (is /proc mounted?)";
    return false;
  }
  if (const char* previous = std::getenv("KRB5_CONFIG")) previous_config_ = previous;
  const std::string machine = previous_config_ ? *previous_config_ : kMachineConfig;
  setenv("KRB5_CONFIG", (path + ":" + machine).c_str(), 1);
  config_installed_ = true;
  return true;
}

// The realm's KDC is asked by the program itself, at the DC's address, so that each wait is the
// program's to bound; another realm's is left to the library.
krb5_error_code KerberosPasswordLogon::send_to_kdc(krb5_context context, void* self,
                                                   const krb5_data* realm, const krb5_data* message,
                                                   krb5_data**, krb5_data** reply) {
  auto& logon = *static_cast<KerberosPasswordLogon*>(self);
  if (std::string_view(realm->data, realm->length) != logon.place_->realm) return 0;
  std::string answer;
  if (!exchange_with_kdc(logon.place_->kdc, kKdcPort, std::min(kKdcSeconds, logon.answer_seconds_),
                         std::string_view(message->data, message->length), &answer,
                         &logon.kdc_problem_))
    return KRB5_KDC_UNREACH;
  if (logon.clock_ != nullptr) logon.clock_->answered();
  krb5_data got = {KV5M_DATA, static_cast<unsigned int>(answer.size()), answer.data()};
  return logon.krb5_.copy_data(context, &got, reply);
}

// The library's words for `code`; for a KDC that gave no reply, what the exchange with it met.
std::string KerberosPasswordLogon::message(krb5_error_code code) const {
  if (code == KRB5_KDC_UNREACH && !kdc_problem_.empty()) return kdc_problem_;
  const char* text = krb5_.get_error_message(context_, code);
  std::string words = text != nullptr ? text : "Kerberos error " + std::to_string(code);
  if (text != nullptr) krb5_.free_error_message(context_, text);
  return words;
}

// The initial ticket (for `service`, else the ticket-granting ticket), a step at a time so that
// the KDC's error can be read when it refuses the account.
krb5_error_code KerberosPasswordLogon::ask_initial(const LogonCredentials& credentials,
                                                   const char* service, krb5_creds* initial,
                                                   std::optional<uint32_t>* nt_status) {
  krb5_init_creds_context exchange = nullptr;
  krb5_error_code code =
      krb5_.init_creds_init(context_, client_, nullptr, nullptr, 0, nullptr, &exchange);
  if (code == 0)
    code = krb5_.init_creds_set_password(context_, exchange, credentials.password.c_str());
  if (code == 0 && service != nullptr)
    code = krb5_.init_creds_set_service(context_, exchange, service);
  if (code == 0) code = krb5_.init_creds_get(context_, exchange);
  if (code == KRB5KDC_ERR_CLIENT_REVOKED || code == KRB5KDC_ERR_KEY_EXP) {
    krb5_error* error = nullptr;
    if (krb5_.init_creds_get_error(context_, exchange, &error) == 0 && error != nullptr) {
      *nt_status = kdc_error_status(std::string_view(error->e_data.data, error->e_data.length));
      krb5_.free_error(context_, error);
    }
  }
  if (code == 0) code = krb5_.init_creds_get_creds(context_, exchange, initial);
  if (exchange != nullptr) krb5_.init_creds_free(context_, exchange);
  return code;
}

KerberosPasswordLogon::Outcome KerberosPasswordLogon::get(const KerberosPlace& place,
                                                          const LogonCredentials& credentials,
                                                          std::string* why, LdapFailure* failure) {
  const std::string principal = kerberos_principal(credentials.user, place.realm);
  if (principal.empty()) {
    *why = "USER names no Kerberos principal";
    return kUnavailable;
  }
  const std::string config = kerberos_config_text(place);
  if (config.empty()) {
    *why = "the address " + place.kdc + " cannot name a KDC";
    return kUnavailable;
  }
  if (!install_config(config, why)) return kUnavailable;
  if (krb5_error_code code = krb5_.init_context(&context_); code != 0) {
    context_ = nullptr;
    *why = "the Kerberos library cannot start (error " + std::to_string(code) + ")";
    return kUnavailable;
  }
  place_ = &place;
  krb5_.set_kdc_send_hook(context_, &send_to_kdc, this);
  krb5_error_code code = krb5_.parse_name(context_, principal.c_str(), &client_);
  if (code == 0) code = krb5_.cc_new_unique(context_, "MEMORY", nullptr, &cache_);
  if (code != 0) {
    *why = message(code);
    return kUnavailable;
  }
  // The LDAP service's ticket straight from the password, as kinit -S asks it: one exchange with
  // the KDC where a ticket-granting ticket and then the service's take two. A KDC that will not
  // give a service's ticket so is asked for the ticket-granting ticket.
  const std::string service = "ldap/" + place.service_host + "@" + place.realm;
  std::optional<uint32_t> nt_status;
  krb5_creds initial{};
  code = ask_initial(credentials, service.c_str(), &initial, &nt_status);
  const bool direct = code == 0;
  if (code != 0 && code != KRB5_KDC_UNREACH && !refuses_account(code))
    code = ask_initial(credentials, nullptr, &initial, &nt_status);
  // What the KDC says of the account ends the logon: another way would only repeat a refused
  // password (and count once more towards the account's lockout).
  switch (code) {
    case 0:
      break;
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
      *failure = {kNetErrorLogonFailure, message(code)};
      return kRefused;
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
      *failure = {kNetUserNotFound, "the KDC of " + place.realm + " knows no account " + principal +
                                        " (" + message(code) + ")"};
      // DOMAIN\user names a domain that may be another of the forest, which NTLM reaches and
      // this realm's KDC does not; no account means no lockout to count towards.
      if (credentials.user.find('\\') != std::string::npos) {
        *why = failure->text;
        return kUnavailable;
      }
      return kRefused;
    case KRB5KDC_ERR_CLIENT_REVOKED:
      *failure = revoked_account_failure(nt_status, principal, message(code));
      return kRefused;
    case KRB5KDC_ERR_KEY_EXP:
      *failure = revoked_account_failure(nt_status ? nt_status : kPasswordExpired, principal,
                                         message(code));
      return kRefused;
    default:
      *why = message(code);
      return kUnavailable;
  }
  // The cache holds the principal as the KDC named it, which may differ from the one typed in
  // case. The bind finds the service's ticket there and asks the KDC nothing.
  code = krb5_.cc_initialize(context_, cache_, initial.client);
  if (code == 0) code = krb5_.cc_store_cred(context_, cache_, &initial);
  if (code == 0 && !direct) {
    krb5_principal server = nullptr;
    code = krb5_.sname_to_principal(context_, place.service_host.c_str(), "ldap", KRB5_NT_SRV_HST,
                                    &server);
    if (code == 0) {
      krb5_creds wanted{};
      wanted.client = initial.client;
      wanted.server = server;
      krb5_creds* ticket = nullptr;
      code = krb5_.get_credentials(context_, 0, cache_, &wanted, &ticket);
      if (ticket != nullptr) krb5_.free_creds(context_, ticket);
      krb5_.free_principal(context_, server);
    }
  }
  krb5_.free_cred_contents(context_, &initial);
  if (code != 0) {
    *why = "no ticket for " + service + ": " + message(code);
    return kUnavailable;
  }
  OM_uint32 minor = 0;
  if (gss_.krb5_import_cred(&minor, cache_, nullptr, nullptr, &credential_) != GSS_S_COMPLETE) {
    credential_ = GSS_C_NO_CREDENTIAL;
    *why = "GSS-API cannot take the Kerberos tickets";
    return kUnavailable;
  }
  return kTicket;
}

}  // namespace quillmot
