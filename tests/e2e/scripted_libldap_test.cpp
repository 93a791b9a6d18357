// The LDAP directory's reads, end to end: the built program with -S ldap://, loading a scripted
// libldap.so.2 in place of OpenLDAP's, which answers as a domain controller whose ranges and
// pages go wrong in ways no real server can be made to. Each read either ends or fails with a
// line of its own; never a hang, never a short member list with status 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../support/run_program.h"

namespace quillmot::testing {
namespace {

// The program connects its socket before libldap is asked anything: a listener that the kernel
// answers for, never read.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(fd_, 16);
    socklen_t size = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Outcome {
  int status;
  std::string out, err;
};

// The program run against the script, as `server` (ldap://127.0.0.1 by default) at the
// listener's port, anonymous unless `logon` says otherwise.
Outcome run(const std::string& script, const std::vector<std::string>& words,
            const std::string& server = "ldap://127.0.0.1",
            const std::vector<std::string>& logon = {"USER=%"}) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("quillmot-ldap-" + std::to_string(getpid()));
  std::ofstream(path) << script;
  Listener listener;
  ProgramRun program;
  program.file = QUILLMOT_BINARY;
  program.argv = {"quillmot", "-S", server + ":" + std::to_string(listener.port())};
  program.argv.insert(program.argv.end(), words.begin(), words.end());
  program.env = {"LD_LIBRARY_PATH=" QUILLMOT_LDAP_DOUBLE, "QUILLMOT_LDAP_SCRIPT=" + path,
                 "ASAN_OPTIONS=detect_leaks=0"};
  program.env.insert(program.env.end(), logon.begin(), logon.end());
  program.timeout_seconds = 30;
  ProgramResult got = run_program(program);
  std::filesystem::remove(path);
  EXPECT_FALSE(got.timed_out) << script;
  return {got.exit_status, got.out, got.err};
}

// -q '' -d '\t' -m '|' records: the name and the count of members of each.
std::string counts(const std::string& out) {
  std::string shown;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const std::string members = line.substr(line.rfind('\t') + 1);
    shown +=
        line.substr(0, line.find('\t')) + " " +
        std::to_string(members.empty() ? 0 : std::count(members.begin(), members.end(), '|') + 1) +
        "\n";
  }
  return shown;
}

