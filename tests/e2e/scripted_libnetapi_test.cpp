// The remote directory's logic, end to end: the built program with -S, loading a scripted
// libnetapi.so.1 in place of Samba's (first on LD_LIBRARY_PATH), which replays replies a real
// server cannot be made to give and logs every call. The real servers have a suite of their own.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "../support/netapi_script.h"
#include "../support/nss_database.h"
#include "../support/read_back.h"
#include "../support/run_program.h"
#include "../support/script_directory.h"

namespace quillmot::testing {
namespace {

// The scripted libnetapi as Samba 4.22 has it, and as other libnetapis may lack parts of it.
const std::string kDoubles = QUILLMOT_NETAPI_DOUBLES;
// Each directory holds a variant of the scripted library, which run puts on LD_LIBRARY_PATH. The
// tests below show how they differ. kWithoutWorker makes lookups go through a public lookup and a
// listing. kSigningByOverride takes the signing request as a setting made before init.
// kWithoutSigning offers no way to ask, and the program refuses to go on. kOtherLayout lays a
// batch out so that nothing is taken from it.
const std::string kLibrary = kDoubles + "/netapi-double";
const std::string kWithoutWorker = kDoubles + "/netapi-double-without-worker";
const std::string kSigningByOverride = kDoubles + "/netapi-double-signing-by-override";
const std::string kSigningByCredentials = kDoubles + "/netapi-double-signing-by-credentials";
const std::string kWithoutSigning = kDoubles + "/netapi-double-without-signing";
const std::string kOtherLayout = kDoubles + "/netapi-double-other-layout";

// Pairs one script with one variant of the library. run starts the program against them, log and
// calls read back what the library recorded, and expect_buffers_freed_once checks the buffers it
// handed out.
class ScriptedLibrary {
 public:
  explicit ScriptedLibrary(const std::string& script, const std::string& directory = kLibrary)
      : files_(script), directory_(directory) {}

  // Callers that pass extra_env replace the default USER=qbars%secret entirely, so {} means no
  // USER at all. The ProgramRun passed in keeps its terminal and descriptor settings, while file,
  // argv and env are set here.
  ProgramResult run(const std::vector<std::string>& words,
                    const std::vector<std::string>& extra_env = {"USER=qbars%secret"},
                    ProgramRun program = {}) const {
    program.file = QUILLMOT_BINARY;
    program.argv = {"quillmot"};
    program.argv.insert(program.argv.end(), words.begin(), words.end());
    // env is built from scratch, so nothing a caller put in program.env survives. The two
    // QUILLMOT_NETAPI_ variables name the script to replay and the log to write. Leak detection
    // stays on, so a sanitized build reports what the program leaves allocated.
    program.env = {"LD_LIBRARY_PATH=" + directory_,
                   "QUILLMOT_NETAPI_SCRIPT=" + files_.script_path(),
                   "QUILLMOT_NETAPI_LOG=" + files_.log_path(),
                   // No machine's Kerberos set-up may leak in.
                   "KRB5_CONFIG=/nonexistent", "ASAN_OPTIONS=detect_leaks=1"};
    program.env.insert(program.env.end(), extra_env.begin(), extra_env.end());
    // A run that hangs is cut after 30 seconds instead of stalling the suite.
    program.timeout_seconds = 30;
    return run_program(program);
  }

  // Every line the library logged, in the order it wrote them.
  std::vector<std::string> log() const { return files_.log(); }

  // The calls alone, without the descriptor report of each enumeration call.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    for (std::string line : log()) {
      if (line.rfind("enum ", 0) == 0 || line.rfind("display ", 0) == 0 ||
          line.rfind("members ", 0) == 0)
        line = line.substr(0, line.find(" diverted"));
      if (line.rfind("init ", 0) == 0) line = "init";
      if (line.rfind("get_creds", 0) == 0 || line.rfind("set_smb_signing ", 0) == 0) continue;
      if (line.rfind("context holds ", 0) == 0 || line.rfind("debug level ", 0) == 0) continue;
      if (line.rfind("buffer ", 0) == 0 || line.rfind("free ", 0) == 0) continue;
      lines.push_back(line);
    }
    return lines;
  }

  // buffers_not_freed_once gives an empty string when each buffer in the log was freed exactly
  // once. The second check requires at least one buffer line, so a log with no buffers cannot
  // pass.
  void expect_buffers_freed_once() const {
    EXPECT_EQ(buffers_not_freed_once(log()), "");
    EXPECT_NE(log().end(), std::find_if(log().begin(), log().end(), [](const std::string& l) {
                return l.rfind("buffer ", 0) == 0;
              }));
  }

 private:
  ScriptDirectory files_;
  std::string directory_;
};

// The last stderr line of a failed listing and of a failed lookup, after the line saying why.
const std::string kEnumError = "ERROR in NetGroupEnum()\n";
const std::string kLookupError = "ERROR in NetGroupGetInfo()\n";

// A failed listing or lookup at \\srv: the line saying why, then the error line.
std::string listing_failure(const std::string& why) {
  return "quillmot: listing the groups of \\\\srv as qbars: " + why + "\n" + kEnumError;
}
std::string lookup_failure(const std::string& name, const std::string& why) {
  return "quillmot: looking up \"" + name + "\" on \\\\srv as qbars: " + why + "\n" + kLookupError;
}
// Unlike listing_failure, this line names no account. It is the whole expected stderr of every
// listing that keeps promising more without moving on.
const std::string kEndless =
    "quillmot: listing the groups of \\\\srv: the directory kept saying more groups remain "
    "without moving on\n" +
    kEnumError;

// calls is the exact sequence calls() must return. out, err and status are the program's whole
// stdout, stderr and exit status.
struct Case {
  const char* what;
  std::string script;
  std::vector<std::string> words;
  std::string out, err;
  int status;
  std::vector<std::string> calls;
  // The scripted library the program loads: with the worker behind NetGroupGetInfo, or without.
  std::string library = kLibrary;
};

// Runs one case with the default USER=qbars%secret and compares every observable; only successful
// runs are held to the buffer check. The log checks then require signing to be asked for as
// set_smb_signing 3 6, directly after get_creds and no earlier than the third line. That keeps the
// asked[-1] read inside the log and stops get_creds from being the first line, which must be init.
void expect_runs_as_scripted(const Case& c) {
  ScriptedLibrary library(c.script, c.library);
  ProgramResult got = library.run(c.words);
  EXPECT_EQ(got.out, c.out) << c.what;
  EXPECT_EQ(got.err, c.err) << c.what;
  EXPECT_EQ(got.exit_status, c.status) << c.what;
  EXPECT_EQ(library.calls(), c.calls) << c.what;
  if (c.status == 0) library.expect_buffers_freed_once();
  // Signed sessions are asked for on the library's own credentials once it has made them.
  const auto log = library.log();
  const auto asked = std::find(log.begin(), log.end(), "set_smb_signing 3 6");
  ASSERT_NE(asked, log.end()) << c.what;
  ASSERT_GE(asked - log.begin(), 2) << c.what;
  EXPECT_EQ(asked[-1], "get_creds") << c.what;
  EXPECT_EQ(log[0].rfind("init ", 0), 0u) << c.what;
}

