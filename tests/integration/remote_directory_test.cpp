// The remote directory against real Samba servers: a domain controller and a classic standalone
// server, started by samba-servers.sh. rpcclient, an independent client, is the oracle.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "../support/run_program.h"
#include "platform/samba/samba_group_directory.h"

// clang-format off
#include <stdint.h>
#include <samba-4.0/netapi.h>
// clang-format on

namespace quillmot::testing {
namespace {

// Loopback addresses of this suite's own: a relay in front of the classic server, and a listener
// that never answers. Another build's suite, run beside this one, is given others.
const std::string kRelayAddress = QUILLMOT_RELAY_ADDRESS;
const std::string kSilentAddress = QUILLMOT_SILENT_ADDRESS;

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A listener that never accepts: the kernel completes a client's connection, and nothing ever
// reads or answers it. -1 where the port cannot be had.
int silent_listener(const std::string& address, int port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener, 8) == 0)
    return listener;
  close(listener);
  return -1;
}

struct Server {
  std::string host, user, password;
  std::string logon = "";  // how reason lines name the logon after " as USER"
};

std::map<std::string, std::string> read_ready_file() {
  std::map<std::string, std::string> values;
  std::ifstream in(QUILLMOT_SERVERS_DIR "/ready");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

class RemoteDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // A relay that writes to a client gone a moment before must not end the suite.
    std::signal(SIGPIPE, SIG_IGN);
    auto values = read_ready_file();
    if (values.empty()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true")
        FAIL() << "the Samba test servers are not running; CI must run this suite";
      GTEST_SKIP() << "the Samba test servers are not running (they need root: run make test "
                      "as root)";
    }
    dc_ = {values["dc_host"], values["dc_user"], values["dc_password"]};
    // The same DC over LDAP, sealed (Kerberos from the password), and inside TLS with the
    // certificate checked against its CA.
    ldap_ = {"ldap://" + dc_.host, dc_.user, dc_.password, " (Kerberos)"};
    ldaps_ = {"ldaps://" + dc_.host, dc_.user, dc_.password};
    ca_ = "LDAPTLS_CACERT=" + values["dc_ca"];
    classic_ = {values["classic_host"], values["classic_user"], values["classic_password"]};
  }

  // Whether this machine's SPNEGO finishes an NTLM logon to the DC (ldapsearch as the judge: MIT
  // Kerberos 1.21 to 1.22.1 cannot).
  static bool ntlm_logon_works(const Server& dc) {
    static const bool works = [&] {
      char file[] = "/tmp/quillmot-ntlm-XXXXXX";
      const int fd = mkstemp(file);
      const std::string line = "QUILL:" + dc.user + ":" + dc.password + "\n";
      const bool written = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
      if (fd >= 0) close(fd);
      ProgramRun run;
      run.file = "/usr/bin/ldapsearch";
      run.argv = {"ldapsearch",        "-Y", "GSS-SPNEGO", "-O", "minssf=56", "-H",
                  "ldap://" + dc.host, "-b", "",           "-s", "base",      "dnsHostName"};
      run.env = {"NTLM_USER_FILE=" + std::string(file)};
      const bool ok = written && run_program(run).exit_status == 0;
      unlink(file);
      if (!ok) std::cerr << "this machine's SPNEGO cannot finish an NTLM logon to the DC\n";
      return ok;
    }();
    return works;
  }

  static ProgramResult quillmot(const std::vector<std::string>& words, std::vector<std::string> env,
                                double timeout = 120,
                                std::optional<std::string> descriptor_3 = std::nullopt) {
    ProgramRun run;
    run.descriptor_3 = descriptor_3;
    run.file = QUILLMOT_BINARY;
    run.argv = {"quillmot"};
    run.argv.insert(run.argv.end(), words.begin(), words.end());
    env.push_back("ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0");
    env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" QUILLMOT_LSAN_SUPPRESSIONS);
    run.env = env;
    run.timeout_seconds = timeout;
    return run_program(run);
  }

  ProgramResult as(const Server& server, const std::vector<std::string>& words) {
    return quillmot(words, {"USER=" + server.user + "%" + server.password, ca_});
  }

  // (name, identifier) of every group, as rpcclient enumerates them.
  static std::multiset<std::pair<std::string, uint32_t>> oracle(const Server& server) {
    ProgramRun run;
    run.file = "/usr/bin/rpcclient";
    run.argv = {"rpcclient",     "-U",       server.user + "%" + server.password, "-c",
                "enumdomgroups", server.host};
    ProgramResult got = run_program(run);
    EXPECT_EQ(got.exit_status, 0) << got.err;
    std::multiset<std::pair<std::string, uint32_t>> groups;
    std::regex line(R"(^group:\[(.*)\] rid:\[0x([0-9a-f]+)\]$)");
    std::istringstream in(got.out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
      if (std::regex_match(text, m, line))
        groups.insert({m[1], static_cast<uint32_t>(std::stoul(m[2], nullptr, 16))});
    return groups;
  }

  // Lines of "name<TAB>id" as the program writes them with -q '' -d '\t'.
  static std::multiset<std::pair<std::string, uint32_t>> parse_tabbed(const std::string& out) {
    std::multiset<std::pair<std::string, uint32_t>> groups;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      auto tab = line.rfind('\t');
      EXPECT_NE(tab, std::string::npos) << line;
      if (tab == std::string::npos) continue;
      groups.insert({line.substr(0, tab), static_cast<uint32_t>(std::stoul(line.substr(tab + 1)))});
    }
    return groups;
  }

  void expect_every_group_once(const Server& server, size_t at_least) {
    ProgramResult got = as(server, {"-S", server.host, "-Q", "i", "-q", "", "-d", "\\t"});
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.err, "");
    auto listed = parse_tabbed(got.out);
    auto expected = oracle(server);
    EXPECT_GE(expected.size(), at_least);
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_TRUE(listed == expected) << "the listing differs from rpcclient's";
    std::set<std::pair<std::string, uint32_t>> distinct(listed.begin(), listed.end());
    EXPECT_EQ(distinct.size(), listed.size()) << "a group was written twice";
  }

  Server dc_, classic_, ldap_, ldaps_;
  std::string ca_;
};

TEST_F(RemoteDirectory, DomainControllerListsEveryGroupOnce) {
  expect_every_group_once(dc_, 3000);
}

TEST_F(RemoteDirectory, ClassicServerListsEveryGroupOnceOverSeveralBatches) {
  expect_every_group_once(classic_, 700);
}

// What each display batch leaves on libnetapi's context is freed once it is copied, counted by
// the real library itself (talloc's count of the blocks its context holds), in this process,
// after the first batch of a listing of the domain controller and after the last: it barely grows
// however many batches come. Kept, each batch would add about two blocks a group (measured on
// Samba 4.17: 33 blocks after the first batch and 37 after the third; with nothing freed, 6,181
// and 18,127).
TEST_F(RemoteDirectory, WhatEachBatchLeavesOnTheContextIsFreed) {
#ifdef QUILLMOT_SANITIZED
  GTEST_SKIP() << "in the sanitizer build the library's own leaks would be reported at exit";
#endif
  setenv("USER", (dc_.user + "%" + dc_.password).c_str(), 1);
  for (const char* name : {"PASSWD", "PASSWD_FD", "PASSWD_FILE"}) unsetenv(name);
  const auto context_blocks = [] {
    void* library = dlopen("libnetapi.so.1", RTLD_NOW | RTLD_NOLOAD);
    auto get_context =
        reinterpret_cast<NET_API_STATUS (*)(libnetapi_ctx**)>(dlsym(library, "libnetapi_getctx"));
    auto total_blocks =
        reinterpret_cast<size_t (*)(const void*)>(dlsym(library, "talloc_total_blocks"));
    libnetapi_ctx* context = nullptr;
    if (get_context == nullptr || total_blocks == nullptr || get_context(&context) != 0)
      return size_t{0};
    return total_blocks(context);
  };
  SambaGroupDirectory directory;
  const std::u16string server = u"\\\\" + std::u16string(dc_.host.begin(), dc_.host.end());
  GroupBatch batch;
  ResumeHandle resume = 0;
  size_t blocks_after_first = 0, batches = 0, groups = 0;
  for (NetStatus status = kNetErrorMoreData; status == kNetErrorMoreData; ++batches) {
    status = directory.NetGroupEnum(server, kPreferredMaxLength, &batch, &resume);
    ASSERT_TRUE(status == kNetSuccess || status == kNetErrorMoreData) << status;
    groups += batch.entries.size();
    if (batches == 0) blocks_after_first = context_blocks();
  }
  const size_t blocks_after_last = context_blocks();
  ASSERT_GE(groups, 3000u);
  ASSERT_GE(batches, 3u);
  ASSERT_GT(blocks_after_first, 0u);
  std::printf(
      "%zu batches of %zu groups: %zu blocks on the context after the first, %zu after the "
      "last\n",
      batches, groups, blocks_after_first, blocks_after_last);
  EXPECT_LT(blocks_after_last, blocks_after_first + 10 * batches);
}

TEST_F(RemoteDirectory, ServerNameWithOrWithoutBackslashesGivesTheSameBytes) {
  for (const Server& server : {dc_, classic_}) {
    ProgramResult plain = as(server, {"-S", server.host, "-Q", "d"});
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_FALSE(plain.out.empty());
    for (const std::string& typed :
         {"\\\\" + server.host, "\\\\\\\\" + server.host, "\\" + server.host, "//" + server.host}) {
      ProgramResult got = as(server, {"-S", typed, "-Q", "d"});
      EXPECT_EQ(got.exit_status, 0) << typed;
      EXPECT_EQ(got.err, "") << typed;
      EXPECT_TRUE(got.out == plain.out) << typed;
    }
  }
}

