// The Windows program under Wine, with a scripted netapi32.dll beside it answering in place of
// Wine's own (a native-first DLL override): its backend's batches, resume handles, totals, wide
// texts and buffer frees, end to end. Both streams are text streams there, so every line feed
// arrives as carriage return and line feed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "../support/netapi_script.h"
#include "../support/nss_database.h"
#include "../support/read_back.h"
#include "../support/run_program.h"
#include "../support/script_directory.h"

namespace quillmot::testing {
namespace {

// Turns a Unix path into the Z: form the Windows program is handed in its environment:
// "/tmp/a/log" becomes "Z:\tmp\a\log". Only slashes change; every other character stays as it is.
std::string windows_path(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Puts a carriage return before each line feed, so expectations can be written with bare line
// feeds: "a\nb\n" becomes "a\r\nb\r\n". Text that already holds "\r\n" would become "\r\r\n".
std::string crlf(const std::string& text) {
  std::string translated;
  for (char c : text) {
    if (c == '\n') translated += '\r';
    translated += c;
  }
  return translated;
}

// Owns a ScriptDirectory that holds the script text and the log the scripted DLL writes. run
// starts the program against both, and log, calls and expect_buffers_freed_once read that log
// back, so they mean something only after run.
class ScriptedNetapi32 {
 public:
  explicit ScriptedNetapi32(const std::string& script) : files_(script) {}

  ProgramResult run(const std::vector<std::string>& words) const {
    ProgramRun program;
    program.file = QUILLMOT_WINE;
    program.argv = {QUILLMOT_WINE, QUILLMOT_DOUBLE_DIR "/quillmot.exe"};
    program.argv.insert(program.argv.end(), words.begin(), words.end());
    // Only HOME and PATH pass from the test's own environment; everything else the program sees is
    // set below.
    program.env = inherited({"HOME", "PATH"});
    program.env.push_back("WINEPREFIX=" QUILLMOT_WINE_PREFIX);
    program.env.push_back("WINEDEBUG=-all");
    // Native first: the netapi32.dll beside the program, not Wine's built-in one.
    program.env.push_back("WINEDLLOVERRIDES=netapi32=n");
    // Both paths go through windows_path because the Windows program reads them from its
    // environment and opens them itself.
    program.env.push_back("QUILLMOT_NETAPI_SCRIPT=" + windows_path(files_.script_path()));
    program.env.push_back("QUILLMOT_NETAPI_LOG=" + windows_path(files_.log_path()));
    program.timeout_seconds = 120;
    return run_program(program);
  }

  std::vector<std::string> log() const { return files_.log(); }

  // Drops the lines that start with "buffer " or "free ", which are left to
  // expect_buffers_freed_once. What remains is the exact sequence of calls with their arguments,
  // which the tests compare whole.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    for (const std::string& line : log())
      if (line.rfind("buffer ", 0) != 0 && line.rfind("free ", 0) != 0) lines.push_back(line);
    return lines;
  }

  // Checks the whole log, buffer lines included. It passes when buffers_not_freed_once reports an
  // empty string; `what` labels the failure.
  void expect_buffers_freed_once(const char* what) const {
    EXPECT_EQ(buffers_not_freed_once(log()), "") << what;
  }

 private:
  ScriptDirectory files_;
};

// The last line the program writes on a failure, after its reason line. It is kept with a bare
// line feed because crlf is applied when the text is compared.
const std::string kEnumError = "ERROR in NetGroupEnum()\n";
const std::string kLookupError = "ERROR in NetGroupGetInfo()\n";

// The script answers status 0, a total of 1 and resume handle 1, with one group. The record
// appearing on standard output shows that this DLL, not Wine's built-in one, did the answering.
TEST(WindowsBackend, TheScriptedNetapi32IsTheOneAnswering) {
  ScriptedNetapi32 netapi32("enum\t0\t1\t1\ngroup\t4242\tanswered by the script\n");
  ProgramResult got = netapi32.run({"-Q", "i"});
  EXPECT_EQ(got.out, crlf("\"answered by the script\",4242\n"));
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
  // The local machine is the empty server name, handed over as a text, never a null reference.
  EXPECT_EQ(netapi32.calls(), std::vector<std::string>{"enum [] 2 10240 0"});
}

// One scripted run: the script, the program's words, the expected output and error text before
// crlf, the exit status, and the exact call lines in order.
struct Case {
  const char* what;
  std::string script;
  std::vector<std::string> words;
  std::string out, err;
  int status;
  std::vector<std::string> calls;
};

// The expected output of the "groups\t5000\t1\tbulk" line: 5000 quoted names from "bulk00000" to
// "bulk04999", each padded to five digits by %05d.
TEST(WindowsBackend, ListingsAndLookupsFollowTheReplies) {
  std::string big;
  for (int i = 0; i < 5000; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "\"bulk%05d\"\n", i);
    big += line;
  }
  // Enum script lines read as status, total, and the resume handle handed back. Each next call's
  // last field is that handle: 0x100000002 returns as 4294967298, so all 64 bits are kept. In the
  // cycling case the handles go 1, 2, then back to 1 on the repeat, and the program stops after
  // three calls with records a, b, a and its error.
  const Case cases[] = {
      {"batches with 234, moving resume handles, one above 32 bits",
       "enum\t234\t5\t0x100000002\ngroup\t1\ta\ngroup\t2\tb\n"
       "enum\t234\t3\t0x200000004\ngroup\t3\tc\ngroup\t4\td\n"
       "enum\t0\t1\t5\ngroup\t5\te\n",
       {"-S", "srv", "-Q", "i"},
       "\"a\",1\n\"b\",2\n\"c\",3\n\"d\",4\n\"e\",5\n",
       "",
       0,
       {"enum [\\\\srv] 2 10240 0", "enum [\\\\srv] 2 10240 4294967298",
        "enum [\\\\srv] 2 10240 8589934596"}},
      {"members in batches, resume handles above 32 bits, and a failure after whole records",
       "enum\t0\t2\t2\ngroup\t1\ta\ngroup\t2\tb\n"
       "members\ta\t234\t0x100000001\tx\tJ\xc3\xb6rg\nmembers\ta\t0\t0\tWS01$\n"
       "members\tb\t5\t0\n",
       {"-S", "srv", "-Q", "m"},
       "\"a\",1,\"\",\"x,J\xf6rg,WS01$\"\n",
       "quillmot: listing the members of \"b\" on \\\\srv: Access denied. (5)\n"
       "ERROR in NetGroupGetUsers()\n",
       1,
       {"enum [\\\\srv] 2 10240 0", "members [\\\\srv] [a] 0 10240 0",
        "members [\\\\srv] [a] 0 10240 4294967297", "members [\\\\srv] [b] 0 10240 0"}},
      {"a total that is only a hint: status 0 ends the listing though it says more",
       "enum\t0\t9\t2\ngroup\t1\ta\ngroup\t2\tb\n",
       {},
       "\"a\"\n\"b\"\n",
       "",
       0,
       {"enum [] 2 10240 0"}},
      {"a total that is only a hint: 234 goes on though it says this was all",
       "enum\t234\t1\t1\ngroup\t1\ta\nenum\t0\t1\t2\ngroup\t2\tb\n",
       {},
       "\"a\"\n\"b\"\n",
       "",
       0,
       {"enum [] 2 10240 0", "enum [] 2 10240 1"}},
      {"a batch of 5000 groups",
       "enum\t0\t5000\t5000\ngroups\t5000\t1\tbulk\n",
       {},
       big,
       "",
       0,
       {"enum [] 2 10240 0"}},
      {"a failure at the first call",
       "enum\t5\t0\t0\n",
       {"-S", "srv"},
       "",
       "quillmot: listing the groups of \\\\srv: Access denied. (5)\n" + kEnumError,
       1,
       {"enum [\\\\srv] 2 10240 0"}},
      {"a failure at a later call keeps the earlier records",
       "enum\t234\t4\t2\ngroup\t1\ta\ngroup\t2\tb\nenum\t53\t0\t2\n",
       {},
       "\"a\"\n\"b\"\n",
       "quillmot: listing the groups of this machine: Bad network path. (53)\n" + kEnumError,
       1,
       {"enum [] 2 10240 0", "enum [] 2 10240 2"}},
      {"more promised forever while the resume handle cycles 1, 2, 1",
       "enum\t234\t10\t1\ngroup\t1\ta\nenum\t234\t10\t2\ngroup\t2\tb\nrepeat\n",
       {},
       "\"a\"\n\"b\"\n\"a\"\n",
       "quillmot: listing the groups of this machine: the directory kept saying more groups remain "
       "without moving on\n" +
           kEnumError,
       1,
       {"enum [] 2 10240 0", "enum [] 2 10240 1", "enum [] 2 10240 2"}},
      {"characters 128 to 255 as single bytes; 256 and above as ?, a surrogate pair as two",
       "enum\t0\t3\t3\ngroup\t1\tcaf\xc3\xa9 \xc3\xbf\tna\xc3\xafve\n"
       "group\t2\tsnow\xe2\x98\x83man\tsnow \xe2\x98\x83\n"
       "group\t3\tclef \xf0\x9d\x84\x9e!\t\xf0\x9d\x84\x9e\n",
       {"-Q", "d"},
       "\"caf\xe9 \xff\",1,\"na\xefve\"\n\"snow?man\",2,\"snow ?\"\n\"clef ?\?!\",3,\"??\"\n",
       "",
       0,
       {"enum [] 2 10240 0"}},
      {"a lookup, texts straight from the lookup",
       "lookup\tDomain Users\t0\t513\tAll domain users\n",
       {"-S", "dc01", "-Q", "d", "Domain Users"},
       "\"Domain Users\",513,\"All domain users\"\n",
       "",
       0,
       {"lookup [\\\\dc01] [Domain Users] 2"}},
      {"a lookup on the local machine",
       "lookup\tstaff\t0\t50\n",
       {"-Q", "i", "staff"},
       "\"staff\",50\n",
       "",
       0,
       {"lookup [] [staff] 2"}},
      {"a group the directory does not know",
       "lookup\tstaff\t0\t50\n",
       {"nobody"},
       "",
       "quillmot: looking up \"nobody\" on this machine: no group of that name (2220)\n" +
           kLookupError,
       1,
       {"lookup [] [nobody] 2", "local group [] [nobody] 0"}},
  };
  // Each case gets a fresh script directory, so no log lines carry over between cases.
  for (const Case& c : cases) {
    ScriptedNetapi32 netapi32(c.script);
    ProgramResult got = netapi32.run(c.words);
    // EXPECT_TRUE with the output streamed prints only what came back. This includes the 5000-line
    // case, which avoids printing the expected text a second time.
    EXPECT_TRUE(got.out == crlf(c.out)) << c.what << "\n" << got.out;
    EXPECT_EQ(got.err, crlf(c.err)) << c.what;
    EXPECT_EQ(got.exit_status, c.status) << c.what;
    EXPECT_EQ(netapi32.calls(), c.calls) << c.what;
    // This also runs for the failing cases, so a buffer handed back before an error must still be
    // freed exactly once.
    netapi32.expect_buffers_freed_once(c.what);
  }
}

// On Windows, CSV and JSON Lines are UTF-8 from the directory's UTF-16: every character arrives,
// those above U+00FF too, and a line feed inside a field stays one. Read back by Python's own csv
// and json modules.
TEST(WindowsBackend, FormatsCarryEveryCharacter) {
  // Each record is a name, an id and a description. The last has an empty name and id 4294967295,
  // the largest 32-bit value. The third carries quotes, commas, a semicolon, a line feed, a lone
  // carriage return, a CRLF, a tab and a backslash inside its fields.
  std::vector<MadeRecord> made = {
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 1,
       "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1"},
      {"\xe4\xb8\xad\xe6\x96\x87 \xe2\x98\x83", 2, "\xf0\x9d\x84\x9e clef"},
      {"say \"hi\", a;b", 3, "line\nfeed cr\rlf\r\nend\ttab \\"},
      {"", 4294967295u, "\"quoted\""},
  };
  // One script serves both formats, with a fresh ScriptedNetapi32 for each run so each log starts
  // empty.
  const std::string script = listing_script(made);
  // Each literal is copied into a std::string, so `format` can be compared and streamed as one.
  for (const std::string format : {"csv", "json"}) {
    ScriptedNetapi32 netapi32(script);
    ProgramResult got = netapi32.run({"-F", format, "-Q", "d"});
    EXPECT_EQ(got.err, "") << format;
    EXPECT_EQ(got.exit_status, 0) << format;
    // read_back returns an empty string when the output, parsed back, gives exactly the made
    // records.
    EXPECT_EQ(read_back(format, 2, ",", "\\n", got.out, made), "") << format;
  }
}

