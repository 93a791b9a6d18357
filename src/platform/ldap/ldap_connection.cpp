#include "platform/ldap/ldap_connection.h"

#include <fcntl.h>
#include <sasl/sasl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ldap/kerberos_password_logon.h"
#include "platform/ldap/ldap_values.h"
#include "platform/tcp_connect.h"

namespace quillmot {

namespace {

constexpr char kActiveDirectoryCapability[] = "1.2.840.113556.1.4.800";
constexpr char kSaslPackage[] = "libsasl2-modules-gssapi-mit";
constexpr char kNtlmPackage[] = "gss-ntlmssp";
// A name as a user's (GSS_C_NT_USER_NAME), SPNEGO's mechanism and NTLM's (gss-ntlmssp's).
gss_OID_desc kUserNameType = {10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01")};
gss_OID_desc kSpnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kNtlmMechanism = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
// How long a connection may take, unless the answer limit is shorter. Every wait after it (TLS,
// the logon, each page or range) is the program's answer watch's to bound: the socket is
// blocking, so that a stalled server leaves the process waiting in the kernel, without spinning.
constexpr int kConnectSeconds = 10;
// libldap's trace level, as ldapsearch -d 1 sets it.
constexpr int kTraceLevel = 1;

std::string* library_log = nullptr;
void keep_log_line(const char* line) {
  if (library_log != nullptr) library_log->append(line);
}

// libldap's own log while connecting and logging on: it says why TLS failed, where the error it
// returns says only "Can't contact LDAP server".
class LibraryLog {
 public:
  explicit LibraryLog(LdapLibrary& library) : library_(library) {
    library_log = &text_;
    library_.set_ber_option(nullptr, LBER_OPT_LOG_PRINT_FN,
                            reinterpret_cast<const void*>(&keep_log_line));
    library_.set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &kTraceLevel);
  }
  ~LibraryLog() {
    const int off = 0;
    library_.set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &off);
    library_log = nullptr;
  }
  const std::string& text() const { return text_; }
  // The line holding `words`, without "TLS: " and its end; empty when there is none.
  std::string line_with(std::string_view words) const {
    const size_t at = text_.find(words);
    if (at == std::string::npos) return std::string();
    size_t start = text_.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = text_.find('\n', at);
    std::string line = text_.substr(start, end == std::string::npos ? end : end - start);
    if (line.starts_with("TLS: ")) line.erase(0, 5);
    while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
    return line;
  }

 private:
  LdapLibrary& library_;
  std::string text_;
};

std::string diagnostic_message(LdapLibrary& library, LDAP* ld) {
  char* message = nullptr;
  library.get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message);
  std::string text = message != nullptr ? message : "";
  if (message != nullptr) library.memfree(message);
  return text;
}

// Why TLS failed, from libldap's log: the certificate, the CA file.
std::string connect_reason(const LibraryLog& log, const LdapAddress& address) {
  if (std::string line = log.line_with("does not match"); !line.empty())
    return "the server's certificate is not for " + address.host + " (" + line + ")";
  if (!log.line_with("peer cert untrusted").empty() ||
      !log.line_with("certificate verify failed").empty())
    return "the server's certificate is not signed by an authority this machine trusts "
           "(LDAPTLS_CACERT names a file of the domain's CA certificates)";
  if (std::string line = log.line_with("could not"); line.starts_with("could not"))
    return "TLS cannot start: " + line;
  return std::string();
}

struct SaslState {
  LdapLibrary* library;
  gss_cred_id_t credential;
};

// Cyrus SASL's questions: each takes its default. The password's credential goes to the SASL
// context here, the first moment it exists, before its GSS-API context is made.
int answer_sasl(LDAP* ld, unsigned /*flags*/, void* defaults, void* questions) {
  auto* state = static_cast<SaslState*>(defaults);
  if (state->credential != GSS_C_NO_CREDENTIAL)
    state->library->set_option(ld, LDAP_OPT_X_SASL_GSS_CREDS, state->credential);
  for (auto* q = static_cast<sasl_interact_t*>(questions); q->id != SASL_CB_LIST_END; ++q) {
    q->result = q->defresult != nullptr ? q->defresult : "";
    q->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(q->result)));
  }
  return LDAP_SUCCESS;
}