TEST_F(RemoteDirectory, Lookups) {
  uint32_t snowman_rid = 0, rnd_rid = 0;
  for (const auto& [name, rid] : oracle(dc_)) {
    if (name == "Gruppe M\xc3\xbcller \xe2\x98\x83") snowman_rid = rid;
    if (name == "R&D 'core' team") rnd_rid = rid;
  }
  ASSERT_NE(snowman_rid, 0u);
  ASSERT_NE(rnd_rid, 0u);
  // What the library says of a name the server does not know, and of one that is no group.
  const std::string kUnmapped =
      "no group of that name: No mapping between account names and SIDs was done. (1332)";
  const std::string kNotAGroup =
      "that name is not a group's: The specified data type is invalid. (1804)";
  struct Case {
    const Server* server;
    std::vector<std::string> words;
    std::string out, err;
    int status;
  } cases[] = {
      {&dc_, {"-Q", "d", "Domain Users"}, "\"Domain Users\",513,\"All domain users\"\n", "", 0},
      {&dc_, {"Domain Users"}, "\"Domain Users\"\n", "", 0},
      {&dc_,
       {"-Q", "d", "-q", "'", "-d", ";", "-r", "\\r\\n", "Domain Admins"},
       "'Domain Admins';512;'Designated administrators of the domain'\r\n",
       "",
       0},
      {&dc_,
       {"-Q", "d", "Gruppe M\xc3\xbcller \xe2\x98\x83"},
       "\"Gruppe M\xc3\xbcller \xe2\x98\x83\"," + std::to_string(snowman_rid) +
           ",\"Team \"Ops\", night shift\"\n",
       "",
       0},
      {&dc_,
       {"-Q", "d", "R&D 'core' team"},
       "\"R&D 'core' team\"," + std::to_string(rnd_rid) + ",\"desc, with \"quotes\"\"\n",
       "",
       0},
      {&dc_, {"No such group"}, "", kUnmapped, 1},
      {&classic_,
       {"-Q", "d", "Classic Group 7"},
       "\"Classic Group 7\",1006,\"Comment, number \"7\"\"\n",
       "",
       0},
      {&classic_,
       {"-Q", "d",
        "Klasse Gr\xc3\xbc\xc3\x9f"
        "e"},
       "\"Klasse Gr\xc3\xbc\xc3\x9f"
       "e\",1700,\"Sch\xc3\xb6n\"\n",
       "",
       0},
      {&classic_, {"Classic Group 9999"}, "", kUnmapped, 1},
      // Matched as the server matches, written as the server spells it.
      {&dc_, {"-Q", "d", "domain USERS"}, "\"Domain Users\",513,\"All domain users\"\n", "", 0},
      {&classic_,
       {"-Q", "d", "classic group 7"},
       "\"Classic Group 7\",1006,\"Comment, number \"7\"\"\n",
       "",
       0},
      // Names the server knows that are not global groups: a user, an alias of the built-in
      // domain, a user of the classic server.
      {&dc_, {"Administrator"}, "", kNotAGroup, 1},
      {&dc_,
       {"Administrators"},
       "",
       "that is a builtin or domain-local group, not a global group; -S ldap://127.0.0.1 "
       "--local-groups lists it (2220)",
       1},
      {&classic_, {"quilltest"}, "", kNotAGroup, 1},
      // Over LDAP: the same records, one search each; the same plain words.
      {&ldap_, {"-Q", "d", "domain USERS"}, "\"Domain Users\",513,\"All domain users\"\n", "", 0},
      {&ldaps_,
       {"-Q", "d", "Gruppe M\xc3\xbcller \xe2\x98\x83"},
       "\"Gruppe M\xc3\xbcller \xe2\x98\x83\"," + std::to_string(snowman_rid) +
           ",\"Team \"Ops\", night shift\"\n",
       "",
       0},
      {&ldap_, {"No such group*"}, "", "no group of that name (2220)", 1},
      {&ldap_, {"Administrator"}, "", "that name is not a group's (1804)", 1},
      {&ldaps_,
       {"Administrators"},
       "",
       "that is a builtin or domain-local group, not a global group; --local-groups lists it "
       "(2220)",
       1},
      // With --local-groups, the other way round; a distribution group is none of them.
      {&ldap_,
       {"--local-groups", "-Q", "d", "Administrators"},
       "\"Administrators\",544,\"Administrators have complete and unrestricted access to the "
       "computer/domain\"\n",
       "",
       0},
      {&ldap_,
       {"--local-groups", "Domain Admins"},
       "",
       "that is a global group, not a builtin or domain-local one; without --local-groups "
       "quillmot lists it (2220)",
       1},
      {&ldap_,
       {"Mailing list"},
       "",
       "that is a distribution group, not a security group (quillmot lists security groups) "
       "(2220)",
       1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"-S", c.server->host};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProgramResult got = as(*c.server, words);
    EXPECT_EQ(got.out, c.out) << c.words.back();
    // A failure's reason line names the group and the server; the texts are the library's.
    std::string err = c.err;
    if (!err.empty())
      err = "quillmot: looking up \"" + c.words.back() + "\" on " +
            (c.server->host.find("://") == std::string::npos ? "\\\\" : "") + c.server->host +
            " as " + c.server->user + c.server->logon + ": " + err +
            "\nERROR in NetGroupGetInfo()\n";
    EXPECT_EQ(got.err, err) << c.words.back();
    EXPECT_EQ(got.exit_status, c.status) << c.words.back();
  }
}

// What `rpcclient -c 'querygroup RID'` says of a group, as the record -Q d writes with -q ''
// -d '\t'.
std::string querygroup_record(const Server& server, uint32_t rid) {
  ProgramRun run;
  run.file = "/usr/bin/rpcclient";
  run.argv = {"rpcclient",
              "-U",
              server.user + "%" + server.password,
              "-c",
              "querygroup " + std::to_string(rid),
              server.host};
  ProgramResult got = run_program(run);
  EXPECT_EQ(got.exit_status, 0) << got.err;
  std::smatch name, description;
  EXPECT_TRUE(std::regex_search(got.out, name, std::regex("Group Name:\t([^\n]*)\n"))) << got.out;
  EXPECT_TRUE(std::regex_search(got.out, description, std::regex("Description:\t([^\n]*)\n")))
      << got.out;
  return name[1].str() + "\t" + std::to_string(rid) + "\t" + description[1].str() + "\n";
}

TEST_F(RemoteDirectory, LookupsAgreeWithRpcclientQuerygroup) {
  for (const Server* server : {&dc_, &classic_}) {
    // The first and the last group in the server's own order, and its UTF-8 one.
    ProgramResult listing = as(*server, {"-S", server->host, "-Q", "i", "-q", "", "-d", "\\t"});
    ASSERT_EQ(listing.exit_status, 0);
    std::vector<std::pair<std::string, uint32_t>> groups;
    for (const auto& group : parse_tabbed(listing.out)) groups.push_back(group);
    ASSERT_GE(groups.size(), 700u);
    std::istringstream in(listing.out);
    std::string first, last, line;
    std::getline(in, first);
    for (last = first; std::getline(in, line);) last = line;
    std::vector<std::string> names = {first.substr(0, first.rfind('\t')),
                                      last.substr(0, last.rfind('\t'))};
    for (const auto& group : groups)
      if (group.first.find('\xc3') != std::string::npos) names.push_back(group.first);
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names) {
      uint32_t rid = 0;
      for (const auto& group : groups)
        if (group.first == name) rid = group.second;
      ProgramResult got = as(*server, {"-S", server->host, "-Q", "d", "-q", "", "-d", "\\t", name});
      EXPECT_EQ(got.out, querygroup_record(*server, rid)) << name;
      EXPECT_EQ(got.err, "") << name;
      EXPECT_EQ(got.exit_status, 0) << name;
    }
  }
}

// A group's members as Samba's own client names them: querygroupmem, then samlookuprids, keeping
// the users (type 1) in the order the server gives them; nested groups are not users.
std::string rpcclient_members(const Server& server, uint32_t rid) {
  const auto rpcclient = [&](const std::string& command) {
    ProgramRun run;
    run.file = "/usr/bin/rpcclient";
    run.argv = {"rpcclient", "-U", server.user + "%" + server.password, "-c", command, server.host};
    ProgramResult got = run_program(run);
    EXPECT_EQ(got.exit_status, 0) << got.err;
    return got.out;
  };
  std::string rids;
  const std::string members = rpcclient("querygroupmem " + std::to_string(rid));
  const std::regex member(R"(rid:\[(0x[0-9a-f]+)\])");
  for (auto m = std::sregex_iterator(members.begin(), members.end(), member);
       m != std::sregex_iterator(); ++m)
    rids += " " + (*m)[1].str();
  if (rids.empty()) return "";
  std::string names;
  const std::string looked_up = rpcclient("samlookuprids domain" + rids);
  const std::regex user(R"(rid 0x[0-9a-f]+: (.*) \(1\))");
  std::istringstream in(looked_up);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, user)) names += (names.empty() ? "" : "|") + m[1].str();
  return names;
}

std::string from_base64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t digit = kDigits.find(c);
    if (digit == std::string::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(digit);
    if ((count += 6) >= 8) bytes += static_cast<char>(bits >> (count -= 8) & 0xff);
  }
  return bytes;
}

// The members of each group that SAMR and `member` never name, as ldapsearch reads them: every
// account's name under its primaryGroupID.
using LdifEntry = std::map<std::string, std::vector<std::string>>;

// The entries ldapsearch finds over LDAPS as the DC's administrator, values decoded.
std::vector<LdifEntry> ldap_entries(const Server& dc, const std::string& ca,
                                    const std::string& filter,
                                    const std::vector<std::string>& attributes) {
  ProgramRun run;
  run.file = "/usr/bin/ldapsearch";
  run.argv = {"ldapsearch",
              "-LLL",
              "-o",
              "ldif-wrap=no",
              "-x",
              "-H",
              "ldaps://" + dc.host,
              "-D",
              dc.user + "@quill.test",
              "-w",
              dc.password,
              "-b",
              "DC=quill,DC=test",
              "-E",
              "pr=1000/noprompt",
              filter};
  run.argv.insert(run.argv.end(), attributes.begin(), attributes.end());
  run.env = {ca};
  ProgramResult got = run_program(run);
  EXPECT_EQ(got.exit_status, 0) << got.err;
  std::vector<LdifEntry> entries;
  LdifEntry entry;
  std::istringstream in(got.out + "\n");
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (entry.count("dn")) entries.push_back(entry);
      entry.clear();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line[0] == '#') continue;
    const bool encoded = line.compare(colon, 3, ":: ") == 0;
    std::string value = line.substr(colon + (encoded ? 3 : 2));
    entry[line.substr(0, colon)].push_back(encoded ? from_base64(value) : value);
  }
  return entries;
}

std::map<uint32_t, std::multiset<std::string>> primary_members(const Server& dc,
                                                               const std::string& ca) {
  std::map<uint32_t, std::multiset<std::string>> members;
  for (const LdifEntry& entry :
       ldap_entries(dc, ca, "(objectClass=user)", {"sAMAccountName", "primaryGroupID"}))
    if (entry.count("sAMAccountName") && entry.count("primaryGroupID"))
      members[static_cast<uint32_t>(std::stoul(entry.at("primaryGroupID").front()))].insert(
          entry.at("sAMAccountName").front());
  return members;
}

// The SID of an account, as rpcclient looks its name up.
std::string rpcclient_sid(const Server& server, const std::string& name) {
  ProgramRun run;
  run.file = "/usr/bin/rpcclient";
  run.argv = {
      "rpcclient", "-U", server.user + "%" + server.password, "-c", "lookupnames \"" + name + "\"",
      server.host};
  ProgramResult got = run_program(run);
  std::smatch m;
  return std::regex_search(got.out, m, std::regex(R"((S-1-5-21-[0-9-]+))")) ? m[1].str() : "";
}