// Windows' own words for each status, through FormatMessage (Wine's, here); where it has none (a
// network management status Wine's netmsg.dll lacks, one nobody defines), the number alone.
TEST(WindowsBackend, EveryFailureSaysWhyInWindowsWords) {
  // reason is the expected line without its "quillmot: " prefix and its trailing error line. The
  // loop adds both.
  const struct {
    std::string script;
    std::vector<std::string> words;
    std::string reason;
  } cases[] = {
      {"enum\t1722\t0\t0\n",
       {"-S", "srv"},
       "listing the groups of \\\\srv: RPC server unavailable. (1722)"},
      {"enum\t1326\t0\t0\n",
       {"-S", "srv"},
       "listing the groups of \\\\srv: the server refused this session's logon: Logon failure. "
       "(1326)"},
      {"lookup\tAdministrators\t2220\t0\nalias\tAdministrators\n",
       {"-S", "srv", "Administrators"},
       "looking up \"Administrators\" on \\\\srv: that is a builtin or domain-local group, not a "
       "global group; -S ldap://srv --local-groups lists it (2220)"},
      {"enum\t8\t0\t0\n", {}, "listing the groups of this machine: Not enough memory. (8)"},
      {"enum\t2351\t0\t0\n", {}, "listing the groups of this machine: status 2351"},
      {"enum\t99999\t0\t0\n", {}, "listing the groups of this machine: status 99999"},
      {"lookup\tstaff\t1722\t0\n",
       {"-S", "dc01", "staff"},
       "looking up \"staff\" on \\\\dc01: RPC server unavailable. (1722)"},
      // The Windows program speaks no LDAP; netapi32 is never asked.
      {"enum\t0\t0\t0\n",
       {"-S", "ldaps://dc01"},
       "listing the groups of ldaps://dc01: the Windows program of quillmot does not speak LDAP; "
       "name the domain controller as \\\\server (50)"},
  };
  for (const auto& c : cases) {
    ScriptedNetapi32 netapi32(c.script);
    ProgramResult got = netapi32.run(c.words);
    // Scripts that start with "enum" expect the enumeration's error line, and the rest expect the
    // lookup's. The LDAP case's script is never read, yet it starts with "enum" because a plain
    // listing still ends with the enumeration's line.
    const std::string error = c.script[0] == 'e' ? kEnumError : kLookupError;
    EXPECT_EQ(got.out, "") << c.reason;
    // The whole standard error text goes through crlf, the reason line and the error line alike.
    EXPECT_EQ(got.err, crlf("quillmot: " + c.reason + "\n" + error)) << c.reason;
    EXPECT_EQ(got.exit_status, 1) << c.reason;
  }
}

}  // namespace
}  // namespace quillmot::testing