std::string gss_words(GssLibrary& gss, OM_uint32 major, OM_uint32 minor) {
  std::string words;
  for (auto [code, type] : {std::pair{major, GSS_C_GSS_CODE}, std::pair{minor, GSS_C_MECH_CODE}}) {
    if (code == 0) continue;
    OM_uint32 context = 0, ignored = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    gss.display_status(&ignored, code, type, GSS_C_NO_OID, &context, &text);
    if (text.length != 0)
      words +=
          (words.empty() ? "" : ": ") + std::string(static_cast<char*>(text.value), text.length);
    gss.release_buffer(&ignored, &text);
  }
  return words;
}

bool has_ntlm(GssLibrary& gss) {
  OM_uint32 minor = 0;
  gss_OID_set mechanisms = GSS_C_NO_OID_SET;
  if (gss.indicate_mechs(&minor, &mechanisms) != GSS_S_COMPLETE) return false;
  bool found = false;
  for (size_t i = 0; i < mechanisms->count; ++i)
    found |= mechanisms->elements[i].length == kNtlmMechanism.length &&
             std::memcmp(mechanisms->elements[i].elements, kNtlmMechanism.elements,
                         kNtlmMechanism.length) == 0;
  gss.release_oid_set(&minor, &mechanisms);
  return found;
}

// A GSS-API credential for SPNEGO, made from the password. SPNEGO then speaks NTLM (where Kerberos
// cannot get a ticket with it), which needs neither DNS nor krb5.conf and works with the server
// named by its address. Acquired for NTLM alone, the credential fails in SPNEGO ("Feature not
// available").
bool password_credential(GssLibrary& gss, const LogonCredentials& credentials,
                         gss_cred_id_t* credential, LdapFailure* failure) {
  OM_uint32 minor = 0;
  if (!has_ntlm(gss)) {
    *failure = {
        kNetErrorCannotComplete,
        std::string("NTLM is not installed on this machine (package ") + kNtlmPackage + ")"};
    return false;
  }
  gss_buffer_desc user = {credentials.user.size(), const_cast<char*>(credentials.user.data())};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss.import_name(&minor, &user, &kUserNameType, &name);
  if (major == GSS_S_COMPLETE) {
    gss_buffer_desc password = {credentials.password.size(),
                                const_cast<char*>(credentials.password.data())};
    gss_OID_set_desc mechanisms = {1, &kSpnegoMechanism};
    major = gss.acquire_cred_with_password(&minor, name, &password, GSS_C_INDEFINITE, &mechanisms,
                                           GSS_C_INITIATE, credential, nullptr, nullptr);
    gss.release_name(&minor, &name);
  }
  if (major == GSS_S_COMPLETE) return true;
  failure->status = kNetErrorCannotComplete;
  failure->text = "cannot use the password: " + gss_words(gss, major, minor);
  return false;
}

LdapFailure bind_failure(LdapLibrary& library, LDAP* ld, int code, const char* mechanism,
                         const std::string& host) {
  // The failure's text holds the server's or SASL's diagnostic message.
  LdapFailure failure = search_failure(library, ld, code);
  const std::string diagnostic = failure.text;
  if (code == LDAP_NOT_SUPPORTED ||
      diagnostic.find("no mechanism available") != std::string::npos) {
    failure.text = std::string("the SASL mechanism ") + mechanism +
                   " is not installed on this machine (package " + kSaslPackage + ")";
    return failure;
  }
  // GSS-API's own words, deep in SASL's, in plain ones first.
  static constexpr std::pair<const char*, const char*> kGssWords[] = {
      {"Ticket expired", "the Kerberos ticket has expired (kinit again)"},
      {"No Kerberos credentials", "there is no Kerberos ticket (kinit first)"},
      {"not found in Kerberos database",
       "the KDC knows no service ldap/<host> (name the domain controller by its host name)"},
      {"Clock skew too great", "this machine's clock and the KDC's differ too much"},
      // MIT Kerberos 1.21 to 1.22.1's SPNEGO (Debian 13) looks for the server's last token under
      // the wrong tag, so gss-ntlmssp refuses the logon it has just made, whatever the DC.
      {"Invalid token was supplied",
       "this machine's Kerberos library (MIT 1.21 to 1.22.1) cannot finish an NTLM logon to any "
       "DC; use a Kerberos realm the DC serves, kinit, or ldaps://"},
  };
  for (auto [words, plain] : kGssWords)
    if (diagnostic.find(words) != std::string::npos) {
      std::string text = plain;
      if (const size_t at = text.find("<host>"); at != std::string::npos) text.replace(at, 6, host);
      failure.text = text + ": " + failure.text;
    }
  return failure;
}