// What a group's members are over LDAP, from SAMR's: the same, an account that this logon
// cannot read over LDAP as its SID, and the accounts whose primary group it is, each once.
std::multiset<std::string> ldap_members_from_samr(
    const std::string& samr, uint32_t rid,
    const std::map<uint32_t, std::multiset<std::string>>& primaries,
    const std::map<std::string, std::string>& hidden) {
  std::multiset<std::string> names;
  std::istringstream in(samr);
  for (std::string name; std::getline(in, name, '|');)
    names.insert(hidden.contains(name) ? hidden.at(name) : name);
  if (const auto found = primaries.find(rid); found != primaries.end())
    for (const std::string& name : found->second)
      if (!names.contains(name)) names.insert(name);
  return names;
}

std::multiset<std::string> split_members(const std::string& text) {
  std::multiset<std::string> names;
  std::istringstream in(text);
  for (std::string name; std::getline(in, name, '|');) names.insert(name);
  return names;
}

TEST_F(RemoteDirectory, MembersAreWhatSambasOwnClientNames) {
  // Each group with its members, as -Q m writes them with -q '' -d '\t' -m '|': through SAMR
  // what rpcclient names, in its order; over LDAP the same members, with those whose primary
  // group it is (Pat Primary in "Members primary", every user in "Domain Users") and the account
  // this logon may not read over LDAP as its SID, in the server's order.
  const auto primaries = primary_members(dc_, ca_);
  const std::map<std::string, std::string> hidden = {
      {"Hidden Member", rpcclient_sid(dc_, "Hidden Member")}};
  ASSERT_EQ(hidden.at("Hidden Member").rfind("S-1-5-21-", 0), 0u);
  EXPECT_EQ(primaries.at(513).count("Pat Primary"), 0u);
  for (const Server* server : {&dc_, &ldap_})
    for (const std::string name :
         {"Members none", "Members one", "Members 300", "Members 1000", "Members mixed",
          "Members primary", "Members hidden", "Domain Admins", "Domain Users"}) {
      std::vector<std::string> words = {"-S", server->host, "-Q", "m", "-q", "",
                                        "-d", "\\t",        "-m", "|", name};
      ProgramResult got = as(dc_, words);
      EXPECT_EQ(got.err, "") << name;
      EXPECT_EQ(got.exit_status, 0) << name;
      const size_t id_at = got.out.find('\t') + 1;
      const uint32_t rid = static_cast<uint32_t>(std::stoul(got.out.substr(id_at)));
      const std::string samr = rpcclient_members(dc_, rid);
      if (server == &dc_) {
        EXPECT_TRUE(ends_with(got.out, "\t" + samr + "\n"))
            << name << ": " << got.out.substr(0, 200);
        continue;
      }
      const std::string listed = got.out.substr(got.out.rfind('\t') + 1);
      EXPECT_TRUE(split_members(listed.substr(0, listed.size() - 1)) ==
                  ldap_members_from_samr(samr, rid, primaries, hidden))
          << name << ": " << got.out.substr(0, 200);
    }
  // Pat Primary's primary group is "Members primary": named there once over LDAP, never by SAMR.
  ProgramResult primary =
      as(ldap_, {"-S", ldap_.host, "-Q", "m", "-q", "", "-d", "\\t", "-m", "|", "Members primary"});
  EXPECT_TRUE(split_members(primary.out.substr(primary.out.rfind('\t') + 1,
                                               primary.out.size() - primary.out.rfind('\t') - 2)) ==
              (std::multiset<std::string>{"Jane Doe", "Pat Primary"}))
      << primary.out;
  // Domain Users holds every account whose primary group it is: thousands, where `member` holds
  // next to none.
  ProgramResult users =
      as(ldap_, {"-S", ldap_.host, "-Q", "m", "-q", "", "-d", "\\t", "-m", "|", "Domain Users"});
  EXPECT_GT(primaries.at(513).size(), 2500u);
  EXPECT_GE(std::count(users.out.begin(), users.out.end(), '|') + 1,
            static_cast<long>(primaries.at(513).size()));
  // The user names with a space and beyond ASCII, and the computer; not the nested group.
  ProgramResult mixed = as(dc_, {"-S", dc_.host, "-Q", "m", "-F", "json", "Members mixed"});
  // In the order the server gives them, which is its own.
  const std::string members = mixed.out.substr(mixed.out.find("\"members\""));
  for (const char* name : {"\"J\xc3\xb6rg M\xc3\xbcller\"", "\"Jane Doe\"", "\"WS01$\""})
    EXPECT_NE(members.find(name), std::string::npos) << members;
  EXPECT_EQ(std::count(members.begin(), members.end(), ','), 2) << members;
  EXPECT_TRUE(ends_with(members, "]}\n")) << members;
  // Samba's library asks for a group's members in one reply, which the server caps at 1,000.
  const std::string too_many =
      "quillmot: listing the members of \"Members 1001\" on \\\\127.0.0.1 as Administrator: "
      "Samba's library "
      "cannot list a group of more than 1,000 members; -S ldap://127.0.0.1 lists such a group "
      "where the server is an Active Directory domain controller (12)\nERROR in "
      "NetGroupGetUsers()\n";
  ProgramResult big = as(dc_, {"-S", dc_.host, "-Q", "m", "Members 1001"});
  EXPECT_EQ(big.out, "");
  EXPECT_TRUE(ends_with(big.err, too_many)) << big.err;
  EXPECT_EQ(big.exit_status, 1);
  // So a listing of every group with its members stops at the first such group (of 1,001 or
  // 2,500), the records before it whole.
  ProgramResult all = as(dc_, {"-S", dc_.host, "-Q", "m", "-F", "csv"});
  EXPECT_TRUE(ends_with(all.err, too_many.substr(too_many.find("\" on ")))) << all.err;
  EXPECT_EQ(all.exit_status, 1);
  // Where the DC lists such a group first, nothing comes before it: its order is its own.
  if (!all.out.empty()) {
    EXPECT_TRUE(all.out.rfind("name,id,description,members\n", 0) == 0);
    EXPECT_TRUE(ends_with(all.out, "\"\n"))
        << all.out.substr(all.out.size() - std::min<size_t>(200, all.out.size()));
    EXPECT_GT(std::count(all.out.begin(), all.out.end(), '\n'), 1);
  }
  // Over LDAP there is no such cap: every member of the groups of 1,001 and 2,500, which come in
  // ranges of 1,500.
  for (const auto& [name, count] : {std::pair<std::string, int>{"Members 1001", 1001},
                                    std::pair<std::string, int>{"Members 2500", 2500}}) {
    ProgramResult got =
        as(ldap_, {"-S", ldap_.host, "-Q", "m", "-q", "", "-d", "\\t", "-m", "\\n", name});
    EXPECT_EQ(got.err, "") << name;
    std::istringstream in(got.out.substr(got.out.rfind('\t', got.out.find('\n')) + 1));
    std::multiset<std::string> names, expected;
    for (std::string line; std::getline(in, line);) names.insert(line);
    for (int i = 0; i < count; ++i)
      expected.insert("member" + std::string(i < 1000 ? 1 : 0, '0') +
                      std::string(i < 100 ? 1 : 0, '0') + std::string(i < 10 ? 1 : 0, '0') +
                      std::to_string(i));
    EXPECT_TRUE(names == expected) << name << ": " << names.size() << " names";
  }
}

// Over LDAP, the records of SAMR at every level and in every format, in the same order; with
// members, SAMR's whole records up to the first group of more than 1,000.
std::map<std::string, std::pair<std::string, std::string>> records_by_name(const std::string& out);

// The DC's groups as ldapsearch reads them, closed in the test: every group's members by DN,
// followed through the groups in it, with the accounts whose primary group each is.
class GroupOracle {
 public:
  GroupOracle(const Server& dc, const std::string& ca) {
    for (const auto& entry : ldap_entries(dc, ca, "(objectClass=group)", {"member", "objectSid"})) {
      const std::string& dn = entry.at("dn").front();
      members_[dn] = entry.count("member") ? entry.at("member") : std::vector<std::string>{};
      const std::string sid = entry.at("objectSid").front();
      if (sid.size() == 28)  // a domain's group: S-1-5-21-a-b-c-RID
        rids_[dn] = static_cast<unsigned char>(sid[24]) | static_cast<unsigned char>(sid[25]) << 8 |
                    static_cast<unsigned char>(sid[26]) << 16 |
                    static_cast<unsigned char>(sid[27]) << 24;
    }
    for (const auto& entry :
         ldap_entries(dc, ca, "(objectClass=user)", {"sAMAccountName", "primaryGroupID"})) {
      const std::string& name = entry.at("sAMAccountName").front();
      names_[entry.at("dn").front()] = name;
      if (entry.count("primaryGroupID"))
        primary_[static_cast<uint32_t>(std::stoul(entry.at("primaryGroupID").front()))].push_back(
            name);
    }
  }

  // The members of the group named CN=<name> somewhere: directly, or through every group below.
  std::multiset<std::string> nested(const std::string& name) const {
    std::set<std::string> seen, names;
    std::vector<std::string> to_visit;
    for (const auto& [dn, members] : members_)
      if (dn.rfind("CN=" + name + ",", 0) == 0) to_visit.push_back(dn);
    seen.insert(to_visit.begin(), to_visit.end());
    while (!to_visit.empty()) {
      const std::string group = to_visit.back();
      to_visit.pop_back();
      for (const std::string& member : members_.at(group)) {
        if (members_.count(member)) {
          if (seen.insert(member).second) to_visit.push_back(member);
        } else if (names_.count(member)) {
          names.insert(names_.at(member));
        } else {  // a foreign security principal: CN=S-1-5-11,CN=ForeignSecurityPrincipals,...
          names.insert(member.substr(3, member.find(',') - 3));
        }
      }
      if (rids_.count(group) && primary_.count(rids_.at(group)))
        for (const std::string& account : primary_.at(rids_.at(group))) names.insert(account);
    }
    return std::multiset<std::string>(names.begin(), names.end());
  }

  // The sAMAccountNames a filter finds.
  static std::multiset<std::string> names(const Server& dc, const std::string& ca,
                                          const std::string& filter) {
    std::multiset<std::string> found;
    for (const auto& entry : ldap_entries(dc, ca, filter, {"sAMAccountName"}))
      found.insert(entry.at("sAMAccountName").front());
    return found;
  }

 private:
  std::map<std::string, std::vector<std::string>> members_;
  std::map<std::string, uint32_t> rids_;
  std::map<std::string, std::string> names_;
  std::map<uint32_t, std::vector<std::string>> primary_;
};