TEST(LdapDirectory, RangesAndPagesThatGoWrongFailWithALineOfTheirOwn) {
  const std::string two = "group\tsmall\t6000\t2\ngroup\tbig\t6001\t3000\n";
  const std::string listing = "quillmot: listing the groups of ldap://127.0.0.1:PORT anonymously: ";
  const std::string big_dn = "CN=big,CN=Users,DC=quill,DC=test";
  std::string many;
  for (int i = 0; i < 150; ++i)
    many += "group\tg" + std::to_string(i) + "\t" + std::to_string(7000 + i) + "\t0\n";
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> words;
    int status;
    // The members each record written holds (a page's records go out once the whole page is
    // read: a failure in a page leaves the pages before it); the reason line, PORT for the port.
    std::string counts, reason;
  } cases[] = {
      {"no fault: every member, in two ranges", two, {"-Q", "m"}, 0, "small 2\nbig 3000\n", ""},
      {"no fault: a lookup", two, {"-Q", "m", "big"}, 0, "big 3000\n", ""},
      {"a range that wraps",
       two + "fault\trange-wrap\n",
       {"-Q", "m"},
       1,
       "",
       "the server answered a range of members that does not move on "
       "(1500-18446744073709551615 with 1500 values) (1003)"},
      {"a range that goes backwards",
       two + "fault\trange-backwards\n",
       {"-Q", "m"},
       1,
       "",
       "the server answered members from 0 on when asked for those from 1500 on (1003)"},
      {"a range that stands still",
       two + "fault\trange-stuck\n",
       {"-Q", "m"},
       1,
       "",
       "the server answered a range of members that does not move on (1500-2999 with 0 values) "
       "(1003)"},
      {"a follow-up read with no range",
       two + "fault\trange-missing\n",
       {"-Q", "m"},
       1,
       "",
       "the server answered none of " + big_dn +
           "'s members from 1500 on (the group may have changed during the listing; run it "
           "again) (1003)"},
      {"a lookup, the same", two + "fault\trange-missing\n", {"-Q", "m", "big"}, 1, "", ""},
      {"a group that shrank, on a DC that answers NoErr: what is left",
       two + "fault\tshrink\n",
       {"-Q", "m"},
       0,
       "small 2\nbig 1500\n",
       ""},
      {"pages that come back where they started",
       many + "fault\tpaging-repeat\n",
       {"-Q", "m"},
       1,
       std::string(),
       "the server gave a page that starts where an earlier one started: the search would never "
       "end (1003)"},
      {"pages that never bring anything",
       many + "fault\tpaging-empty\n",
       {"-Q", "m"},
       1,
       "",
       "the server gave 101 pages in a row with no entry, each promising more: the search would "
       "never end (1003)"},
      {"a SID that is no SID",
       two + "fault\tbad-sid\tbig\n",
       {"-Q", "i"},
       1,
       "",
       "the server gave a group (big) whose SID is not of the domain DC=quill,DC=test (1003)"},
  };
  for (Case& c : cases) {
    if (std::string(c.what) == "pages that come back where they started")
      for (int i = 0; i < 100; ++i) c.counts += "g" + std::to_string(i) + " 0\n";
    std::vector<std::string> words = c.words;
    words.insert(words.end() - (words.back() == "big" ? 1 : 0), {"-q", "", "-d", "\\t", "-m", "|"});
    Outcome got = run(c.script, words);
    EXPECT_EQ(got.status, c.status) << c.what << ": " << got.err;
    if (c.words.back() != "i") {
      EXPECT_EQ(counts(got.out), c.counts) << c.what;
    }
    if (c.status == 0) {
      EXPECT_EQ(got.err, "") << c.what;
      continue;
    }
    const std::string error =
        c.words.back() == "big" ? "ERROR in NetGroupGetInfo()\n" : "ERROR in NetGroupEnum()\n";
    EXPECT_TRUE(got.err.size() > error.size() &&
                got.err.compare(got.err.size() - error.size(), error.size(), error) == 0)
        << c.what << ": " << got.err;
    if (c.reason.empty()) continue;
    std::string err = got.err;
    const size_t port = err.find("127.0.0.1:") + 10;
    err.replace(port, err.find_first_not_of("0123456789", port) - port, "PORT");
    EXPECT_EQ(err, listing + c.reason + "\n" + error) << c.what;
  }
}

// A DC that enforces LDAP channel binding refuses a SASL bind inside TLS that carries no
// binding to the TLS channel: with a Kerberos ticket over ldaps://, the bind carries it.
TEST(LdapDirectory, ASaslBindInsideTlsIsBoundToTheTlsChannel) {
  // A credential cache (version 4) that names its principal, as a kinit leaves it: the program
  // then logs on with Kerberos, a server named by its host name.
  const std::string cache =
      std::filesystem::temp_directory_path() / ("quillmot-ccache-" + std::to_string(getpid()));
  {
    const auto be32 = [](uint32_t n) {
      return std::string{char(n >> 24), char(n >> 16 & 0xff), char(n >> 8 & 0xff), char(n & 0xff)};
    };
    std::ofstream out(cache, std::ios::binary);
    out << std::string("\x05\x04\x00\x00", 4) << be32(1) << be32(1) << be32(10) << "QUILL.TEST"
        << be32(5) << "alice";
  }
  const std::string script = "group\tsmall\t6000\t2\nfault\tchannel-binding\n";
  const std::vector<std::string> ticket = {"KRB5CCNAME=FILE:" + cache, "USER=alice"};
  Outcome got = run(script, {"-Q", "i"}, "ldaps://localhost", ticket);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "\"small\",6000\n");
  EXPECT_EQ(got.err, "");
  // Sealed on ldap://, the same ticket needs no binding.
  got = run(script, {"-Q", "i"}, "ldap://localhost", ticket);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "\"small\",6000\n");
  std::filesystem::remove(cache);
}

}  // namespace
}  // namespace quillmot::testing