// A SASL bind with GSS-API: sealed on ldap://; inside TLS, where AD refuses a SASL security layer,
// bound to the TLS channel instead, so that a DC that enforces channel binding accepts it.
bool sasl_bind(LdapLibrary& library, const LdapAddress& address, const char* mechanism,
               gss_cred_id_t credential, LDAP* ld, LdapFailure* failure) {
  SaslState state = {&library, credential};
  library.set_option(ld, LDAP_OPT_X_SASL_SECPROPS, address.tls ? "maxssf=0" : "minssf=56");
  if (address.tls) {
    static const int kEndPoint = LDAP_OPT_X_SASL_CBINDING_TLS_ENDPOINT;
    library.set_option(ld, LDAP_OPT_X_SASL_CBINDING, &kEndPoint);
  }
  const int code = library.sasl_interactive_bind_s(ld, nullptr, mechanism, nullptr, nullptr,
                                                   LDAP_SASL_QUIET, answer_sasl, &state);
  if (code == LDAP_SUCCESS) return true;
  *failure = bind_failure(library, ld, code, mechanism, address.host);
  // Samba (4.17) wants a security layer even inside TLS, where Windows refuses one.
  if (address.tls && code == LDAP_STRONG_AUTH_REQUIRED)
    failure->text =
        "the server wants SASL signing inside TLS, which Windows DCs refuse: name it "
        "as ldap://" +
        address.host + " for a sealed session: " + failure->text;
  return false;
}

// The logon itself, by the credentials' kind and the address's protocol.
bool log_on(LdapLibrary& library, const LdapAddress& address, const LogonCredentials& credentials,
            const std::string& naming_context, LDAP* ld, LdapFailure* failure) {
  if (credentials.kind == LogonCredentials::kAnonymous) return true;
  if (credentials.kind == LogonCredentials::kGiven && address.tls) {
    // A simple bind, inside TLS only. A bare account name is the domain's: AD takes
    // user@dns.domain for any account.
    // An empty password is LDAP's unauthenticated bind, which a server answers as anonymous.
    if (credentials.password.empty()) {
      *failure = {kNetErrorCannotComplete,
                  "an empty password in a simple bind would log on anonymously, not as the "
                  "account"};
      return false;
    }
    std::string who = credentials.user;
    if (who.find_first_of("\\@=") == std::string::npos)
      who += "@" + dns_domain(library, naming_context);
    berval password = {credentials.password.size(), const_cast<char*>(credentials.password.data())};
    const int code = library.sasl_bind_s(ld, who.c_str(), LDAP_SASL_SIMPLE, &password, nullptr,
                                         nullptr, nullptr);
    if (code == LDAP_SUCCESS) return true;
    *failure = search_failure(library, ld, code);
    return false;
  }
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  std::unique_ptr<GssLibrary> gss;
  const char* mechanism = "GSSAPI";
  if (credentials.kind == LogonCredentials::kGiven) {
    mechanism = "GSS-SPNEGO";
    std::string why;
    gss = open_gss_library(&why);
    if (gss == nullptr) {
      *failure = {kNetErrorCannotComplete, why};
      return false;
    }
    if (!password_credential(*gss, credentials, &credential, failure)) return false;
  }
  const bool bound = sasl_bind(library, address, mechanism, credential, ld, failure);
  if (credential != GSS_C_NO_CREDENTIAL) {
    OM_uint32 minor = 0;
    gss->release_cred(&minor, &credential);
  }
  return bound;
}

// What the root DSE says of the server.
struct RootDse {
  std::string naming_context;  // the domain's
  std::string dns_host_name;   // the server's, empty where it names none
};