// The audit question: who holds a builtin group, directly and through the groups in it.
TEST_F(RemoteDirectory, LocalGroupsAndNestedMembersAreTheDomainsOwn) {
  const GroupOracle oracle(dc_, ca_);
  const auto members_of = [&](const std::vector<std::string>& switches, const std::string& name) {
    std::vector<std::string> words = {"-S", ldap_.host, "-Q", "m", "-q", "",
                                      "-d", "\\t",      "-m", "|", name};
    words.insert(words.begin() + 2, switches.begin(), switches.end());
    ProgramResult got = as(ldap_, words);
    EXPECT_EQ(got.err, "") << name;
    EXPECT_EQ(got.exit_status, 0) << name;
    const size_t last = got.out.rfind('\t');
    return split_members(
        last == std::string::npos ? "" : got.out.substr(last + 1, got.out.size() - last - 2));
  };
  // Administrators without --nested: its own members that are accounts; with it, Administrator and
  // every member of Domain Admins and Enterprise Admins (Admin Deputy among them), each once.
  EXPECT_TRUE(members_of({"--local-groups"}, "Administrators") ==
              (std::multiset<std::string>{"Administrator"}));
  EXPECT_TRUE(members_of({"--local-groups", "--nested"}, "Administrators") ==
              oracle.nested("Administrators"));
  EXPECT_EQ(oracle.nested("Administrators").count("Admin Deputy"), 1u);
  for (const std::string name : {"Users", "Guests", "Backup Operators"})
    EXPECT_TRUE(members_of({"--local-groups", "--nested"}, name) == oracle.nested(name)) << name;
  // Two deep below the top, and a cycle of two: each member once, and an end.
  for (const std::string name :
       {"Nest top", "Cycle A", "Cycle B", "Domain Admins", "Members mixed"})
    EXPECT_TRUE(members_of({"--nested"}, name) == oracle.nested(name)) << name;
  EXPECT_EQ(oracle.nested("Nest top").count("Deep Member"), 1u);
  // The whole listings: --local-groups lists exactly the DC's builtin and domain-local security
  // groups; with --nested every group's members are its closure, found by name.
  ProgramResult local = as(ldap_, {"-S", ldap_.host, "--local-groups", "-Q", "d"});
  std::multiset<std::string> listed;
  std::istringstream in(local.out);
  for (std::string line; std::getline(in, line);)
    listed.insert(line.substr(1, line.find('"', 1) - 1));
  EXPECT_TRUE(listed == GroupOracle::names(dc_, ca_,
                                           "(&(objectClass=group)(|(groupType=-2147483643)"
                                           "(groupType=-2147483644)))"));
  ProgramResult all =
      as(ldap_, {"-S", ldap_.host, "--nested", "-Q", "m", "-q", "", "-d", "\\t", "-m", "|"});
  EXPECT_EQ(all.exit_status, 0) << all.err;
  for (const auto& [name, record] : records_by_name(all.out))
    if (name.rfind("bulk", 0) != 0 && name != "Members hidden") {
      EXPECT_TRUE(split_members(record.second) == oracle.nested(name)) << name;
    }
}

// Records by name, from -q '' -d '\t' -m '|': what precedes the members, and the members.
std::map<std::string, std::pair<std::string, std::string>> records_by_name(const std::string& out) {
  std::map<std::string, std::pair<std::string, std::string>> records;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t last = line.rfind('\t');
    records[line.substr(0, line.find('\t'))] = {line.substr(0, last), line.substr(last + 1)};
  }
  return records;
}

TEST_F(RemoteDirectory, LdapGivesTheRecordsOfSamr) {
  // Names, identifiers and descriptions: byte for byte, in every format.
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{}, {"-F", "csv"}, {"-F", "json"}}) {
    for (const char* level : {"n", "i", "d"}) {
      std::vector<std::string> words = {"-Q", level};
      words.insert(words.end(), format.begin(), format.end());
      words.insert(words.begin(), {"-S", dc_.host});
      ProgramResult samr = as(dc_, words);
      words[1] = ldap_.host;
      ProgramResult ldap = as(ldap_, words);
      const std::string what = std::string(level) + (format.empty() ? "" : " " + format[1]);
      EXPECT_EQ(ldap.err, "") << what;
      EXPECT_EQ(ldap.exit_status, 0) << what;
      EXPECT_EQ(samr.exit_status, 0) << what;
      EXPECT_GT(samr.out.size(), 30000u) << what;
      EXPECT_TRUE(ldap.out == samr.out) << what;
    }
  }
  // Members: every group SAMR lists whole (it stops at the first of more than 1,000 members,
  // wherever the DC lists it) has its members over LDAP, with the primary-group ones and the
  // account hidden from LDAP as its SID; compared group by group, as the DC's order is its own.
  const std::vector<std::string> words = {"-Q", "m", "-q", "", "-d", "\\t", "-m", "|"};
  std::vector<std::string> samr_words = {"-S", dc_.host}, ldap_words = {"-S", ldap_.host};
  samr_words.insert(samr_words.end(), words.begin(), words.end());
  ldap_words.insert(ldap_words.end(), words.begin(), words.end());
  ProgramResult samr = as(dc_, samr_words);
  ProgramResult ldap = as(ldap_, ldap_words);
  EXPECT_EQ(ldap.err, "");
  EXPECT_EQ(ldap.exit_status, 0);
  const auto samr_records = records_by_name(samr.out.substr(0, samr.out.rfind('\n') + 1));
  const auto ldap_records = records_by_name(ldap.out);
  EXPECT_EQ(ldap_records.size(), oracle(dc_).size());
  const auto primaries = primary_members(dc_, ca_);
  const std::map<std::string, std::string> hidden = {
      {"Hidden Member", rpcclient_sid(dc_, "Hidden Member")}};
  for (const auto& [name, record] : samr_records) {
    const auto found = ldap_records.find(name);
    ASSERT_NE(found, ldap_records.end()) << name;
    EXPECT_EQ(found->second.first, record.first) << name;
    const uint32_t rid =
        static_cast<uint32_t>(std::stoul(record.first.substr(record.first.find('\t') + 1)));
    EXPECT_TRUE(split_members(found->second.second) ==
                ldap_members_from_samr(record.second, rid, primaries, hidden))
        << name;
  }
  ProgramResult samr_d = as(dc_, {"-S", dc_.host, "-Q", "d"});
  ProgramResult ldaps = as(ldaps_, {"-S", ldaps_.host, "-Q", "d"});
  EXPECT_EQ(ldaps.err, "");
  EXPECT_TRUE(ldaps.out == samr_d.out);
}

TEST_F(RemoteDirectory, ARefusedPasswordFailsAndListsNothing) {
  for (const Server& server : {dc_, classic_, ldap_, ldaps_}) {
    struct {
      std::vector<std::string> env, words;
      std::string error_line;
      std::optional<std::string> descriptor_3 = std::nullopt;
    } cases[] = {
        {{"USER=" + server.user + "%wrong-password"}, {"-Q", "i"}, "ERROR in NetGroupEnum()\n"},
        {{"USER=" + server.user, "PASSWD=wrong-password"}, {}, "ERROR in NetGroupEnum()\n"},
        {{"USER=" + server.user + "%wrong-password"},
         {"Domain Users"},
         "ERROR in NetGroupGetInfo()\n"},
        {{"USER=" + server.user, "PASSWD_FILE=/nonexistent/password"},
         {},
         "ERROR in NetGroupEnum()\n"},
        {{"USER=" + server.user, "PASSWD_FD=3"}, {}, "ERROR in NetGroupEnum()\n", "wrong\n"},
        // Nothing open there: a failure that says why, never an anonymous session.
        {{"USER=" + server.user, "PASSWD_FD=9"},
         {"Domain Users"},
         "quillmot: cannot read PASSWD_FD 9: Bad file descriptor\nERROR in NetGroupGetInfo()\n"},
    };
    for (const auto& c : cases) {
      std::vector<std::string> words = {"-S", server.host};
      words.insert(words.end(), c.words.begin(), c.words.end());
      std::vector<std::string> env = c.env;
      env.push_back(ca_);
      ProgramResult got = quillmot(words, env, 60, c.descriptor_3);
      EXPECT_EQ(got.out, "") << server.host << " " << c.env[0];
      EXPECT_EQ(got.exit_status, 1) << server.host << " " << c.env[0];
      // Samba says why first ("session setup failed: NT_STATUS_LOGON_FAILURE"); the operation's
      // line ends it.
      ASSERT_GE(got.err.size(), c.error_line.size()) << server.host << " " << c.env[0];
      EXPECT_EQ(got.err.substr(got.err.size() - c.error_line.size()), c.error_line)
          << server.host << " " << c.env[0] << ": " << got.err;
    }
    // A file that cannot be read fails before the server is asked: why, then the error line.
    ProgramResult unreadable = quillmot(
        {"-S", server.host}, {"USER=" + server.user, "PASSWD_FILE=/nonexistent/password"}, 60);
    EXPECT_EQ(unreadable.err,
              "quillmot: cannot read PASSWD_FILE /nonexistent/password: No such file or "
              "directory\nERROR in NetGroupEnum()\n");
  }
}

TEST_F(RemoteDirectory, AnonymousSessionsAskedForExplicitly) {
  for (const Server& server : {dc_, classic_}) {
    ProgramResult good = as(server, {"-S", server.host, "-Q", "i"});
    ASSERT_EQ(good.exit_status, 0);
    for (const char* user : {"USER=%", "USER="}) {
      ProgramResult got = quillmot({"-S", server.host, "-Q", "i"}, {user}, 60);
      EXPECT_EQ(got.signal, 0) << server.host << " " << user;
      EXPECT_TRUE(got.out == good.out) << server.host << " " << user;
      EXPECT_EQ(got.err, "") << server.host << " " << user;
      EXPECT_EQ(got.exit_status, 0) << server.host << " " << user;
    }
  }
}