// The expected -Q i output for the batch line of 5000 groups. Names run from bulk00000 to
// bulk04999, zero-padded to five digits by %05d, with identifiers 10000 to 14999, one quoted name,
// comma and identifier per line.
TEST(SambaGroupDirectory, ListingsAndLookupsFollowTheReplies) {
  std::string big_out;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "\"bulk%05d\",%d\n", i, 10000 + i);
    big_out += name;
  }
  // Where a batch ends with more to come, the next display call starts after the last entry
  // received: three groups in the first batch make the second call start at 3. In this table,
  // free_context closes the calls of every successful run and of each endless listing, while runs
  // that end on a failed call list none. A lookup the server does not find is followed by a local
  // group call before the program gives up.
  const Case cases[] = {
      {"pages ended by 234, each starting at the next index of the last entry before it",
       "enum\t234\t5\t3\ngroup\t1\ta\ngroup\t2\tb\ngroup\t3\tc\n"
       "enum\t0\t5\t5\ngroup\t4\td\ngroup\t5\te\n",
       {"-S", "srv", "-Q", "i"},
       "\"a\",1\n\"b\",2\n\"c\",3\n\"d\",4\n\"e\",5\n",
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "display srv 3 3 1024 10240", "free_context"}},
      {"one page that holds everything, texts as they are",
       "enum\t0\t2\t2\ngroup\t512\tDomain Admins\tDesignated, \"admins\"\n"
       "group\t4294967295\tGruppe M\xc3\xbcller \xe2\x98\x83\t\n",
       {"-S", "\\\\dc01", "-Q", "d"},
       "\"Domain Admins\",512,\"Designated, \"admins\"\"\n"
       "\"Gruppe M\xc3\xbcller \xe2\x98\x83\",4294967295,\"\"\n",
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "display dc01 3 0 1024 10240",
        "free_context"}},
      {"a batch of 5000 groups",
       "enum\t0\t5000\t5000\ngroups\t5000\t10000\tbulk\n",
       {"-S", "srv", "-Q", "i"},
       big_out,
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "free_context"}},
      {"members, batch by batch, each group's from its own start",
       "enum\t0\t2\t2\ngroup\t1\ta\ngroup\t2\tb\n"
       "members\ta\t234\t1\tx\ty z\nmembers\ta\t0\t0\tWS01$\nmembers\tb\t0\t0\n",
       {"-S", "srv", "-Q", "m", "-m", ";"},
       "\"a\",1,\"\",\"x;y z;WS01$\"\n\"b\",2,\"\",\"\"\n",
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "members srv a 0 10240 0", "members srv a 0 10240 1", "members srv b 0 10240 0",
        "free_context"}},
      {"a member listing that fails after whole records",
       "enum\t0\t2\t2\ngroup\t1\ta\ngroup\t2\tb\nmembers\ta\t0\t0\tx\nmembers\tb\t5\t0\n",
       {"-S", "srv", "-Q", "m"},
       "\"a\",1,\"\",\"x\"\n",
       "quillmot: listing the members of \"b\" on \\\\srv as qbars: Access is denied. (5)\n"
       "ERROR in NetGroupGetUsers()\n",
       1,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "members srv a 0 10240 0", "members srv b 0 10240 0"}},
      {"a lookup with members, and a group of more than 1,000",
       "lookup\tbig\t0\t7\nmembers\tbig\t12\t0\n",
       {"-S", "srv", "-Q", "m", "big"},
       "",
       "quillmot: listing the members of \"big\" on \\\\srv as qbars: Samba's library cannot list "
       "a group of more than 1,000 members; -S ldap://srv lists such a group where the server is "
       "an Active Directory domain controller (12)\n"
       "ERROR in NetGroupGetUsers()\n",
       1,
       {"init", "set_username qbars", "set_password secret", "push_frame", "worker srv big 2",
        "free_frame", "members srv big 0 10240 0"}},
      {"a failure at the first call",
       "enum\t5\t0\t0\n",
       {"-S", "srv"},
       "",
       listing_failure("Access is denied. (5)"),
       1,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240"}},
      {"a failure at a later call keeps the earlier records",
       "enum\t234\t4\t2\ngroup\t1\ta\ngroup\t2\tb\nenum\t59\t0\t2\n",
       {"-S", "srv"},
       "\"a\"\n\"b\"\n",
       listing_failure(
           "the connection to \\\\srv was lost after 2 groups; the listing is incomplete: An "
           "unexpected network error occurred. (59)"),
       1,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "display srv 3 2 1024 10240"}},
      {"more promised forever while the resume handle cycles 1, 2, 1, 2",
       "enum\t234\t10\t1\ngroup\t1\ta\nenum\t234\t10\t2\ngroup\t2\tb\nrepeat\n",
       {"-S", "srv"},
       "\"a\"\n\"b\"\n\"a\"\n",
       kEndless,
       1,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "display srv 3 1 1024 10240", "display srv 3 2 1024 10240", "free_context"}},
      {"a later page that is empty but claims more: asking again would get the same",
       "enum\t234\t0\t2\ngroup\t1\ta\ngroup\t2\tb\nenum\t234\t0\t9\n",
       {"-S", "srv"},
       "\"a\"\n\"b\"\n",
       kEndless,
       1,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "display srv 3 2 1024 10240", "free_context"}},
      {"more promised forever with nothing delivered and the handle unmoved",
       "enum\t234\t0\t0\nrepeat\n",
       {"-S", "srv"},
       "",
       kEndless,
       1,
       {"init", "set_username qbars", "set_password secret", "display srv 3 0 1024 10240",
        "free_context"}},
      {"a lookup through the worker: the server's spelling, whatever the case asked for",
       "lookup\tDomain Users\t0\t513\tAll domain users\n",
       {"-S", "srv", "-Q", "d", "domain USERS"},
       "\"Domain Users\",513,\"All domain users\"\n",
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "push_frame",
        "worker srv domain USERS 2", "free_frame", "free_context"}},
      {"a lookup through the worker: UTF-8 texts byte for byte, the largest identifier",
       "lookup\tGruppe M\xc3\xbcller \xe2\x98\x83\t0\t4294967295\tTeam \"Ops\", night\n",
       {"-S", "srv", "-Q", "d", "-q", "'", "Gruppe M\xc3\xbcller \xe2\x98\x83"},
       "'Gruppe M\xc3\xbcller \xe2\x98\x83',4294967295,'Team \"Ops\", night'\n",
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "push_frame",
        "worker srv Gruppe M\xc3\xbcller \xe2\x98\x83 2", "free_frame", "free_context"}},
      {"a lookup through the worker of a name the server does not know",
       "lookup\tDomain Users\t0\t513\n",
       {"-S", "srv", "Nobody"},
       "",
       lookup_failure("Nobody", "no group of that name: The group name could not be found. (2220)"),
       1,
       {"init", "set_username qbars", "set_password secret", "push_frame", "worker srv Nobody 2",
        "free_frame", "local group srv Nobody 0"}},
      {"a lookup through the worker of a user's name: not a group (WERR_INVALID_DATATYPE)",
       "lookup\tAdministrator\t1804\t500\n",
       {"-S", "srv", "Administrator"},
       "",
       lookup_failure("Administrator",
                      "that name is not a group's: The specified data type is invalid. (1804)"),
       1,
       {"init", "set_username qbars", "set_password secret", "push_frame",
        "worker srv Administrator 2", "free_frame", "local group srv Administrator 0"}},
      {"a builtin group's name: a group, but not a global one",
       "lookup\tAdministrators\t1804\t544\nalias\tAdministrators\n",
       {"-S", "srv", "Administrators"},
       "",
       lookup_failure("Administrators",
                      "that is a builtin or domain-local group, not a global group; -S ldap://srv "
                      "--local-groups lists it (2220)"),
       1,
       {"init", "set_username qbars", "set_password secret", "push_frame",
        "worker srv Administrators 2", "free_frame", "local group srv Administrators 0"}},
      {"no worker: the identifier from the public lookup, the texts from a listing that stops "
       "there",
       "lookup\tDomain Users\t0\t513\n"
       "enum\t234\t4\t2\ngroup\t512\tDomain Admins\tAdmins\ngroup\t513\tDomain Users\tAll users\n"
       "enum\t0\t4\t4\ngroup\t514\tDomain Guests\ngroup\t515\tDomain Computers\n",
       {"-S", "srv", "-Q", "d", "Domain Users"},
       "\"Domain Users\",513,\"All users\"\n",
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "lookup srv Domain Users 2",
        "enum srv 2 4294967295 0", "free_context"},
       kWithoutWorker},
      {"no worker: the group in a later batch of the listing",
       "lookup\tDomain Guests\t0\t514\n"
       "enum\t234\t4\t2\ngroup\t512\tDomain Admins\tAdmins\ngroup\t513\tDomain Users\tAll users\n"
       "enum\t0\t4\t4\ngroup\t514\tDomain Guests\tGuests\ngroup\t515\tDomain Computers\n",
       {"-S", "srv", "-Q", "d", "Domain Guests"},
       "\"Domain Guests\",514,\"Guests\"\n",
       "",
       0,
       {"init", "set_username qbars", "set_password secret", "lookup srv Domain Guests 2",
        "enum srv 2 4294967295 0", "enum srv 2 4294967295 2", "free_context"},
       kWithoutWorker},
      {"no worker: a group the server does not know",
       "lookup\tDomain Users\t0\t513\n",
       {"-S", "srv", "Nobody"},
       "",
       lookup_failure("Nobody", "no group of that name (2220)"),
       1,
       {"init", "set_username qbars", "set_password secret", "lookup srv Nobody 2",
        "local group srv Nobody 0"},
       kWithoutWorker},
      {"no worker: a listing that cycles without the group",
       "lookup\tx\t0\t77\nenum\t234\t10\t1\ngroup\t1\ta\nenum\t234\t10\t2\ngroup\t2\tb\nrepeat\n",
       {"-S", "srv", "x"},
       "",
       lookup_failure("x", "no group of that name (2220)"),
       1,
       {"init", "set_username qbars", "set_password secret", "lookup srv x 2",
        "enum srv 2 4294967295 0", "enum srv 2 4294967295 1", "enum srv 2 4294967295 2",
        "local group srv x 0"},
       kWithoutWorker},
      {"no worker: a lookup that the server refuses",
       "lookup\tx\t5\t0\n",
       {"-S", "srv", "x"},
       "",
       lookup_failure("x", "status 5"),
       1,
       {"init", "set_username qbars", "set_password secret", "lookup srv x 2"},
       kWithoutWorker},
  };
  // Each case builds its own ScriptedLibrary, so scripts and logs never mix between cases.
  for (const Case& c : cases) expect_runs_as_scripted(c);
}