// The root DSE: the domain's naming context, the server's host name, and whether the server is an
// AD domain controller.
bool read_root(LdapLibrary& library, const LdapAddress& address, LDAP* ld, const LibraryLog& log,
               RootDse* root, LdapFailure* failure) {
  *root = {};
  const char* attributes[] = {"defaultNamingContext", "dnsHostName", "supportedCapabilities",
                              nullptr};
  LDAPMessage* result = nullptr;
  const int code = library.search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)",
                                        const_cast<char**>(attributes), 0, nullptr, nullptr,
                                        nullptr, 0, &result);
  bool active_directory = false;
  if (code == LDAP_SUCCESS) {
    if (LDAPMessage* entry = library.first_entry(ld, result)) {
      const auto first_value = [&](const char* attribute, std::string* text) {
        if (berval** values = library.get_values_len(ld, entry, attribute)) {
          if (values[0] != nullptr) text->assign(values[0]->bv_val, values[0]->bv_len);
          library.value_free_len(values);
        }
      };
      first_value("defaultNamingContext", &root->naming_context);
      first_value("dnsHostName", &root->dns_host_name);
      if (berval** values = library.get_values_len(ld, entry, "supportedCapabilities")) {
        for (berval** v = values; *v != nullptr; ++v)
          active_directory |=
              std::string_view((*v)->bv_val, (*v)->bv_len) == kActiveDirectoryCapability;
        library.value_free_len(values);
      }
    }
  }
  if (result != nullptr) library.msgfree(result);
  if (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_TIMEOUT) {
    *failure = search_failure(library, ld, code);
    if (std::string why = connect_reason(log, address); !why.empty()) failure->text = why;
    return false;
  }
  if (code != LDAP_SUCCESS) {
    *failure = search_failure(library, ld, code);
    return false;
  }
  if (!active_directory && root->naming_context.empty()) {
    *failure = {kNetErrorCannotComplete,
                "the server is not an Active Directory domain controller (its root DSE names "
                "no Active Directory capability)"};
    return false;
  }
  // A domain controller's root DSE always names both; one without the other is an answer that
  // was altered on the way, or a server that only looks like one.
  if (!active_directory || root->naming_context.empty()) {
    *failure = {kNetErrorCannotComplete,
                "the server's root DSE names " +
                    std::string(active_directory ? "no domain" : "no Active Directory capability") +
                    " though it names " + (active_directory ? "one" : "a domain") +
                    ": the answer may have been altered on the way"};
    return false;
  }
  return true;
}

// A socket of the program's own connected to the address, and libldap's handle on it naming the
// server by `url`: SASL names the service by that URL's host (LDAP_OPT_X_SASL_NOCANON), never by
// what DNS says of the address.
bool open_handle(LdapLibrary& library, const LdapAddress& address, const std::string& url,
                 int answer_seconds, LdapConnection* connection, LdapFailure* failure) {
  std::string why;
  const int fd = connect_tcp(address.host, address.port, std::min(kConnectSeconds, answer_seconds),
                             address.url, &why);
  if (fd < 0) {
    *failure = {kNetErrorBadNetPath, why};
    return false;
  }
  connection->socket = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  LDAP*& ld = connection->ld;
  if (library.init_fd(fd, LDAP_PROTO_TCP, url.c_str(), &ld) != LDAP_SUCCESS || ld == nullptr) {
    close(fd);
    *failure = {kNetErrorBadNetPath, "libldap cannot use the address " + url};
    return false;
  }
  const int version = LDAP_VERSION3;
  library.set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  library.set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // Boolean options are on for any pointer but null (LDAP_OPT_ON names a variable of liblber's,
  // which the program does not link).
  static const int kOn = 1;
  library.set_option(ld, LDAP_OPT_X_SASL_NOCANON, &kOn);
  return true;
}

void close_handle(LdapLibrary& library, LdapConnection* connection) {
  if (connection->ld != nullptr) library.unbind_ext_s(connection->ld, nullptr, nullptr);
  connection->ld = nullptr;
  if (connection->socket >= 0) close(connection->socket);
  connection->socket = -1;
}

enum class KerberosStep { kLoggedOn, kFailed, kNotHad };

// A password over ldap:// logs on with Kerberos where it can be had: the DC's KDC gives the
// tickets, and the bind goes on a connection of its own to the same address whose URL names the
// DC by its host name, the name of its LDAP service. kNotHad leaves the first connection to
// another logon, with `why` saying why Kerberos could not be used.
KerberosStep log_on_with_kerberos(LdapLibrary& library, const LdapAddress& address,
                                  const LogonCredentials& credentials, const RootDse& root,
                                  int answer_seconds, AnswerClock* clock,
                                  LdapConnection* connection, std::string* why,
                                  LdapFailure* failure) {
  const std::string host = service_host_name(root.dns_host_name);
  const std::string realm = realm_of_domain(dns_domain(library, root.naming_context));
  if (host.empty() || realm.empty()) {
    *why = "the root DSE names no host name and domain to ask tickets for";
    return KerberosStep::kNotHad;
  }
  std::unique_ptr<GssLibrary> gss = open_gss_library(why);
  std::unique_ptr<Krb5Library> krb5 = gss != nullptr ? open_krb5_library(why) : nullptr;
  if (krb5 == nullptr) return KerberosStep::kNotHad;
  KerberosPasswordLogon kerberos(*gss, *krb5, answer_seconds, clock);
  LdapFailure refused;
  const KerberosPasswordLogon::Outcome outcome =
      kerberos.get({realm, address.host, host}, credentials, why, &refused);
  if (outcome == KerberosPasswordLogon::kUnavailable) return KerberosStep::kNotHad;
  connection->logon += " (Kerberos)";
  if (outcome == KerberosPasswordLogon::kRefused) {
    *failure = refused;
    return KerberosStep::kFailed;
  }
  close_handle(library, connection);
  const std::string url = "ldap://" + host + ":" + std::to_string(address.port);
  if (!open_handle(library, address, url, answer_seconds, connection, failure) ||
      !sasl_bind(library, address, "GSSAPI", kerberos.credential(), connection->ld, failure))
    return KerberosStep::kFailed;
  return KerberosStep::kLoggedOn;
}

}  // namespace

