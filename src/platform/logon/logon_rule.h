// The one logon rule of the remote directories, whatever protocol they speak: who logs on when
// the environment gave no password, and how the lines that say why a call failed name the logon.
#pragma once

#include <string>

#include "platform/logon/logon_credentials.h"

namespace quillmot {

// Who logs on, from this process's environment, into `credentials` (and where it came from, into
// `sources`); false, having said why on standard error, when a password's descriptor or file
// cannot be read.
bool read_process_credentials(CredentialSources* sources, LogonCredentials* credentials);

// Who logs on when no password was given (nothing changes where one was), decided before any
// library reads its environment:
// the Kerberos ticket when there is a usable one and `host` is a name Kerberos can ask a ticket
// for (KRB5CCNAME is then set to its cache); else the password typed at the terminal, which then
// counts as given; else an anonymous session, with a line saying so where USER names an account.
// With `no_anonymous`, the line about an anonymous session is left to anonymous_refused.
void decide_logon(LogonCredentials& credentials, const CredentialSources& sources,
                  const std::string& host, bool no_anonymous = false);

// With `no_anonymous` (--no-anonymous), a session that would be anonymous is refused before the
// server is asked anything: true, having said why on standard error.
bool anonymous_refused(const LogonCredentials& credentials, const CredentialSources& sources,
                       bool no_anonymous);

// Who logs on, as a reason line says it: " as alice", " with a Kerberos ticket", " anonymously";
// never the password.
std::string logon_words(const LogonCredentials& credentials);

// Writes "quillmot: <reason>" to standard error, at once.
void say_why(const std::string& reason);

// An IPv4 or IPv6 address rather than a host name.
bool is_address(const std::string& host);

}  // namespace quillmot