TEST_F(RemoteDirectory, NoPasswordAndNoTerminalLeavesOnlyRecordsOnStandardOutput) {
  for (const Server& server : {dc_, classic_}) {
    ProgramResult good = as(server, {"-S", server.host, "-Q", "i"});
    ASSERT_EQ(good.exit_status, 0);
    // Standard input is /dev/null: a prompt would read nothing or wait until the timeout.
    ProgramResult got = quillmot({"-S", server.host, "-Q", "i"}, {"USER=" + server.user}, 60);
    EXPECT_FALSE(got.timed_out);
    // Samba falls back to an anonymous session, which may list the groups or be refused;
    // either way nothing but records reaches standard output.
    if (got.exit_status == 0) {
      EXPECT_TRUE(got.out == good.out);
    } else {
      EXPECT_EQ(got.exit_status, 1);
      EXPECT_EQ(got.out, "");
      EXPECT_NE(got.err.find("ERROR in NetGroupEnum()\n"), std::string::npos);
    }
    EXPECT_EQ(got.out.find("Anonymous"), std::string::npos);
    EXPECT_EQ(got.out.find("Password"), std::string::npos);
    // And a line says that the session is anonymous, though USER names an account.
    EXPECT_EQ(got.err.rfind("quillmot: USER names " + server.user +
                                ", but no password was found (PASSWD, PASSWD_FILE, PASSWD_FD) "
                                "and there is no terminal to ask: the session is anonymous; "
                                "USER='%' asks for an anonymous session without this line\n",
                            0),
              0u)
        << got.err;
  }
}

TEST_F(RemoteDirectory, ClosedStandardDescriptorsNeverMixLibraryAndRecords) {
  ProgramResult good = as(classic_, {"-S", classic_.host, "-Q", "i"});
  ASSERT_EQ(good.exit_status, 0);
  ProgramRun run;
  run.file = QUILLMOT_BINARY;
  run.argv = {"quillmot", "-S", classic_.host, "-Q", "i"};
  const std::vector<std::string> sanitizer_env = {
      "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0",
      "LSAN_OPTIONS=print_suppressions=0:suppressions=" QUILLMOT_LSAN_SUPPRESSIONS};
  run.env = sanitizer_env;
  run.env.push_back("USER=" + classic_.user);
  // Standard error closed: "Anonymous login successful" must not land on standard output.
  run.closed_descriptors = {2};
  ProgramResult got = run_program(run);
  EXPECT_TRUE(got.out == good.out);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
  // Standard input and output closed: the library's socket must not become standard output.
  run.closed_descriptors = {0, 1};
  run.env = sanitizer_env;
  run.env.push_back("USER=" + classic_.user + "%" + classic_.password);
  got = run_program(run);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "ERROR in write(): Bad file descriptor\n");
  EXPECT_EQ(got.exit_status, 1);
}

TEST_F(RemoteDirectory, PasswordFromTheEnvironmentOrAFile) {
  char path[] = "/tmp/quillmot-pw-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string line = classic_.password + "\n";
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(fd);
  const std::string expected = "\"Classic Group 2\",1001\n";
  for (const auto& env : std::vector<std::vector<std::string>>{
           {"USER=" + classic_.user, "PASSWD=" + classic_.password},
           {"USER=" + classic_.user, std::string("PASSWD_FILE=") + path},
           {"USER=CLASSIC\\" + classic_.user, "PASSWD=" + classic_.password},
           {"USER=" + classic_.user, "PASSWD_FD=3"}}) {
    // Samba's tools read PASSWD_FD's line too; the library, which no longer sees it, says nothing.
    ProgramResult got = quillmot({"-S", classic_.host, "-Q", "i", "Classic Group 2"}, env, 120,
                                 classic_.password + "\n");
    EXPECT_EQ(got.out, expected) << env[1];
    EXPECT_EQ(got.err, "") << env[1];
    EXPECT_EQ(got.exit_status, 0) << env[1];
  }
  unlink(path);
}

TEST_F(RemoteDirectory, UnreachableServerFailsInBoundedTime) {
  // Nothing listens on this loopback address.
  for (const auto& [words, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-S", "127.0.0.9"}, "ERROR in NetGroupEnum()\n"},
           {{"-S", "127.0.0.9", "-Q", "d"}, "ERROR in NetGroupEnum()\n"},
           {{"-S", "127.0.0.9", "Domain Users"}, "ERROR in NetGroupGetInfo()\n"}}) {
    ProgramResult got = quillmot(words, {"USER=" + dc_.user + "%" + dc_.password}, 60);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(ends_with(got.err, err)) << got.err;
    EXPECT_EQ(got.exit_status, 1);
  }
}

TEST_F(RemoteDirectory, ServerThatNeverAnswersFailsInBoundedTime) {
  const int listener = silent_listener(kSilentAddress, 445);
  ASSERT_GE(listener, 0);
  ProgramResult got = quillmot({"-S", kSilentAddress, "-Q", "d"}, {"USER=" + dc_.user + "%x"}, 90);
  close(listener);
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.out, "");
  const std::string line = "ERROR in NetGroupEnum()\n";
  ASSERT_GE(got.err.size(), line.size());
  EXPECT_EQ(got.err.substr(got.err.size() - line.size()), line) << got.err;
  EXPECT_EQ(got.exit_status, 1);
}

// A plain kinit, as its users run it: the ticket goes to the default cache, which krb5.conf names
// (a private one here, so that the machine's own /tmp/krb5cc_0 is never touched), and quillmot
// finds it with neither KRB5CCNAME nor a password.
TEST_F(RemoteDirectory, KerberosTicketFromKinit) {
  // Kerberos names the server by its host name: the DC's is this machine's, on 127.0.0.1.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  ProgramRun lookup;
  lookup.file = "/usr/bin/getent";
  lookup.argv = {"getent", "hosts", host};
  if (run_program(lookup).out.rfind("127.", 0) != 0)
    GTEST_SKIP() << "this machine's name " << host << " does not resolve to a loopback address";

  char directory[] = "/tmp/quillmot-krb5-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string config = std::string(directory) + "/krb5.conf";
  const std::string cache = std::string("FILE:") + directory + "/ccache";
  {
    std::ofstream out(config);
    out << "[libdefaults]\n default_realm = QUILL.TEST\n dns_lookup_kdc = false\n rdns = false\n"
        << " default_ccache_name = " << cache << "\n"
        << "[realms]\n QUILL.TEST = {\n  kdc = 127.0.0.1\n }\n"
        << "[domain_realm]\n " << host << " = QUILL.TEST\n";
  }
  const std::vector<std::string> env = {"KRB5_CONFIG=" + config};
  ProgramRun kinit;
  kinit.file = "/bin/sh";
  kinit.argv = {"sh", "-c", "printf '%s\\n' \"$PW\" | kinit Administrator@QUILL.TEST"};
  kinit.env = env;
  kinit.env.push_back("PW=" + dc_.password);
  kinit.env.push_back("PATH=/usr/bin:/bin");
  ProgramResult ticket = run_program(kinit);
  ASSERT_EQ(ticket.exit_status, 0) << ticket.out << ticket.err;

  // No "Anonymous login successful" on standard error: the ticket was used.
  ProgramResult got = quillmot({"-S", host, "-Q", "d", "Domain Users"}, env);
  EXPECT_EQ(got.out, "\"Domain Users\",513,\"All domain users\"\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
  // The same with the cache named.
  got = quillmot({"-S", host, "-Q", "d", "Domain Users"}, {env[0], "KRB5CCNAME=" + cache});
  EXPECT_EQ(got.out, "\"Domain Users\",513,\"All domain users\"\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
  // Over LDAP: Kerberos, sealed.
  got = quillmot({"-S", "ldap://" + std::string(host), "-Q", "d", "Domain Users"}, env);
  EXPECT_EQ(got.out, "\"Domain Users\",513,\"All domain users\"\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
  // At a terminal: the ticket, and no prompt.
  ProgramRun at_terminal;
  at_terminal.file = QUILLMOT_BINARY;
  at_terminal.argv = {"quillmot", "-S", host, "-Q", "d", "Domain Users"};
  at_terminal.env = {env[0], "USER=Administrator",
                     "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0",
                     "LSAN_OPTIONS=print_suppressions=0:suppressions=" QUILLMOT_LSAN_SUPPRESSIONS};
  at_terminal.terminal_stdin = true;
  got = run_program(at_terminal);
  EXPECT_EQ(got.out, "\"Domain Users\",513,\"All domain users\"\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
  // A ticket cannot name a server by address, and a cache that does not exist holds none: both
  // go on as if there were no ticket (anonymous here, with no terminal), never with Kerberos
  // errors.
  for (const auto& [server, variables] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"127.0.0.1", {env[0]}},
           {host, {env[0], "KRB5CCNAME=FILE:" + std::string(directory) + "/missing"}}}) {
    got = quillmot({"-S", server, "-Q", "d", "Domain Users"}, variables);
    EXPECT_EQ(got.exit_status, 0) << server << ": " << got.err;
    EXPECT_EQ(got.out, "\"Domain Users\",513,\"All domain users\"\n") << server;
    EXPECT_EQ(got.err.find("krb5"), std::string::npos) << got.err;
    EXPECT_EQ(got.err.find("Kerberos"), std::string::npos) << got.err;
  }
  std::filesystem::remove_all(directory);
}

// Relays one SMB connection to the classic server, doing to the server's replies what the way
// between them might: nothing, cutting the connection once `n` enumeration batches went through
// (as a server that stops), changing one byte of the n-th batch, turning the first batch's "more
// entries" status into success, or going silent after n bytes while keeping the connection open.
// A batch travels as a run of large messages (pipe reads of about 4 KiB) after a small one.
//
// On another port than SMB's, the relay counts bytes, not messages (LDAP's replies are sealed or
// inside TLS): it stalls the server's bytes after the n-th (kStallReplies) or the client's
// (kStallRequests), cuts the connection at the client's first request once the server has sent n
// bytes (kCutAtRequest; a count of requests would shift where TLS records come in one read or two),
// sets the n-th byte from the server to 0xff (kSetByte), or rewrites `from` into `to` (as long)
// within the server's first n bytes (kRewrite). It notes how many of the server's bytes had gone
// through when each request came, so that a test can aim at a reply.
enum class Tamper {
  kNone,
  kCut,
  kFlipByte,
  kEndEarly,
  kStall,
  kStallReplies,
  kStallRequests,
  kCutAtRequest,
  kSetByte,
  kRewrite
};

class Relay {
 public:
  Relay(const std::string& listen_host, const std::string& target_host, Tamper tamper, size_t n,
        int port = 445, std::string from = "", std::string to = "")
      : tamper_(tamper), n_(n), port_(port), from_(std::move(from)), to_(std::move(to)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at = address(listen_host);
    ready_ = bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
             listen(listener_, 4) == 0;
    target_ = address(target_host);
    if (ready_) worker_ = std::thread([this] { relay(); });
  }
  ~Relay() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (worker_.joinable()) worker_.join();
  }
  bool ready() const { return ready_; }
  int batches_started() const { return batches_; }
  bool tampered() const { return tampered_; }
  // The server's bytes passed on before each request of the client.
  std::vector<size_t> replies_before_requests() {
    std::lock_guard<std::mutex> lock(marks_mutex_);
    return marks_;
  }

 private:
  sockaddr_in address(const std::string& host) const {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, host.c_str(), &at.sin_addr);
    return at;
  }

  // What goes to the client of one whole message from the server; false to cut the connection.
  bool pass(std::string& message) {
    const bool large = message.size() > 4004;
    const bool batch_starts = large && !previous_large_;
    previous_large_ = large;
    if (batch_starts) ++batches_;
    switch (tamper_) {
      case Tamper::kNone:
        break;
      case Tamper::kCut:
        if (batch_starts && static_cast<size_t>(batches_) > n_) return false;
        break;
      case Tamper::kFlipByte:
        if (batch_starts && static_cast<size_t>(batches_) == n_ && !tampered_) {
          message[message.size() / 2] ^= 0x20;
          tampered_ = true;
        }
        break;
      case Tamper::kEndEarly: {
        // A batch's reply ends with its NTSTATUS: STATUS_MORE_ENTRIES (0x105), little-endian.
        static const std::string more("\x05\x01\x00\x00", 4);
        if (!tampered_ && message.size() > 8 && message.compare(message.size() - 4, 4, more) == 0) {
          message.replace(message.size() - 4, 4, std::string(4, '\0'));
          tampered_ = true;
        }
        break;
      }
      default:  // kStall, and the byte-counting tampers of other ports
        break;
    }
    return true;
  }

  void relay() {
    pollfd wait_for_client{listener_, POLLIN, 0};
    if (poll(&wait_for_client, 1, 60000) <= 0) return;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(server, reinterpret_cast<sockaddr*>(&target_), sizeof target_) != 0) {
      close(client);
      close(server);
      return;
    }
    if (port_ != 445) {
      relay_bytes(client, server);
      close(client);
      close(server);
      return;
    }
    // Server-to-client bytes are cut into SMB messages by their 4-byte length prefix.
    std::string pending;
    char chunk[65536];
    size_t forwarded = 0;
    bool open = true;
    while (open && !stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      int ready = poll(fds, 2, 200);
      if (ready < 0) break;
      if (ready == 0) continue;
      if (fds[0].revents) {
        ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) break;
        if (stalled_) continue;
        if (write(server, chunk, n) != n) break;
      }
      if (fds[1].revents) {
        ssize_t n = read(server, chunk, sizeof chunk);
        if (n <= 0) break;
        if (stalled_) continue;
        pending.append(chunk, n);
        while (pending.size() >= 4) {
          size_t length = (static_cast<unsigned char>(pending[1]) << 16) |
                          (static_cast<unsigned char>(pending[2]) << 8) |
                          static_cast<unsigned char>(pending[3]);
          if (pending.size() < 4 + length) break;
          std::string message = pending.substr(0, 4 + length);
          pending.erase(0, 4 + length);
          if (tamper_ == Tamper::kStall && forwarded + message.size() > n_) {
            // Silent from here on, the connection held open until the client gives up.
            stalled_ = tampered_ = true;
            break;
          }
          if (!pass(message) || write(client, message.data(), message.size()) !=
                                    static_cast<ssize_t>(message.size())) {
            open = false;
            break;
          }
          forwarded += message.size();
        }
      }
    }
    close(client);
    close(server);
  }

  // Bytes as they come, tampered with as the tamper says.
  void relay_bytes(int client, int server) {
    char chunk[65536];
    size_t from_server = 0, from_client = 0;
    bool replies_stalled = false, requests_stalled = false;
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      const int ready = poll(fds, 2, 200);
      if (ready < 0) return;
      if (ready == 0) continue;
      if (fds[0].revents) {
        ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) return;
        {
          std::lock_guard<std::mutex> lock(marks_mutex_);
          marks_.push_back(from_server);
        }
        if (tamper_ == Tamper::kCutAtRequest && from_server >= n_) {
          tampered_ = true;
          return;
        }
        if (tamper_ == Tamper::kStallRequests && from_client + n > n_ && !requests_stalled) {
          n = static_cast<ssize_t>(n_ - from_client);
          requests_stalled = tampered_ = true;
        } else if (requests_stalled) {
          continue;
        }
        if (n > 0 && write(server, chunk, n) != n) return;
        from_client += static_cast<size_t>(n);
      }
      if (fds[1].revents) {
        ssize_t n = read(server, chunk, sizeof chunk);
        if (n <= 0) return;
        if (replies_stalled) continue;
        if (tamper_ == Tamper::kStallReplies && from_server + n > n_) {
          n = static_cast<ssize_t>(n_ - from_server);
          replies_stalled = tampered_ = true;
        }
        if (tamper_ == Tamper::kSetByte && from_server <= n_ && n_ < from_server + n) {
          chunk[n_ - from_server] = '\xff';
          tampered_ = true;
        }
        if (tamper_ == Tamper::kRewrite && from_server < n_) {
          std::string text(chunk, static_cast<size_t>(n));
          for (size_t at; (at = text.find(from_)) != std::string::npos; tampered_ = true)
            text.replace(at, from_.size(), to_);
          std::memcpy(chunk, text.data(), text.size());
        }
        if (n > 0 && write(client, chunk, n) != n) return;
        from_server += static_cast<size_t>(n);
      }
    }
  }

  Tamper tamper_;
  size_t n_;
  int port_;
  std::string from_, to_;
  std::mutex marks_mutex_;
  std::vector<size_t> marks_;
  int listener_ = -1;
  bool ready_ = false;
  sockaddr_in target_{};
  std::thread worker_;
  std::atomic<bool> stop_{false};
  int batches_ = 0;
  bool previous_large_ = false;
  std::atomic<bool> tampered_{false};
  bool stalled_ = false;
};