bool still_open(const LdapConnection& connection) {
  if (connection.socket < 0) return false;
  char byte;
  const ssize_t got = recv(connection.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

LdapFailure search_failure(LdapLibrary& library, LDAP* ld, int code) {
  LdapFailure failure;
  switch (code) {
    case LDAP_INVALID_CREDENTIALS:
      failure.status = kNetErrorLogonFailure;
      break;
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_OPERATIONS_ERROR:  // AD's answer to a search before any logon
      failure.status = kNetErrorAccessDenied;
      break;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT:
      failure.status = kNetErrorBadNetPath;
      break;
    case LDAP_NO_MEMORY:
      failure.status = kNetErrorNotEnoughMemory;
      break;
    default:
      failure.status = kNetErrorCannotComplete;
  }
  failure.text = library.err2string(code);
  const std::string diagnostic = diagnostic_message(library, ld);
  if (!diagnostic.empty() && diagnostic != "(unknown error code)" &&
      !names_source_position(diagnostic))
    failure.text += ": " + diagnostic;
  return failure;
}

bool connect_to_domain_controller(LdapLibrary& library, const LdapAddress& address,
                                  const LogonCredentials& credentials, int answer_seconds,
                                  AnswerClock* clock, LdapConnection* connection,
                                  LdapFailure* failure) {
  connection->url = address.url;
  if (!open_handle(library, address, address.url, answer_seconds, connection, failure))
    return false;
  LibraryLog log(library);
  if (address.tls) {
    if (const int code = library.install_tls(connection->ld); code != LDAP_SUCCESS) {
      *failure = search_failure(library, connection->ld, code);
      std::string reason = connect_reason(log, address);
      failure->text = reason.empty() ? "TLS cannot start: " + failure->text : reason;
      return false;
    }
  }
  RootDse root;
  if (!read_root(library, address, connection->ld, log, &root, failure)) return false;
  if (clock != nullptr) clock->answered();
  connection->naming_context = root.naming_context;
  std::string kerberos_why;
  KerberosStep step = KerberosStep::kNotHad;
  if (credentials.kind == LogonCredentials::kGiven && !address.tls) {
    step = log_on_with_kerberos(library, address, credentials, root, answer_seconds, clock,
                                connection, &kerberos_why, failure);
    if (step == KerberosStep::kFailed) return false;
    if (step == KerberosStep::kNotHad) connection->logon += " (NTLM)";
  }
  if (step == KerberosStep::kNotHad &&
      !log_on(library, address, credentials, root.naming_context, connection->ld, failure)) {
    if (!kerberos_why.empty())
      failure->text += " (Kerberos could not be used: " + kerberos_why + ")";
    return false;
  }
  // On ldap:// the root DSE came in clear, before the session was sealed: what it said is
  // trusted only once the sealed session says the same.
  if (address.tls || credentials.kind == LogonCredentials::kAnonymous) return true;
  RootDse sealed;
  if (!read_root(library, address, connection->ld, log, &sealed, failure)) return false;
  const auto differs = [&](const std::string& what, const std::string& clear,
                           const std::string& sealed_value) {
    if (clear == sealed_value) return false;
    *failure = {kNetErrorCannotComplete, "the root DSE read before the logon named " + what +
                                             clear + ", the sealed session names " + sealed_value +
                                             ": the connection may have been altered"};
    return true;
  };
  if (differs("", root.naming_context, sealed.naming_context)) return false;
  if (step == KerberosStep::kLoggedOn &&
      differs("the host ", root.dns_host_name, sealed.dns_host_name))
    return false;
  return true;
}

}  // namespace quillmot
