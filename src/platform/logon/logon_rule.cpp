// The one logon rule of the remote directories: who logs on when the environment gave no
// password, and how a reason line names the logon.
#include "platform/logon/logon_rule.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/program_line.h"
#include "base/raw_output.h"
#include "platform/logon/kerberos_ticket.h"
#include "platform/logon/terminal_password.h"

namespace quillmot {

namespace {

// How many single characters must change, go or come to turn one name into the other.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}
// The environment's names that look like a misspelling of PASSWD, PASSWD_FILE or PASSWD_FD,
// each with the one it is nearest: "PASSWORD_FILE (PASSWD_FILE?)".
std::vector<std::string> misspelt_password_variables(char** environment) {
  static constexpr const char* kMeant[] = {"PASSWD", "PASSWD_FILE", "PASSWD_FD"};
  std::vector<std::string> found;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string name(*entry, std::strcspn(*entry, "="));
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("PASS") == std::string::npos && upper.find("PWD") == std::string::npos) continue;
    if (name == "PASSWD" || name == "PASSWD_FILE" || name == "PASSWD_FD" || upper == "OLDPWD" ||
        upper == "PWD")
      continue;
    const char* nearest = kMeant[0];
    size_t best = edit_distance(upper, kMeant[0]);
    for (const char* meant : kMeant)
      if (const size_t distance = edit_distance(upper, meant); distance < best) {
        best = distance;
        nearest = meant;
      }
    found.push_back(name + " (" + nearest + "?)");
  }
  return found;
}

}  // namespace

void say_why(const std::string& reason) {
  const std::string line = program_line(reason);
  write_all(STDERR_FILENO, line.data(), line.size());
}

bool is_address(const std::string& host) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// Who logs on when no password was given, decided before the library reads its environment, and
// the same with or without a terminal: the Kerberos ticket when there is a usable one and the
// server is named so that Kerberos can find it (its cache named for the library, which may resolve
// "default" differently from the kinit that wrote it); else the password typed at the terminal,
// which then counts as given; else an anonymous session, as USER='%' asks. Left to the library, a
// wrong or empty password would turn into an anonymous session behind the user's back.
bool read_process_credentials(CredentialSources* sources, LogonCredentials* credentials) {
  *sources = credential_sources_of_process();
  *credentials = read_logon_credentials(*sources);
  if (credentials->kind != LogonCredentials::kUnreadable) return true;
  say_why(credentials->problem);
  return false;
}

void decide_logon(LogonCredentials& credentials, const CredentialSources& sources,
                  const std::string& host, bool no_anonymous) {
  if (credentials.kind != LogonCredentials::kGuessed) return;
  // Kerberos names a server by its host name; an address has no service ticket to ask for.
  if (!is_address(host)) {
    std::string cache = default_ticket_cache();
    if (!cache.empty()) {
      setenv("KRB5CCNAME", cache.c_str(), 1);
      credentials.kind = LogonCredentials::kTicket;
      return;
    }
  }
  const bool terminal = isatty(STDIN_FILENO);
  if (terminal) {
    const std::string user = credentials.user.empty() ? sources.login_name : credentials.user;
    std::string typed = read_terminal_password(STDIN_FILENO, "Password for " + user + ": ");
    if (!typed.empty()) {
      credentials.kind = LogonCredentials::kGiven;
      credentials.user = user;
      credentials.password.swap(typed);
      return;
    }
  }
  credentials.kind = LogonCredentials::kAnonymous;
  // Scripts rely on the anonymous session, but a password variable that was meant to be set and
  // is not would otherwise pass unnoticed.
  if (!terminal && !no_anonymous && sources.user != nullptr && !credentials.user.empty())
    say_why(anonymous_notice(credentials.user, misspelt_password_variables(environ)));
}

bool anonymous_refused(const LogonCredentials& credentials, const CredentialSources& sources,
                       bool no_anonymous) {
  if (!no_anonymous || credentials.kind != LogonCredentials::kAnonymous) return false;
  constexpr char kRefused[] = "the session would be anonymous, which --no-anonymous refuses";
  std::string why;
  if (sources.user != nullptr && (sources.user[0] == '\0' || std::strcmp(sources.user, "%") == 0)) {
    say_why(std::string("USER='") + sources.user +
            "' asks for an anonymous session, which --no-anonymous refuses");
    return true;
  }
  if (isatty(STDIN_FILENO))
    why = "no password was typed at the prompt";
  else
    why =
        "no password (PASSWD, PASSWD_FILE, PASSWD_FD) and no Kerberos ticket was found, and "
        "there is no terminal to ask";
  std::vector<std::string> misspelt = misspelt_password_variables(environ);
  for (size_t i = 0; i < misspelt.size(); ++i)
    why += (i == 0 ? "; set but not read: " : " ") + misspelt[i];
  say_why(why + ": " + kRefused);
  return true;
}

// Who logs on, as a reason line says it; never the password.
std::string logon_words(const LogonCredentials& credentials) {
  switch (credentials.kind) {
    case LogonCredentials::kGiven:
      return " as " + credentials.user;
    case LogonCredentials::kTicket:
      return " with a Kerberos ticket";
    case LogonCredentials::kAnonymous:
      return " anonymously";
    case LogonCredentials::kGuessed:
    case LogonCredentials::kUnreadable:
      break;
  }
  return std::string();
}

}  // namespace quillmot