TEST_F(RemoteDirectory, ServerGoneInTheMiddleOfAnEnumeration) {
  ProgramResult whole = as(classic_, {"-S", classic_.host, "-Q", "i"});
  ASSERT_EQ(whole.exit_status, 0);
  Relay relay(kRelayAddress, classic_.host, Tamper::kCut, 2);
  ASSERT_TRUE(relay.ready());
  ProgramResult got = as(classic_, {"-S", kRelayAddress, "-Q", "i"});
  EXPECT_EQ(relay.batches_started(), 3);
  // The line says how far the listing came: the records that stand before it.
  const auto written = std::count(got.out.begin(), got.out.end(), '\n');
  EXPECT_EQ(got.err, "quillmot: listing the groups of \\\\" + kRelayAddress + " as " +
                         classic_.user + ": the connection to \\\\" + kRelayAddress +
                         " was lost after " + std::to_string(written) +
                         " groups; the listing is incomplete: The specified network name is no "
                         "longer available. (64)\n"
                         "ERROR in NetGroupEnum()\n");
  EXPECT_EQ(got.exit_status, 1);
  // The records of the batches that arrived, whole, and nothing after them.
  EXPECT_FALSE(got.out.empty());
  EXPECT_LT(got.out.size(), whole.out.size());
  EXPECT_EQ(whole.out.compare(0, got.out.size(), got.out), 0);
  EXPECT_EQ(got.out.back(), '\n');
}

// Whatever the way does to a reply, the records written are whole lines of the true listing, in
// order, and a reply that was altered or cut ends as the listing's error line and status 1.
TEST_F(RemoteDirectory, RepliesAlteredOnTheWayFailAndNeverBecomeRecords) {
  ProgramResult whole = as(classic_, {"-S", classic_.host, "-Q", "i"});
  ASSERT_EQ(whole.exit_status, 0);
  struct Case {
    const char* what;
    Tamper tamper;
    size_t n;
  } cases[] = {
      {"one byte changed in the first batch", Tamper::kFlipByte, 1},
      {"one byte changed in the second batch", Tamper::kFlipByte, 2},
      {"the first batch's more-entries status made success", Tamper::kEndEarly, 0},
      {"cut after the first batch", Tamper::kCut, 1},
  };
  for (const Case& c : cases) {
    Relay relay(kRelayAddress, classic_.host, c.tamper, c.n);
    ASSERT_TRUE(relay.ready());
    ProgramResult got = as(classic_, {"-S", kRelayAddress, "-Q", "i"});
    EXPECT_TRUE(relay.tampered() || c.tamper == Tamper::kCut) << c.what;
    EXPECT_EQ(got.exit_status, 1) << c.what;
    const std::string error = "ERROR in NetGroupEnum()\n";
    EXPECT_TRUE(got.err.size() >= error.size() &&
                got.err.compare(got.err.size() - error.size(), error.size(), error) == 0)
        << c.what << ": " << got.err;
    EXPECT_LT(got.out.size(), whole.out.size()) << c.what;
    EXPECT_EQ(whole.out.compare(0, got.out.size(), got.out), 0) << c.what;
    if (!got.out.empty()) {
      EXPECT_EQ(got.out.back(), '\n') << c.what;
    }
  }
  // A relay that changes nothing: the whole listing.
  Relay plain(kRelayAddress, classic_.host, Tamper::kNone, 0);
  ASSERT_TRUE(plain.ready());
  ProgramResult got = as(classic_, {"-S", kRelayAddress, "-Q", "i"});
  EXPECT_TRUE(got.out == whole.out);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
}

// A connection that goes silent in the middle of a listing: the error line once the library has
// given up, and no orderly close of a connection known to be dead after it.
TEST_F(RemoteDirectory, AStalledConnectionFailsWhenTheLibraryGivesUp) {
  ProgramResult whole = as(classic_, {"-S", classic_.host, "-Q", "i"});
  ASSERT_EQ(whole.exit_status, 0);
  Relay relay(kRelayAddress, classic_.host, Tamper::kStall, 50000);
  ASSERT_TRUE(relay.ready());
  const auto start = std::chrono::steady_clock::now();
  ProgramResult got = as(classic_, {"-S", kRelayAddress, "-Q", "i"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));
  std::printf("stalled listing ended after %.1f s\n", seconds);
  EXPECT_TRUE(relay.tampered());
  EXPECT_EQ(got.exit_status, 1);
  // Samba's line of the pipe it could not close, then why the listing failed.
  EXPECT_TRUE(ends_with(got.err, "\nquillmot: listing the groups of \\\\" + kRelayAddress + " as " +
                                     classic_.user +
                                     ": The semaphore time-out period has expired. (121)\n"
                                     "ERROR in NetGroupEnum()\n"))
      << got.err;
  EXPECT_LT(got.out.size(), whole.out.size());
  EXPECT_EQ(whole.out.compare(0, got.out.size(), got.out), 0);
  if (!got.out.empty()) {
    EXPECT_EQ(got.out.back(), '\n');
  }
}