// libnetapi leaves every display batch's texts and reply on its context; a listing frees what each
// batch left once it is copied, the first batch's too, and never the connection the first call
// made (which holds a part shaped like a reply whose pointer is no pointer).
TEST(SambaGroupDirectory, WhatEachBatchLeavesOnTheContextIsFreed) {
  // Three batches of two groups with descriptions. The first two end in 234, as in the paging
  // cases above, so the program asks for the next batch.
  const std::string script =
      "enum\t234\t0\t2\ngroup\t1\ta\tA\ngroup\t2\tb\tB\n"
      "enum\t234\t0\t4\ngroup\t3\tc\tC\ngroup\t4\td\tD\n"
      "enum\t0\t0\t6\ngroup\t5\te\tE\ngroup\t6\tf\tF\n";
  // The counts follow from what each batch leaves. Two counts per reply over 3 batches give 6.
  // With nothing freed, the reply, its two counts, one copy and four texts make 8 per batch, 24 in
  // all.
  const struct {
    std::string library;
    std::string leftovers;
  } cases[] = {
      // Each reply's two counts stay.
      {kLibrary, "context holds 6 leftovers"},
      // A library without talloc's walk: everything stays (3 batches: the reply, its two counts,
      // the first copy and four texts each).
      {kWithoutWorker, "context holds 24 leftovers"},
      // A library that lays a batch out otherwise and keeps its texts: nothing taken from it.
      {kOtherLayout, "context holds 24 leftovers"},
  };
  // Every variant must yield the same six records and free each buffer once. Only the leftover
  // line differs, and it may appear anywhere in the log.
  for (const auto& c : cases) {
    ScriptedLibrary library(script, c.library);
    ProgramResult got = library.run({"-S", "srv", "-Q", "d"});
    EXPECT_EQ(got.out,
              "\"a\",1,\"A\"\n\"b\",2,\"B\"\n\"c\",3,\"C\"\n\"d\",4,\"D\"\n"
              "\"e\",5,\"E\"\n\"f\",6,\"F\"\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.exit_status, 0);
    const auto log = library.log();
    EXPECT_NE(std::find(log.begin(), log.end(), c.leftovers), log.end()) << c.leftovers;
    library.expect_buffers_freed_once();
  }
}

// What libnetapi says of each status it can answer, in the line before the error line; a status
// it has no text for, the number alone; a host name that does not resolve, the resolver's reason
// too (worked out here by the same C library, as it depends on the machine's resolver).
TEST(SambaGroupDirectory, EveryFailureSaysWhy) {
  // The .invalid top-level name is reserved never to resolve. If it resolves here the test stops,
  // because the expected text is that of a failed lookup.
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo("nosuch.invalid", nullptr, nullptr, &found);
  ASSERT_NE(resolved, 0) << "nosuch.invalid resolves on this machine";
  // EAI_SYSTEM leaves the real cause in errno, so strerror gives the text; any other code has its
  // own text from gai_strerror. The program must print whichever applies the same way.
  const std::string unknown_host =
      resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
  // reason is the stderr line without its quillmot: prefix. The host with an escape sequence, a
  // bell and a newline must come out with those bytes written as \x1b, \x07 and \n, keeping the
  // line whole. Failures of init and of the credentials carry no listing prefix. A status with no
  // text comes out as status and its number.
  const struct {
    std::string script;
    std::vector<std::string> words;
    std::string reason;
  } cases[] = {
      {"enum\t5\t0\t0\n",
       {"-S", "localhost"},
       "listing the groups of \\\\localhost as qbars: Access is denied. (5)"},
      {"enum\t53\t0\t0\n",
       {"-S", "localhost"},
       "listing the groups of \\\\localhost as qbars: The network path was not found. (53)"},
      {"enum\t1003\t0\t0\n",
       {"-S", "localhost"},
       "listing the groups of \\\\localhost as qbars: connecting or logging on failed: Failed to "
       "connect to IPC$ share on localhost (1003)"},
      {"enum\t1003\t0\t0\n",
       {"-S", "nosuch.invalid"},
       "listing the groups of \\\\nosuch.invalid as qbars: connecting or logging on failed: "
       "Failed to connect to IPC$ share on nosuch.invalid; nosuch.invalid: " +
           unknown_host + " (1003)"},
      {"enum\t1326\t0\t0\n",
       {"-S", "localhost"},
       "listing the groups of \\\\localhost as qbars: the server refused the password of that "
       "account: Logon failure: Unknown user name or bad password. (1326)"},
      {"enum\t1003\t0\t0\n",
       {"-S", "a\x1b]0;x\x07\nb"},
       "listing the groups of \\\\a\\x1b]0;x\\x07\\nb as qbars: connecting or logging on failed: "
       "Failed to connect to IPC$ share on "
       "a\\x1b]0;x\\x07\\nb; a\\x1b]0;x\\x07\\nb: " +
           unknown_host + " (1003)"},
      {"enum\t1722\t0\t0\n",
       {"-S", "localhost"},
       "listing the groups of \\\\localhost as qbars: The RPC server is unavailable. (1722)"},
      {"enum\t0\t0\t0\ninit\t2\n",
       {"-S", "localhost"},
       "cannot initialise libnetapi.so.1: status 2"},
      {"enum\t0\t0\t0\nrefuse_credentials\n",
       {"-S", "localhost"},
       "libnetapi.so.1 did not take the credentials"},
      {"enum\t9999\t0\t0\n",
       {"-S", "localhost"},
       "listing the groups of \\\\localhost as qbars: status 9999"},
      {"lookup\tstaff\t5\t0\n",
       {"-S", "localhost", "staff"},
       "looking up \"staff\" on \\\\localhost as qbars: Access is denied. (5)"},
  };
  for (const auto& c : cases) {
    ScriptedLibrary library(c.script);
    ProgramResult got = library.run(c.words);
    // Scripts starting with enum are listings and the one starting with lookup is a lookup; that
    // choice picks the closing ERROR line.
    const std::string error = c.script[0] == 'e' ? kEnumError : kLookupError;
    EXPECT_EQ(got.out, "") << c.reason;
    EXPECT_EQ(got.err, "quillmot: " + c.reason + "\n" + error) << c.reason;
    EXPECT_EQ(got.exit_status, 1) << c.reason;
  }
}

// CSV and JSON Lines, read back by Python's own csv and json modules, give every hard text back
// (JSON with U+FFFD for what is not UTF-8, and a line saying so for each such group), with the
// header and keys of each query level, whatever delimiters CSV is given.
TEST(SambaGroupDirectory, FormatsReadBackExactly) {
  // hard_texts makes records with hard texts, and listing_script makes the script that replays
  // them as one listing. One group the program calls group 6 holds text that is not UTF-8, so
  // every case, CSV or JSON, expects the one replacement line on stderr.
  const std::vector<MadeRecord> made = hard_texts(false);
  const std::string script = listing_script(made);
  const std::string replaced =
      "quillmot: group 6: a text that is not UTF-8, written with U+FFFD in place of what is not\n";
  // CSV and JSON alike: UTF-8 text, whatever the directory holds.
  const struct {
    std::string format;
    int level;
    std::vector<std::string> words;
    std::string delimiter, record_end, err;
  } cases[] = {
      {"csv", 2, {}, ",", "\\n", replaced},
      {"csv", 2, {"-d", ";", "-r", "\\r\\n"}, ";", "\\r\\n", replaced},
      {"csv", 1, {"-d", "\\t"}, "\t", "\\n", replaced},
      {"csv", 0, {}, ",", "\\n", replaced},
      {"json", 2, {}, "", "", replaced},
      {"json", 1, {}, "", "", replaced},
      {"json", 0, {}, "", "", replaced},
  };
  for (const auto& c : cases) {
    ScriptedLibrary library(script);
    // "nid"[c.level] turns the query level into its -Q letter: 0 is n, 1 is i and 2 is d. words[5]
    // is that letter, used to label failures.
    std::vector<std::string> words = {"-S",     "srv", "-F",
                                      c.format, "-Q",  std::string(1, "nid"[c.level])};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProgramResult got = library.run(words);
    const std::string what = c.format + " -Q " + words[5] + " " + c.delimiter;
    // The levels below 2 say nothing of the description, so only the name can be replaced.
    EXPECT_EQ(got.err, c.err) << what;
    EXPECT_EQ(got.exit_status, 0) << what;
    // An empty result from read_back is the pass. It is given the format, level, field delimiter,
    // record end, the output and the records that were made.
    EXPECT_EQ(read_back(c.format, c.level, c.delimiter, c.record_end, got.out, made), "") << what;
  }
}

// A listing that fails after some batches leaves whole records in either format, which readers read
// up to the failure; the failure says why and ends as in the default format.
TEST(SambaGroupDirectory, AFailedListingLeavesWholeRecordsInEveryFormat) {
  // The first group's name holds a comma and quotes, so CSV must quote it and double each inner
  // quote, and JSON must escape each quote. The last script line fails the second call after both
  // groups have arrived.
  const std::string script =
      "enum\t234\t0\t2\ngroup\t1\ta,\"1\"\tA\ngroup\t2\tb\tB\nenum\t59\t0\t2\n";
  const std::string err = listing_failure(
      "the connection to \\\\srv was lost after 2 groups; the listing is incomplete: An "
      "unexpected network error occurred. (59)");
  // CSV starts with its header line and JSON names each field as a key. Both keep the two whole
  // records before the failure, and stderr matches the default format's.
  for (const auto& [format, out] : std::vector<std::pair<std::string, std::string>>{
           {"csv", "name,id,description\n\"a,\"\"1\"\"\",1,\"A\"\n\"b\",2,\"B\"\n"},
           {"json",
            "{\"name\":\"a,\\\"1\\\"\",\"id\":1,\"description\":\"A\"}\n"
            "{\"name\":\"b\",\"id\":2,\"description\":\"B\"}\n"}}) {
    ScriptedLibrary library(script);
    ProgramResult got = library.run({"-S", "srv", "-Q", "d", "-F", format});
    EXPECT_EQ(got.out, out) << format;
    EXPECT_EQ(got.err, err) << format;
    EXPECT_EQ(got.exit_status, 1) << format;
  }
}

// Each way of asking for signed sessions alone, both (the public one wins), and none (refused).
TEST(SambaGroupDirectory, SigningIsAskedForTheWayTheLibraryOffers) {
  // The calls that kLibrary and kSigningByCredentials must log, joined with |. Signing is asked
  // for on the credentials after get_creds and before the first display call.
  const std::string by_credentials =
      "init|set_username qbars|set_password secret|get_creds|"
      "set_smb_signing 3 6|display srv 3 0 1024 10240|free_context";
  // kSigningByOverride passes client signing = required before init and never asks on the
  // credentials. kWithoutSigning logs no call at all, not even init, and the listing fails with
  // the line refusing it.
  const struct {
    std::string library, out, err;
    int status;
    std::string calls;
  } cases[] = {
      {kLibrary, "\"a\"\n", "", 0, by_credentials},
      {kSigningByCredentials, "\"a\"\n", "", 0, by_credentials},
      {kSigningByOverride, "\"a\"\n", "", 0,
       "store_lp_set_cmdline client signing = required|init|set_username qbars|"
       "set_password secret|display srv 3 0 1024 10240|free_context"},
      {kWithoutSigning, "",
       "quillmot: cannot ask libnetapi.so.1 for signed sessions\n" + kEnumError, 1, ""},
  };
  for (const auto& c : cases) {
    ScriptedLibrary library("enum\t0\t1\t1\ngroup\t1\ta\n", c.library);
    ProgramResult got = library.run({"-S", "srv"});
    EXPECT_EQ(got.out, c.out) << c.library;
    EXPECT_EQ(got.err, c.err) << c.library;
    EXPECT_EQ(got.exit_status, c.status) << c.library;
    std::string calls;
    for (std::string line : library.log()) {
      // Unlike calls(), this keeps the get_creds and set_smb_signing lines. It cuts display lines
      // at " diverted" and other lines at " fds ", so an init line followed by its descriptor
      // numbers becomes init. Lines without the marker stay whole.
      line = line.substr(0, line.find(line.rfind("display ", 0) == 0 ? " diverted" : " fds "));
      if (line.rfind("buffer ", 0) == 0 || line.rfind("free ", 0) == 0) continue;
      if (line.rfind("context holds ", 0) == 0 || line.rfind("debug level ", 0) == 0) continue;
      calls += (calls.empty() ? "" : "|") + line;
    }
    EXPECT_EQ(calls, c.calls) << c.library;
  }
}

// Three runs that end differently: a lost connection, an endless cycle, and a lookup found through
// a listing, each with and without the worker. Whatever the status, each buffer must be freed
// once. The script starting with lookup runs as a lookup of x, the others as -Qn listings.
TEST(SambaGroupDirectory, EveryBufferIsFreedOnceWhateverTheOutcome) {
  for (const char* script :
       {"enum\t234\t4\t2\ngroup\t1\ta\ngroup\t2\tb\nenum\t59\t0\t2\n",
        "enum\t234\t10\t1\ngroup\t1\ta\nenum\t234\t10\t2\ngroup\t2\tb\nrepeat\n",
        "lookup\tx\t0\t2\nenum\t0\t2\t2\ngroup\t1\ta\ngroup\t2\tx\n"}) {
    for (const std::string& directory : {kLibrary, kWithoutWorker}) {
      ScriptedLibrary library(script, directory);
      library.run({"-S", "srv", script[0] == 'l' ? "x" : "-Qn"});
      library.expect_buffers_freed_once();
    }
  }
}

// descriptor_3, when set, is the text the program finds on descriptor 3; an empty string gives a
// descriptor already at its end.
struct CredentialCase {
  const char* what;
  std::vector<std::string> env;
  std::string out, err;
  int status;
  // The environment the library saw at init (USER, PASSWD, PASSWD_FILE), then the calls that
  // set who logs on.
  std::string init;
  std::vector<std::string> setters;
  std::optional<std::string> descriptor_3 = std::nullopt;
};

// init is the same in every case that reaches init. Whatever USER, PASSWD, PASSWD_FD and
// PASSWD_FILE held, the library sees the same values, and who logs on reaches it only through
// set_username and set_password. Cases that fail while reading a password expect no init line at
// all.
TEST(SambaGroupDirectory, CredentialsAreSetExplicitlyWhenAPasswordIsGiven) {
  const std::string kAnonymousNotice =
      "quillmot: USER names qbars, but no password was found (PASSWD, PASSWD_FILE, PASSWD_FD) and "
      "there is no terminal to ask: the session is anonymous";
  const std::string script = "enum\t0\t1\t1\ngroup\t513\tDomain Users\n";
  const std::string listed = "\"Domain Users\"\n";
  const std::string password_file =
      (std::filesystem::temp_directory_path() / "quillmot-test-password").string();
  // Only the first line, from-file, is the password; the second line shows that the rest is
  // ignored.
  write_file(password_file, "from-file\nsecond line\n");
  // An anonymous session is set_username % with no set_password. USER=% or an empty USER asks for
  // it silently. A USER with no password and no terminal falls into it with the notice line, which
  // also names set variables that look close to the read ones. PASSWD_FD wins over PASSWD_FILE. A
  // descriptor that cannot be read or does not parse fails with status 1 instead of falling back
  // to anonymous.
  const CredentialCase cases[] = {
      {"user and password in USER",
       {"USER=qbars%secret"},
       listed,
       "",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username qbars", "set_password secret"}},
      {"a domain user and PASSWD",
       {"USER=QUILL\\qbars", "PASSWD=pw"},
       listed,
       "",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username QUILL\\qbars", "set_password pw"}},
      {"PASSWD_FILE: its first line",
       {"USER=qbars", "PASSWD_FILE=" + password_file},
       listed,
       "",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username qbars", "set_password from-file"}},
      {"a password for nobody named is for the login name",
       {"LOGNAME=operator", "PASSWD=pw"},
       listed,
       "",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username operator", "set_password pw"}},
      {"USER='%' asks for an anonymous session, and the library never sees it",
       {"USER=%"},
       listed,
       "",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username %"}},
      {"USER='' asks for an anonymous session",
       {"USER="},
       listed,
       "",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username %"}},
      {"no password, no ticket and no terminal: an anonymous session, as USER='%' asks, and a "
       "line that says so",
       {"USER=qbars"},
       listed,
       kAnonymousNotice + "; USER='%' asks for an anonymous session without this line\n",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username %"}},
      {"the same, and variables that look meant for a password",
       {"USER=qbars", "PASSWORD_FILE=/secret", "PASSWD_FIL=/secret", "Passwd=x"},
       listed,
       kAnonymousNotice +
           "; set but not read: PASSWORD_FILE (PASSWD_FILE?) PASSWD_FIL (PASSWD_FILE?) Passwd "
           "(PASSWD?); USER='%' asks for an anonymous session without this line\n",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username %"}},
      {"PASSWD_FD: a line of the descriptor, over PASSWD_FILE, which is not read",
       {"USER=qbars", "PASSWD_FD=3", "PASSWD_FILE=/nonexistent/password"},
       listed,
       "",
       0,
       "USER=- PASSWD=- PASSWD_FD=- PASSWD_FILE=-",
       {"set_username qbars", "set_password from-fd"},
       "from-fd\nsecond line\n"},
      {"PASSWD_FD with nothing open there fails, never an anonymous session",
       {"USER=qbars", "PASSWD_FD=9"},
       "",
       "quillmot: cannot read PASSWD_FD 9: Bad file descriptor\n" + kEnumError,
       1,
       "",
       {}},
      {"PASSWD_FD at its end already",
       {"PASSWD_FD=3"},
       "",
       "quillmot: cannot read PASSWD_FD 3: nothing to read\n" + kEnumError,
       1,
       "",
       {},
       ""},
      {"PASSWD_FD naming no descriptor",
       {"USER=qbars%secret", "PASSWD_FD=3x"},
       "",
       "quillmot: cannot read PASSWD_FD 3x: not a descriptor's number\n" + kEnumError,
       1,
       "",
       {}},
      {"an unreadable PASSWD_FILE fails before the library is loaded, saying why",
       {"USER=qbars", "PASSWD_FILE=/nonexistent/password"},
       "",
       "quillmot: cannot read PASSWD_FILE /nonexistent/password: No such file or directory\n" +
           kEnumError,
       1,
       "",
       {}},
  };
  for (const CredentialCase& c : cases) {
    ScriptedLibrary library(script);
    ProgramRun program;
    program.descriptor_3 = c.descriptor_3;
    // Each case gets a new library, so its log holds only this run. c.env replaces the default, so
    // USER is absent unless the case sets it.
    ProgramResult got = library.run({"-S", "srv"}, c.env, program);
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.exit_status, c.status) << c.what;
    std::string init;
    std::vector<std::string> setters;
    for (const std::string& line : library.log()) {
      if (line.rfind("init ", 0) == 0) {
        std::smatch m;
        // The match runs from USER= to the end of the PASSWD_FILE field, covering the whole
        // variable report on the init line.
        if (std::regex_search(line, m, std::regex("USER=.* PASSWD_FILE=[^ ]*"))) init = m[0];
      }
      // Keeps only the calls that choose who logs on; the signing call also starts with set_ and
      // is left out.
      if (line.rfind("set_", 0) == 0 && line.rfind("set_smb_signing", 0) != 0)
        setters.push_back(line);
    }
    EXPECT_EQ(init, c.init) << c.what;
    EXPECT_EQ(setters, c.setters) << c.what;
  }
  std::filesystem::remove(password_file);
}

TEST(SambaGroupDirectory, APasswordTypedAtTheTerminalCountsAsGiven) {
  const std::string script = "enum\t0\t1\t1\ngroup\t513\tDomain Users\n";
  struct {
    const char* what;
    std::vector<std::string> env;
    std::string typed, err;
    std::vector<std::string> setters;
  } cases[] = {
      {"a password typed for USER",
       {"USER=qbars"},
       "typed pw\n",
       "Password for qbars: ",
       {"set_username qbars", "set_password typed pw"}},
      {"a password typed for the login name",
       {"LOGNAME=operator"},
       "pw\n",
       "Password for operator: ",
       {"set_username operator", "set_password pw"}},
      {"nothing typed: an anonymous session, as with no terminal",
       {"USER=qbars"},
       "\n",
       "Password for qbars: ",
       {"set_username %"}},
      {"a password given: no prompt",
       {"USER=qbars%secret"},
       "",
       "",
       {"set_username qbars", "set_password secret"}},
      {"an anonymous session asked for: no prompt", {"USER=%"}, "", "", {"set_username %"}},
  };
  for (const auto& c : cases) {
    ScriptedLibrary library(script);
    ProgramRun program;
    // stdin is a terminal fed with c.typed. The prompt goes to stderr with no newline after it. A
    // password given, or % asked for, leaves the terminal unprompted.
    program.terminal_stdin = true;
    program.terminal_input = c.typed;
    ProgramResult got = library.run({"-S", "srv"}, c.env, program);
    EXPECT_EQ(got.out, "\"Domain Users\"\n") << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.exit_status, 0) << c.what;
    // A prompt that kept waiting for input never typed would show up here as a timeout.
    EXPECT_FALSE(got.timed_out) << c.what;
    std::vector<std::string> setters;
    for (const std::string& line : library.log())
      if (line.rfind("set_", 0) == 0 && line.rfind("set_smb_signing", 0) != 0)
        setters.push_back(line);
    EXPECT_EQ(setters, c.setters) << c.what;
  }
}

// What a nightly job leans on: a wait that never ends is cut at --timeout with the records before
// it standing; -o replaces its file only when the run succeeds, never leaving a stray one; and
// --no-anonymous fails before the library is even initialised.
TEST(SambaGroupDirectory, ANightlyJobFailsLoudlyAndKeepsYesterdaysFile) {
  // A server that goes silent after its first batch of two groups, with --timeout=1 on the command
  // line. The run must give up within a second, with those two records already written.
  const std::string two_then_silence =
      "enum\t234\t0\t2\ngroup\t1\ta\ngroup\t2\tb\nenum\t0\t0\t0\ngroup\t3\tc\nstall\t1\t30\n";
  const std::string whole = "enum\t0\t0\t0\ngroup\t1\ta\ngroup\t2\tb\n";
  // mkdtemp replaces the XXXXXX in made's own buffer, so made ends up holding the directory's real
  // name.
  const std::string dir = std::filesystem::temp_directory_path() / "quillmot-nightly-XXXXXX";
  std::string made = dir;
  ASSERT_NE(mkdtemp(made.data()), nullptr);
  const std::string file = made + "/groups.txt", empty_password = made + "/empty";
  // An empty file, for the case of a PASSWD_FILE that has no first line.
  std::ofstream(empty_password).flush();
  const std::string no_answer =
      "quillmot: listing the groups of \\\\srv as qbars: no answer from "
      "\\\\srv within 1 s\n" +
      kEnumError;
  const std::string refused =
      "quillmot: listing the groups of \\\\srv as qbars: the server "
      "refused the password of that account: Logon failure: Unknown user "
      "name or bad password. (1326)\n" +
      kEnumError;
  const std::string anonymous_refused =
      "the session would be anonymous, which --no-anonymous refuses\n";
  // initialised says whether init appears in calls(). Every --no-anonymous refusal and the empty
  // PASSWD_FILE must fail before the library is initialised.
  struct {
    const char* what;
    std::string script;
    std::vector<std::string> words, env;
    std::string typed;           // at a terminal, when not empty
    std::string out, err, file;  // the file after the run
    int status;
    bool initialised;
  } cases[] = {
      {"a server gone silent after a batch",
       two_then_silence,
       {"-S", "srv", "--timeout=1"},
       {"USER=qbars%secret"},
       "",
       "\"a\"\n\"b\"\n",
       no_answer,
       "yesterday\n",
       1,
       true},
      {"the same into a file",
       two_then_silence,
       {"-S", "srv", "--timeout", "1", "-o", file},
       {"USER=qbars%secret"},
       "",
       "",
       no_answer,
       "yesterday\n",
       1,
       true},
      {"a refused password into a file",
       "enum\t1326\t0\t0\n",
       {"-S", "srv", "--output=" + file},
       {"USER=qbars%secret"},
       "",
       "",
       refused,
       "yesterday\n",
       1,
       true},
      {"a listing that succeeds replaces the file",
       whole,
       {"-S", "srv", "-o", file, "-Q", "i"},
       {"USER=qbars%secret"},
       "",
       "",
       "",
       "\"a\",1\n\"b\",2\n",
       0,
       true},
      {"-o - is standard output",
       whole,
       {"-S", "srv", "-o", "-"},
       {"USER=qbars%secret"},
       "",
       "\"a\"\n\"b\"\n",
       "",
       "yesterday\n",
       0,
       true},
      {"USER='%' with --no-anonymous",
       whole,
       {"-S", "srv", "--no-anonymous", "-o", file},
       {"USER=%"},
       "",
       "",
       "quillmot: USER='%' asks for an anonymous session, which --no-anonymous "
       "refuses\n" +
           kEnumError,
       "yesterday\n",
       1,
       false},
      {"no password and no terminal with --no-anonymous",
       whole,
       {"-S", "srv", "--no-anonymous"},
       {"USER=qbars", "PASSWORD_FILE=/x"},
       "",
       "",
       "quillmot: no password (PASSWD, PASSWD_FILE, PASSWD_FD) and no Kerberos ticket was found, "
       "and there is no terminal to ask; set but not read: PASSWORD_FILE (PASSWD_FILE?): " +
           anonymous_refused + kEnumError,
       "yesterday\n",
       1,
       false},
      {"nothing typed at the prompt with --no-anonymous",
       whole,
       {"-S", "srv", "--no-anonymous"},
       {"USER=qbars"},
       "\n",
       "",
       "Password for qbars: quillmot: no password was typed at the prompt: " + anonymous_refused +
           kEnumError,
       "yesterday\n",
       1,
       false},
      {"no USER at all, no terminal, with --no-anonymous",
       whole,
       {"-S", "srv", "--no-anonymous"},
       {},
       "",
       "",
       "quillmot: no password (PASSWD, PASSWD_FILE, PASSWD_FD) and no Kerberos ticket was "
       "found, and there is no terminal to ask: " +
           anonymous_refused + kEnumError,
       "yesterday\n",
       1,
       false},
      {"a connection lost after a batch, into a file",
       "enum\t234\t0\t2\ngroup\t1\ta\ngroup\t2\tb\nenum\t59\t0\t0\n",
       {"-S", "srv", "-o", file},
       {"USER=qbars%secret"},
       "",
       "",
       "quillmot: listing the groups of \\\\srv as qbars: the connection to \\\\srv was lost after "
       "2 groups; the listing is incomplete: An unexpected network error occurred. (59)\n" +
           kEnumError,
       "yesterday\n",
       1,
       true},
      {"a password given with --no-anonymous",
       whole,
       {"-S", "srv", "--no-anonymous"},
       {"USER=qbars%secret"},
       "",
       "\"a\"\n\"b\"\n",
       "",
       "yesterday\n",
       0,
       true},
      {"an empty PASSWD_FILE",
       whole,
       {"-S", "srv"},
       {"USER=qbars", "PASSWD_FILE=" + empty_password},
       "",
       "",
       "quillmot: PASSWD_FILE " + empty_password + " is empty: its first line is the password\n" +
           kEnumError,
       "yesterday\n",
       1,
       false},
  };
  for (const auto& c : cases) {
    // Each case starts from the same old file. A failed run must leave yesterday in place, and
    // only a successful -o run replaces it.
    std::ofstream(file) << "yesterday\n";
    ScriptedLibrary library(c.script);
    ProgramRun program;
    // Only cases that type something get a terminal on stdin; the rest have none to prompt at.
    program.terminal_stdin = !c.typed.empty();
    program.terminal_input = c.typed;
    const auto start = std::chrono::steady_clock::now();
    ProgramResult got = library.run(c.words, c.env, program);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.exit_status, c.status) << c.what;
    EXPECT_FALSE(got.timed_out) << c.what;
    // Well below the 30 second run timeout, so a --timeout that did not cut the silent server
    // short fails here.
    EXPECT_LT(seconds, 10) << c.what;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.file) << c.what;
    // Nothing beside it: no new file left over.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(made)) ++files;
    // Two entries, groups.txt and the empty password file; a third would be a file the output left
    // behind.
    EXPECT_EQ(files, 2u) << c.what;
    const std::vector<std::string> calls = library.calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "init") != calls.end(), c.initialised)
        << c.what;
  }
  // The file's mode: the old file's where there was one, else what the umask leaves of 0666.
  ScriptedLibrary library(whole);
  // A successful -o run keeps the mode of the file it replaces, here 0640, rather than taking a
  // new one.
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  EXPECT_EQ(library.run({"-S", "srv", "-o", file}).exit_status, 0);
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
  std::filesystem::remove(file);
  EXPECT_EQ(library.run({"-S", "srv", "-o", file}).exit_status, 0);
  // umask can only be read by setting it, so it is set to 0 and put straight back. With a mask of
  // 022, the new file is expected to be 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0666 & ~mask));
  std::filesystem::remove_all(made);
}

// A listing watched on a terminal while its records go to a pipe says how far it has come, on one
// line rewritten in place, cleared before the lines that say why it failed and before the end.
TEST(SambaGroupDirectory, AWatchedListingShowsHowFarItHasCome) {
  // Twelve groups listed in one batch, with the script slowing each call. Each group's members are
  // asked for in turn and g12's fail with status 5, so eleven records reach stdout.
  std::string script = "slow\t40\nenum\t0\t12\t12\n";
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "g" + std::to_string(i);
    script += "group\t" + std::to_string(i) + "\t" + name + "\n";
    script += "members\t" + name + "\t" + (i == 12 ? "5" : "0") + "\t0\tuser\n";
  }
  const std::string why =
      "quillmot: listing the members of \"g12\" on \\\\srv as qbars: Access is denied. (5)\n"
      "ERROR in NetGroupGetUsers()\n";
  for (bool watched : {true, false}) {
    ScriptedLibrary library(script);
    ProgramRun program;
    // When watched, only stderr is a terminal and stdout stays a pipe.
    program.terminal_stderr = watched;
    ProgramResult got = library.run({"-S", "srv", "-Q", "m"}, {"USER=qbars%secret"}, program);
    EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 11);
    EXPECT_EQ(got.exit_status, 1);
    // Not watched, stderr holds the failure lines alone, with no progress text.
    if (!watched) {
      EXPECT_EQ(got.err, why);
      continue;
    }
    // About 0.48 s of listing: a first line after a quarter of a second, then its rewrite.
    ASSERT_GT(got.err.size(), why.size());
    // progress is whatever precedes the failure lines. The regex wants it to open with a carriage
    // return and hold one or more quillmot: N groups lines, each rewriting the last and padded
    // with spaces. It must end with a run of spaces between carriage returns, which clears the
    // line.
    const std::string progress = got.err.substr(0, got.err.size() - why.size());
    EXPECT_EQ(got.err.substr(progress.size()), why);
    EXPECT_TRUE(std::regex_match(
        progress, std::regex("\rquillmot: [0-9]+ groups(\rquillmot: [0-9]+ groups *)*\r +\r")))
        << got.err;
  }
}

TEST(SambaGroupDirectory, ALibraryThatCannotBeLoadedIsNamedBeforeTheErrorLine) {
  // The ScriptDirectory serves only for a fresh temporary directory. A text file named
  // libnetapi.so.1 there is what the dynamic loader finds and rejects. The loader's own reason,
  // file too short, must appear after the package name.
  ScriptDirectory broken("");
  const std::string directory = std::filesystem::path(broken.script_path()).parent_path();
  write_file(directory + "/libnetapi.so.1", "not a shared library\n");
  ProgramRun program;
  program.file = QUILLMOT_BINARY;
  program.env = {"LD_LIBRARY_PATH=" + directory, "USER=%"};
  // Runs once as a listing and once as a lookup of g; three words mean a listing, which picks the
  // ERROR line.
  for (const auto& words : std::vector<std::vector<std::string>>{{"quillmot", "-S", "srv"},
                                                                 {"quillmot", "-S", "srv", "g"}}) {
    program.argv = words;
    ProgramResult got = run_program(program);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "quillmot: cannot load libnetapi.so.1 (package samba-libs): " + directory +
                           "/libnetapi.so.1: file too short\n" +
                           (words.size() == 3 ? kEnumError : kLookupError));
    EXPECT_EQ(got.exit_status, 1);
  }
}

