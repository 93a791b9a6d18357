// A connection to an Active Directory domain controller over LDAP, logged on by the program's one
// logon rule, always with integrity: SASL sealed on ldap://, TLS on ldaps://; never a password in
// clear.
#pragma once

#include <string>
#include <vector>

#include "platform/group_directory.h"
#include "platform/ldap/ldap_address.h"
#include "platform/ldap/ldap_library.h"
#include "platform/logon/logon_credentials.h"

namespace quillmot {

// Why a step failed: the status the SAMR path gives for the same failure, and the words after
// the plain ones of the driver (empty when a line of its own has said why).
struct LdapFailure {
  NetStatus status = kNetSuccess;
  std::string text;
  bool said = false;
};

struct LdapConnection {
  LDAP* ld = nullptr;
  std::string url;  // as lines name the server
  // The connection's socket, on a descriptor of the program's own: whether the server is still
  // there can be asked after libldap has given the connection up.
  int socket = -1;
  std::string naming_context;  // the domain's, from the root DSE
  std::string logon;           // how reason lines name the logon
  bool anonymous = false;
};

// Connects and logs on; false, with `failure` filled, when a step fails.
// `answer_seconds` bounds the connection's making where it is below the connection's own limit,
// and each wait for the KDC; each answer moves `clock` on (where there is one).
bool connect_to_domain_controller(LdapLibrary& library, const LdapAddress& address,
                                  const LogonCredentials& credentials, int answer_seconds,
                                  AnswerClock* clock, LdapConnection* connection,
                                  LdapFailure* failure);

// Whether the server has not closed the connection.
bool still_open(const LdapConnection& connection);

// What an LDAP result code of a search means: its status and words (libldap's, and the server's
// diagnostic message).
LdapFailure search_failure(LdapLibrary& library, LDAP* ld, int code);

}  // namespace quillmot