// A server that accepts and never answers, over each protocol: the run ends at --timeout with a
// line saying so, waiting without spinning.
TEST_F(RemoteDirectory, ASilentServerEndsAtTheTimeoutOnEveryProtocol) {
  std::vector<int> listeners;
  for (int port : {445, 389, 636}) {
    const int listener = silent_listener(kSilentAddress, port);
    ASSERT_GE(listener, 0) << port;
    listeners.push_back(listener);
  }
  for (const std::string& server :
       {kSilentAddress, "ldap://" + kSilentAddress, "ldaps://" + kSilentAddress}) {
    const std::string shown = server.find("://") == std::string::npos ? "\\\\" + server : server;
    ProgramResult got = quillmot({"-S", server, "-Q", "d", "--timeout=3"},
                                 {"USER=" + dc_.user + "%" + dc_.password, ca_}, 30);
    EXPECT_FALSE(got.timed_out) << server;
    EXPECT_EQ(got.out, "") << server;
    EXPECT_EQ(got.err, "quillmot: listing the groups of " + shown + " as " + dc_.user +
                           ": no answer from " + shown + " within 3 s\nERROR in NetGroupEnum()\n")
        << server;
    EXPECT_EQ(got.exit_status, 1) << server;
    EXPECT_LT(got.cpu_seconds, 1.0) << server;
  }
  for (int listener : listeners) close(listener);
}

// Over LDAP, a way that stalls, cuts, grows a sealed buffer's length or rewrites the root DSE:
// each run ends within the limit, with its line, status 1 and only whole records before.
TEST_F(RemoteDirectory, LdapUnderFaultsEndsInTimeAndSaysWhatHappened) {
  // Where the replies begin: a listing through a relay that changes nothing, its requests marked.
  const auto plain_marks = [&](const std::string& scheme, int port) {
    Relay plain(kRelayAddress, dc_.host, Tamper::kNone, 0, port);
    EXPECT_TRUE(plain.ready());
    ProgramResult got =
        quillmot({"-S", scheme + kRelayAddress, "-Q", "i"},
                 {"USER=" + dc_.user + "%" + dc_.password, "LDAPTLS_REQCERT=never"});
    EXPECT_EQ(got.exit_status, 0) << got.err;
    EXPECT_EQ(static_cast<size_t>(std::count(got.out.begin(), got.out.end(), '\n')),
              oracle(dc_).size())
        << scheme;
    return plain.replies_before_requests();
  };
  // The request whose reply is the first page: the first reply of more than 50,000 bytes. The next
  // request comes only once the whole page is in, so half of it marks the cut.
  const auto first_page = [](const std::vector<size_t>& marks) {
    for (size_t i = 0; i + 1 < marks.size(); ++i)
      if (marks[i + 1] - marks[i] > 50000) return i;
    return marks.size();
  };
  struct Case {
    const char* what;
    std::string scheme;
    Tamper tamper;
    size_t n;
    size_t records;
    std::string reason;  // the end of the reason line
    bool waits = false;  // a buffer's length grown: the program waits for bytes that never come
  };
  std::vector<Case> cases;
  const std::string no_answer = "no answer from ldaps://" + kRelayAddress + " within 3 s";
  cases.push_back(
      {"TLS: the server's handshake stalls", "ldaps://", Tamper::kStallReplies, 100, 0, no_answer});
  cases.push_back(
      {"TLS: the client's handshake stalls", "ldaps://", Tamper::kStallRequests, 10, 0, no_answer});
  const std::vector<size_t> tls = plain_marks("ldaps://", 636);
  const size_t tls_page = first_page(tls);
  ASSERT_LT(tls_page, tls.size());
  cases.push_back({"TLS: a stall in the first page", "ldaps://", Tamper::kStallReplies,
                   tls[tls_page] + 20000, 0, no_answer});
  cases.push_back(
      {"TLS: a byte changed in the first page", "ldaps://", Tamper::kSetByte, tls[tls_page] + 5000,
       0,
       "a reply from ldaps://" + kRelayAddress +
           " failed its integrity check (the connection may have been altered) (1003)"});
  cases.push_back({"TLS: cut after the first page", "ldaps://", Tamper::kCutAtRequest,
                   (tls[tls_page] + tls[tls_page + 1]) / 2, 1000,
                   "the connection to ldaps://" + kRelayAddress +
                       " was lost after 1000 groups; the listing is incomplete: Can't contact "
                       "LDAP server (53)"});
  // The relay passes LDAP only: the KDC cannot be reached there, so the sealed rows log on with
  // NTLM, where this machine can.
  if (ntlm_logon_works(dc_)) {
    const std::string sealed_no_answer = "no answer from ldap://" + kRelayAddress + " within 3 s";
    const std::vector<size_t> sealed = plain_marks("ldap://", 389);
    const size_t page = first_page(sealed);
    ASSERT_LT(page, sealed.size());
    cases.push_back({"sealed: a stall in the middle of the first page's buffer", "ldap://",
                     Tamper::kStallReplies, sealed[page] + 20000, 0, sealed_no_answer});
    cases.push_back({"sealed: the first page's buffer length grown", "ldap://", Tamper::kSetByte,
                     sealed[page] + 1, 0, sealed_no_answer, true});
    cases.push_back({"sealed: a byte changed in the first page", "ldap://", Tamper::kSetByte,
                     sealed[page] + 5000, 0,
                     "a reply from ldap://" + kRelayAddress +
                         " failed its integrity check (the connection may have been altered) "
                         "(1003)"});
    cases.push_back({"sealed: cut after the first page", "ldap://", Tamper::kCutAtRequest,
                     (sealed[page] + sealed[page + 1]) / 2, 1000,
                     "the connection to ldap://" + kRelayAddress +
                         " was lost after 1000 groups; the listing is incomplete: Can't contact "
                         "LDAP server (53)"});
  } else {
    std::cerr << "this machine's SPNEGO cannot log on to the DC: no sealed rows\n";
  }
  for (const Case& c : cases) {
    Relay relay(kRelayAddress, dc_.host, c.tamper, c.n, c.scheme == "ldaps://" ? 636 : 389);
    ASSERT_TRUE(relay.ready());
    ProgramResult got =
        quillmot({"-S", c.scheme + kRelayAddress, "-Q", "i", "--timeout=3"},
                 {"USER=" + dc_.user + "%" + dc_.password, "LDAPTLS_REQCERT=never"}, 30);
    EXPECT_TRUE(relay.tampered()) << c.what;
    EXPECT_FALSE(got.timed_out) << c.what;
    EXPECT_EQ(got.exit_status, 1) << c.what;
    EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), c.records) << c.what;
    if (!got.out.empty()) {
      EXPECT_EQ(got.out.back(), '\n') << c.what;
    }
    EXPECT_TRUE(ends_with(got.err, "\nERROR in NetGroupEnum()\n")) << c.what << ": " << got.err;
    EXPECT_NE(got.err.find(c.reason + "\n"), std::string::npos) << c.what << ": " << got.err;
    // A run that waits (a stalled way, a buffer longer than what comes) must wait without
    // spinning; the others end as soon as the connection fails, and what they use is the work
    // before it (a page, under the sanitizers more than a second).
    if (c.waits || c.tamper == Tamper::kStallReplies || c.tamper == Tamper::kStallRequests) {
      EXPECT_LT(got.cpu_seconds, 1.0) << c.what;
    }
  }
}

// The root DSE comes in clear before the logon on ldap://: rewritten on the way, it must not
// decide what is listed.
TEST_F(RemoteDirectory, ARewrittenRootDseListsNothing) {
  if (!ntlm_logon_works(dc_))
    GTEST_SKIP() << "this machine's SPNEGO cannot finish an NTLM logon to the DC";
  // As long as the true naming context, so that the reply stays well formed. The KDC cannot be
  // reached through the relay: the logon is NTLM's.
  Relay relay(kRelayAddress, dc_.host, Tamper::kRewrite, 2000, 389, "DC=quill,DC=test",
              "CN=Users,DC=test");
  ASSERT_TRUE(relay.ready());
  ProgramResult got = quillmot({"-S", "ldap://" + kRelayAddress, "-Q", "i"},
                               {"USER=" + dc_.user + "%" + dc_.password});
  EXPECT_TRUE(relay.tampered());
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "quillmot: listing the groups of ldap://" + kRelayAddress + " as " + dc_.user +
                         " (NTLM): the root DSE read before the logon named CN=Users,DC=test, the "
                         "sealed "
                         "session names DC=quill,DC=test: the connection may have been altered "
                         "(1003)\nERROR in NetGroupEnum()\n");
  EXPECT_EQ(got.exit_status, 1);
}

// A password over ldap:// logs on with Kerberos, with no krb5.conf anywhere and no ticket before:
// the DC names its host and realm, its KDC gives the tickets, and they stay in the process's
// memory: the user's default cache is never made, nor any other file.
TEST_F(RemoteDirectory, APasswordOverLdapLogsOnWithKerberosAndLeavesNoTicket) {
  char directory[] = "/tmp/quillmot-kerberos-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string dir = directory;
  const auto tickets_in_tmp = [] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
      if (entry.path().filename().string().rfind("krb5cc", 0) == 0)
        names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = tickets_in_tmp();
  ProgramResult got =
      quillmot({"-S", ldap_.host, "-Q", "i"},
               {"USER=" + dc_.user + "%" + dc_.password, "KRB5_CONFIG=" + dir + "/krb5.conf",
                "KRB5CCNAME=FILE:" + dir + "/default-cache", "KRB5_TRACE=" + dir + "/trace"});
  EXPECT_EQ(got.exit_status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(static_cast<size_t>(std::count(got.out.begin(), got.out.end(), '\n')),
            oracle(dc_).size());
  std::ifstream trace_file(dir + "/trace");
  const std::string trace((std::istreambuf_iterator<char>(trace_file)),
                          std::istreambuf_iterator<char>());
  EXPECT_NE(trace.find("Getting initial credentials for " + dc_.user + "@QUILL.TEST"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("ldap/"), std::string::npos) << trace;
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"trace"});
  EXPECT_EQ(tickets_in_tmp(), before);
  std::filesystem::remove_all(dir);
}