TEST(SambaGroupDirectory, NothingTheLibraryPrintsReachesStandardOutput) {
  // The chatter line and each display call make the library print to what it holds as stdout. The
  // program diverts that to stderr, so the chatter lands in err while records stay alone on
  // stdout.
  const std::string script = "chatter\nenum\t234\t2\t1\ngroup\t1\ta\nenum\t0\t2\t2\ngroup\t2\tb\n";
  const std::string chatter = "Anonymous login successful\nenumerating\nenumerating\n";
  struct {
    const char* what;
    std::vector<int> closed;
    std::string out, err;
    // With stdin and stdout closed, the first batch's records cannot be written. The run then
    // fails after one display call, and the second enumerating line never comes. With all three
    // closed, it fails in silence.
    int status;
  } cases[] = {
      {"all descriptors open", {}, "\"a\"\n\"b\"\n", chatter, 0},
      {"standard error closed", {2}, "\"a\"\n\"b\"\n", "", 0},
      {"standard input and output closed",
       {0, 1},
       "",
       "Anonymous login successful\nenumerating\nERROR in write(): Bad file descriptor\n",
       1},
      {"all three closed", {0, 1, 2}, "", "", 1},
  };
  for (const auto& c : cases) {
    ScriptedLibrary library(script);
    ProgramRun program;
    program.closed_descriptors = c.closed;
    ProgramResult got = library.run({"-S", "srv"}, {"USER=%"}, program);
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.exit_status, c.status) << c.what;
    // The library's own descriptors never take the place of a standard one, and while it runs,
    // its standard output is standard error and our saved copy is closed on exec.
    int enum_calls = 0;
    for (const std::string& line : library.log()) {
      std::smatch m;
      // The first two numbers on the init line are descriptors the library holds. They must be 3
      // or more even when 0, 1 and 2 are closed.
      if (std::regex_match(line, m, std::regex("init fds (\\d+) (\\d+) .*"))) {
        EXPECT_GE(std::stoi(m[1]), 3) << c.what;
        EXPECT_GE(std::stoi(m[2]), 3) << c.what;
      }
      // Each display call must run with stdout diverted. The saved copy of stdout must be reported
      // as close-on-exec and not inherited.
      if (line.rfind("display ", 0) == 0) {
        ++enum_calls;
        EXPECT_NE(line.find(" diverted"), std::string::npos) << c.what << ": " << line;
        EXPECT_EQ(line.find(":inherited"), std::string::npos) << c.what << ": " << line;
        EXPECT_NE(line.find(":cloexec"), std::string::npos) << c.what << ": " << line;
      }
    }
    // Two batches on success. One when the first batch's write fails, because the listing stops
    // there.
    EXPECT_EQ(enum_calls, c.status == 0 ? 2 : 1) << c.what;
  }
}

}  // namespace
}  // namespace quillmot::testing
