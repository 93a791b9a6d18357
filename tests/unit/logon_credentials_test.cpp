/*
 * Checks how read_logon_credentials combines USER, PASSWD, PASSWD_FILE and a login name into a
 * user, a password and a Kind: given, guessed, anonymous or unreadable. Each row fills a
 * CredentialSources with null for unset values and fixes the login name to login. Two scratch
 * files in the temp directory stand for a readable and an empty password file.
 */
#include "platform/logon/logon_credentials.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quillmot {
namespace {

TEST(LogonCredentials, TheEnvironmentAsSambasToolsReadIt) {
  const std::string file = (std::filesystem::temp_directory_path() / "quillmot-pw-unit").string();
  std::ofstream(file) << "line one\nline two\n";
  const std::string empty_file = file + "-empty";
  // Flushing the temporary stream creates the file with no content.
  std::ofstream(empty_file).flush();
  using K = LogonCredentials;
  struct Case {
    const char *user, *password, *password_file;
    K::Kind kind;
    std::string expected_user, expected_password;
    std::string problem = "";  // for kUnreadable, where the row says it
  } cases[] = {
      {nullptr, nullptr, nullptr, K::kGuessed, "", ""},
      {"alice", nullptr, nullptr, K::kGuessed, "alice", ""},
      {"alice%pw", nullptr, nullptr, K::kGiven, "alice", "pw"},
      {"alice%", nullptr, nullptr, K::kGiven, "alice", ""},
      {"alice%p%w", nullptr, nullptr, K::kGiven, "alice", "p%w"},
      {"QUILL\\alice%pw", nullptr, nullptr, K::kGiven, "QUILL\\alice", "pw"},
      {"alice@QUILL.TEST", "pw", nullptr, K::kGiven, "alice@QUILL.TEST", "pw"},
      {"alice%one", "two", nullptr, K::kGiven, "alice", "two"},
      {"alice", nullptr, file.c_str(), K::kGiven, "alice", "line one"},
      {"alice", "pw", file.c_str(), K::kGiven, "alice", "line one"},
      {"alice", nullptr, empty_file.c_str(), K::kUnreadable, "", "",
       "PASSWD_FILE " + empty_file + " is empty: its first line is the password"},
      {nullptr, "pw", nullptr, K::kGiven, "login", "pw"},
      {"%pw", nullptr, nullptr, K::kGiven, "login", "pw"},
      {"%", nullptr, nullptr, K::kAnonymous, "", ""},
      {"", nullptr, nullptr, K::kAnonymous, "", ""},
      {"%", "pw", nullptr, K::kGiven, "login", "pw"},
      {"alice", nullptr, "/nonexistent/pw", K::kUnreadable, "", ""},
      {"alice", nullptr, "/", K::kUnreadable, "", ""},
  };
  for (const Case& c : cases) {
    CredentialSources sources;
    sources.user = c.user;
    sources.password = c.password;
    sources.password_file = c.password_file;
    sources.login_name = "login";
    // The rows show the precedence. A password after the first % in USER is overridden by PASSWD,
    // and PASSWD_FILE's first line overrides both. A password with no user takes the login name,
    // and an empty USER, or a lone % with no password, is anonymous.
    LogonCredentials got = read_logon_credentials(sources);
    const std::string shown = std::string(c.user ? c.user : "(unset)") + " / " +
                              (c.password ? c.password : "(unset)") + " / " +
                              (c.password_file ? c.password_file : "(unset)");
    EXPECT_EQ(got.kind, c.kind) << shown;
    // Only unreadable rows that spell out a problem compare it. The nonexistent-path row and the
    // directory row check the kind alone, and no unreadable row checks user or password.
    if (got.kind == K::kUnreadable) {
      if (!c.problem.empty()) {
        EXPECT_EQ(got.problem, c.problem) << shown;
      }
      continue;
    }
    EXPECT_EQ(got.user, c.expected_user) << shown;
    EXPECT_EQ(got.password, c.expected_password) << shown;
  }
  // EXPECT failures don't leave the test early, so this cleanup also runs after a failing row.
  std::filesystem::remove(file);
  std::filesystem::remove(empty_file);
}

}  // namespace
}  // namespace quillmot