// Where the KDC cannot be reached (a relay that passes LDAP only), a password logs on with NTLM;
// where this machine's SPNEGO cannot finish NTLM, the line says so and what to do instead.
TEST_F(RemoteDirectory, WithoutItsKdcAPasswordOverLdapLogsOnWithNtlm) {
  const std::string server = "ldap://" + kRelayAddress;
  const bool ntlm = ntlm_logon_works(dc_);
  const std::string refused =
      "cannot connect to the KDC at " + kRelayAddress + ":88: Connection refused";
  const std::string silent = "no answer from the KDC at " + kRelayAddress + ":88 within 10 s";
  const struct {
    const char* what;
    std::string password;
    bool silent_kdc;  // a KDC that takes the connection and never answers, as against none
    std::string out, reason, kerberos;
  } cases[] = {
      {"no KDC", dc_.password, false, "\"Domain Users\",513,\"All domain users\"\n", "", refused},
      {"no KDC, a wrong password", "wrong-password", false, "",
       ": the server refused the password of that account: Invalid credentials: ", refused},
      {"a silent KDC, a wrong password", "wrong-password", true, "",
       ": the server refused the password of that account: Invalid credentials: ", silent},
  };
  for (const auto& c : cases) {
    Relay relay(kRelayAddress, dc_.host, Tamper::kNone, 0, 389);
    ASSERT_TRUE(relay.ready());
    const int kdc = c.silent_kdc ? silent_listener(kRelayAddress, 88) : -1;
    ASSERT_EQ(kdc >= 0, c.silent_kdc);
    ProgramResult got = quillmot({"-S", server, "-Q", "d", "Domain Users"},
                                 {"USER=" + dc_.user + "%" + c.password}, 60);
    if (kdc >= 0) close(kdc);
    EXPECT_FALSE(got.timed_out) << c.what;
    // The wait for a silent KDC costs nothing; the other runs' work is the logon's.
    if (c.silent_kdc) {
      EXPECT_LT(got.cpu_seconds, 1.0) << c.what;
    }
    const std::string start =
        "quillmot: looking up \"Domain Users\" on " + server + " as " + dc_.user + " (NTLM)";
    const std::string kerberos = " (Kerberos could not be used: " + c.kerberos + ")";
    if (!ntlm) {
      EXPECT_EQ(got.out, "") << c.what;
      EXPECT_EQ(got.exit_status, 1) << c.what;
      if (c.password == dc_.password) {
        EXPECT_EQ(got.err.rfind(start + ": this machine's Kerberos library (MIT 1.21 to 1.22.1) "
                                        "cannot finish an NTLM logon to any DC; use a Kerberos "
                                        "realm the DC serves, kinit, or ldaps://: ",
                                0),
                  0)
            << got.err;
      }
      EXPECT_NE(got.err.find(kerberos), std::string::npos) << c.what << ": " << got.err;
      continue;
    }
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.exit_status, c.out.empty() ? 1 : 0) << c.what << ": " << got.err;
    if (c.reason.empty()) {
      EXPECT_EQ(got.err, "") << c.what;
    } else {
      EXPECT_EQ(got.err.rfind(start + c.reason, 0), 0) << c.what << ": " << got.err;
      EXPECT_NE(got.err.find(kerberos), std::string::npos) << c.what << ": " << got.err;
    }
  }
}

// Each failure says why before its error line, the error line last: Samba's own line where it has
// one, then the program's, naming what failed, in the library's words, with the status. What the
// lines say differs from case to case in more than the names they quote.
TEST_F(RemoteDirectory, EveryFailureSaysWhyBeforeTheErrorLine) {
  const std::string enum_error = "ERROR in NetGroupEnum()\n";
  const std::string lookup_error = "ERROR in NetGroupGetInfo()\n";
  const std::string dc = "\\\\" + dc_.host;
  const std::vector<std::string> admin = {"USER=" + dc_.user + "%" + dc_.password};
  Relay cut(kRelayAddress, classic_.host, Tamper::kCut, 2);
  ASSERT_TRUE(cut.ready());
  const struct {
    const char* what;
    std::vector<std::string> words, env;
    std::string samba_says, reason, error;
  } cases[] = {
      {"a group the DC does not have",
       {"-S", dc_.host, "Nobody"},
       admin,
       "",
       "quillmot: looking up \"Nobody\" on " + dc + " as " + dc_.user +
           ": no group of that name: No mapping between account names and SIDs was done. (1332)",
       lookup_error},
      {"a user's name looked up as a group",
       {"-S", dc_.host, "Administrator"},
       admin,
       "",
       "quillmot: looking up \"Administrator\" on " + dc + " as " + dc_.user +
           ": that name is not a group's: The specified data type is invalid. (1804)",
       lookup_error},
      {"a server that refuses connections",
       {"-S", "127.0.0.9"},
       admin,
       "NT_STATUS_CONNECTION_REFUSED",
       "quillmot: listing the groups of \\\\127.0.0.9 as " + dc_.user +
           ": connecting or logging on failed: Failed to connect to IPC$ share on 127.0.0.9 "
           "(1003)",
       enum_error},
      {"a host name that does not resolve",
       {"-S", "nosuch.invalid"},
       admin,
       "",
       "quillmot: listing the groups of \\\\nosuch.invalid as " + dc_.user +
           ": connecting or logging on failed: Failed to connect to IPC$ share on "
           "nosuch.invalid; nosuch.invalid: ",
       enum_error},
      {"a wrong password",
       {"-S", dc_.host},
       {"USER=" + dc_.user + "%wrong-password"},
       "NT_STATUS_LOGON_FAILURE",
       "quillmot: listing the groups of " + dc + " as " + dc_.user +
           ": connecting or logging on failed: Failed to connect to IPC$ share on " + dc_.host +
           " (1003)",
       enum_error},
      {"an LDAP certificate that no authority here signed",
       {"-S", ldaps_.host},
       admin,
       "",
       "quillmot: listing the groups of " + ldaps_.host + " as " + dc_.user +
           ": the server's certificate is not signed by an authority this machine trusts "
           "(LDAPTLS_CACERT names a file of the domain's CA certificates) (53)",
       enum_error},
      {"an LDAP certificate for another name",
       {"-S", "ldaps://localhost", "Domain Users"},
       {admin[0], ca_},
       "",
       "quillmot: looking up \"Domain Users\" on ldaps://localhost as " + dc_.user +
           ": the server's certificate is not for localhost (hostname (",
       lookup_error},
      {"an empty password over LDAPS",
       {"-S", ldaps_.host},
       {"USER=" + dc_.user + "%", ca_},
       "",
       "quillmot: listing the groups of " + ldaps_.host + " as " + dc_.user +
           ": an empty password in a simple bind would log on anonymously, not as the account "
           "(1003)",
       enum_error},
      {"a wrong password over LDAP",
       {"-S", ldap_.host},
       {"USER=" + dc_.user + "%wrong-password", ca_},
       "",
       "quillmot: listing the groups of " + ldap_.host + " as " + dc_.user +
           " (Kerberos): the server refused the password of that account: Preauthentication "
           "failed (1326)",
       enum_error},
      {"an account the domain does not have, over LDAP",
       {"-S", ldap_.host},
       {"USER=Nobody Here%some-password"},
       "",
       "quillmot: listing the groups of " + ldap_.host +
           " as Nobody Here (Kerberos): the KDC of QUILL.TEST knows no account Nobody "
           "Here@QUILL.TEST (Client 'Nobody Here@QUILL.TEST' not found in Kerberos database) "
           "(2221)",
       enum_error},
      {"an account of a domain the realm does not know, over LDAP: NTLM's to try",
       {"-S", ldap_.host},
       {"USER=OTHER\\Nobody Here%some-password"},
       "",
       "quillmot: listing the groups of " + ldap_.host + " as OTHER\\Nobody Here (NTLM): ",
       enum_error},
      {"a disabled account over LDAP",
       {"-S", ldap_.host},
       {"USER=Off Duty%" + dc_.password},
       "",
       "quillmot: listing the groups of " + ldap_.host +
           " as Off Duty (Kerberos): the account Off Duty@QUILL.TEST is disabled (Client's "
           "credentials have been revoked) (1331)",
       enum_error},
      {"no LDAP server there",
       {"-S", "ldap://127.0.0.9"},
       admin,
       "",
       "quillmot: listing the groups of ldap://127.0.0.9 as " + dc_.user +
           ": cannot connect to ldap://127.0.0.9: Connection refused (53)",
       enum_error},
      {"an LDAP server that is no AD domain controller",
       {"-S", "ldap://127.0.0.2"},
       admin,
       "",
       "quillmot: listing the groups of ldap://127.0.0.2 as " + dc_.user +
           ": the server is not an Active Directory domain controller (its root DSE names no "
           "Active Directory capability) (1003)",
       enum_error},
      {"no SASL mechanism for a sealed LDAP session",
       {"-S", "ldap://" + dc_.host},
       {admin[0], "SASL_PATH=/nonexistent"},
       "",
       "quillmot: listing the groups of ldap://" + dc_.host + " as " + dc_.user +
           " (Kerberos): the SASL mechanism GSSAPI is not installed on this machine (package "
           "libsasl2-modules-gssapi-mit) (1003)",
       enum_error},
      {"an empty password file over LDAP",
       {"-S", ldap_.host},
       {"USER=" + dc_.user, "PASSWD_FILE=/dev/null"},
       "",
       "quillmot: PASSWD_FILE /dev/null is empty: its first line is the password",
       enum_error},
      {"a user in the LDAP address",
       {"-S", "ldap://Administrator@" + dc_.host},
       admin,
       "",
       "quillmot: listing the groups of ldap://Administrator@" + dc_.host +
           ": a user cannot be named in ldap://host[:port]: give it in USER (USER=Administrator) "
           "(2351)",
       enum_error},
      {"an anonymous LDAP session",
       {"-S", "ldap://" + dc_.host},
       {"USER=%"},
       "",
       "quillmot: listing the groups of ldap://" + dc_.host +
           " anonymously: the server does not answer anonymous sessions (give USER and a "
           "password, or kinit): ",
       enum_error},
      {"a connection cut after two batches",
       {"-S", kRelayAddress},
       {"USER=" + classic_.user + "%" + classic_.password},
       "",
       "quillmot: listing the groups of \\\\" + kRelayAddress + " as " + classic_.user + ": ",
       enum_error},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    ProgramResult got = quillmot(c.words, c.env, 60);
    EXPECT_EQ(got.exit_status, 1) << c.what;
    // The error line last, the reason line right before it.
    ASSERT_TRUE(ends_with(got.err, "\n" + c.error) || got.err == c.error) << c.what;
    const std::string before = got.err.substr(0, got.err.size() - c.error.size());
    const size_t line = before.rfind('\n', before.size() - 2);
    const std::string reason = before.substr(line == std::string::npos ? 0 : line + 1);
    EXPECT_EQ(reason.compare(0, c.reason.size(), c.reason), 0) << c.what << ": " << got.err;
    EXPECT_NE(before.find(c.samba_says), std::string::npos) << c.what << ": " << got.err;
    // Told apart by more than the names they quote.
    std::string words = got.err;
    for (const std::string& name : {dc_.host, classic_.host, kRelayAddress,
                                    std::string("127.0.0.9"), std::string("nosuch.invalid")})
      for (size_t at; (at = words.find(name)) != std::string::npos;)
        words.replace(at, name.size(), "HOST");
    EXPECT_TRUE(seen.insert(words).second) << c.what << " says what another case says: " << got.err;
  }
}

}  // namespace
}  // namespace quillmot::testing
