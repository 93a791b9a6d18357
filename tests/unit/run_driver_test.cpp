/*
 * Drives list_all_groups, show_one_group and run_quillmot against a ScriptedGroupDirectory, which
 * plays back queued batches and lookups. It records the server, name, resume handle and preferred
 * length of each call. list returns the status, the captured stdout and stderr, and the handles
 * seen, so each row checks both what was written and how the directory was walked. A scripted
 * enumeration batch holds a status, its entries, a count and the resume handle to return. The rows
 * show the run calling again when that count differs from the batch's number of entries, and
 * stopping when they match, whatever the status.
 */
#include "program/run_driver.h"
#include "listing/record_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <new>

#include "../support/memory_stream.h"
#include "../support/scripted_group_directory.h"

namespace quillmot {
namespace {

using testing::ScriptedBatch;
using testing::ScriptedGroupDirectory;

// The description is left empty; GroupEntry's fields run name, description, id, as the lookups
// below also write them.
GroupEntry group(const char16_t* name, uint32_t id) {
  return GroupEntry{name, u"", id};
}

struct Outcome {
  int status;
  std::string out, err;
  std::vector<ResumeHandle> resume_handles;
};

// The server name keeps its leading backslashes, and every error line names it that way.
Outcome list(ScriptedGroupDirectory& directory, QueryLevel level = kLevelNameAndId) {
  RunSettings settings;
  settings.query_level = level;
  settings.server_name = u"\\\\dc01";
  testing::MemoryStream out, err;
  RecordWriter writer(settings, out);
  int status = list_all_groups(directory, settings, writer, out, err);
  return {status, out.captured(), err.captured(), directory.resume_handles_seen};
}

TEST(ListAllGroups, FollowsTheCountsAcrossBatches) {
  // Every failed enumeration ends stderr with this line, after any explanation.
  const std::string enum_error = "ERROR in NetGroupEnum()\n";
  const std::string endless =
      "quillmot: listing the groups of \\\\dc01: the directory kept saying more groups remain "
      "without moving on\n" +
      enum_error;
  // The first handle sent is 0, and each later call sends the handle the previous batch returned.
  // So the last batch's handle, 33 in the first row, is never seen.
  struct Case {
    const char* what;
    std::deque<ScriptedBatch> script;
    Outcome expected;
  } cases[] = {
      {"several batches, carried by the resume handle",
       {{kNetErrorMoreData, {group(u"a", 1), group(u"b", 2)}, 5, 11},
        {kNetErrorMoreData, {group(u"c", 3), group(u"d", 4)}, 3, 22},
        {kNetSuccess, {group(u"e", 5)}, 1, 33}},
       {0, "\"a\",1\n\"b\",2\n\"c\",3\n\"d\",4\n\"e\",5\n", "", {0, 11, 22}}},
      {"no groups at all", {{kNetSuccess, {}, 0, 0}}, {0, "", "", {0}}},
      {"status 234 with equal counts ends",
       {{kNetErrorMoreData, {group(u"a", 1)}, 1, 1}, {kNetSuccess, {group(u"x", 9)}, 1, 2}},
       {0, "\"a\",1\n", "", {0}}},
      {"status 0 with differing counts calls again",
       {{kNetSuccess, {group(u"a", 1)}, 2, 1}, {kNetSuccess, {group(u"b", 2)}, 1, 2}},
       {0, "\"a\",1\n\"b\",2\n", "", {0, 1}}},
      {"an empty batch that moves on is followed by the next call",
       {{kNetErrorMoreData, {}, 1, 7}, {kNetSuccess, {group(u"a", 1)}, 1, 8}},
       {0, "\"a\",1\n", "", {0, 7}}},
      {"a failure at the first call",
       {{kNetErrorAccessDenied, {group(u"a", 1)}, 1, 0}},
       {1, "", "quillmot: listing the groups of \\\\dc01: status 5\n" + enum_error, {0}}},
      {"a failure at a later call keeps the earlier records",
       {{kNetErrorMoreData, {group(u"a", 1)}, 2, 1}, {kNetErrorBadNetPath, {}, 0, 1}},
       {1,
        "\"a\",1\n",
        "quillmot: listing the groups of \\\\dc01: the connection to \\\\dc01 was lost after 1 "
        "group; the listing is incomplete: The network path was not found. (53)\n" +
            enum_error,
        {0, 1}}},
      {"a failure the directory has explained itself",
       {{kNetErrorNotEnoughMemory, {}, 0, 0}},
       {1, "", enum_error, {0}}},
      {"a resume handle that cycles 1, 2, 1 while more is promised",
       {{kNetErrorMoreData, {group(u"a", 1)}, 10, 1},
        {kNetErrorMoreData, {group(u"b", 2)}, 9, 2},
        {kNetErrorMoreData, {group(u"a", 1)}, 8, 1},
        {kNetErrorMoreData, {group(u"b", 2)}, 7, 2}},
       {1, "\"a\",1\n\"b\",2\n\"a\",1\n", endless, {0, 1, 2}}},
      {"a directory that cannot advance",
       {{kNetSuccess, {group(u"a", 1)}, 400, 320},
        {kNetSuccess, {}, 400, 320},
        {kNetSuccess, {}, 400, 320}},
       {1, "\"a\",1\n", endless, {0, 320}}},
  };
  // The failing rows show the following. A batch that fails has its entries dropped, while records
  // written before the failure stay. Status 5 has no text in texts and is shown by number; 53 has
  // one and is shown with it and the group count. A status whose text is nullopt adds nothing
  // before the NetGroupEnum line. In the cycling row the third batch is still written before the
  // run sees handle 1 come back, and in the stuck row the third batch is never requested.
  for (Case& c : cases) {
    ScriptedGroupDirectory directory;
    directory.batches = c.script;
    // nullopt marks a status the directory has already reported itself, so the run adds no
    // explanation of its own.
    directory.texts = {{kNetErrorBadNetPath, "The network path was not found."},
                       {kNetErrorNotEnoughMemory, std::nullopt}};
    Outcome got = list(directory);
    EXPECT_EQ(got.status, c.expected.status) << c.what;
    EXPECT_EQ(got.out, c.expected.out) << c.what;
    EXPECT_EQ(got.err, c.expected.err) << c.what;
    EXPECT_EQ(got.resume_handles, c.expected.resume_handles) << c.what;
    // Every enumeration call asks for a preferred length of 10240, whatever the row.
    for (uint32_t length : directory.preferred_lengths_seen) EXPECT_EQ(length, 10240u) << c.what;
    for (const auto& server : directory.servers_seen) EXPECT_EQ(server, u"\\\\dc01") << c.what;
  }
}

TEST(ListAllGroups, WritesABatchOfAnySizeWholeAndInOrder) {
  ScriptedGroupDirectory directory;
  // One batch whose count equals its 3011 entries, so a single call must write all of them, in
  // order.
  ScriptedBatch big{kNetSuccess, {}, 3011, 0};
  std::string expected;
  for (uint32_t id = 0; id < 3011; ++id) {
    // Names cycle from groupa to groupz by id % 26; id 27, for example, gives groupb.
    std::u16string name = u"group" + std::u16string(1, static_cast<char16_t>(u'a' + id % 26));
    big.entries.push_back(GroupEntry{name, u"", id});
    expected += "\"group" + std::string(1, static_cast<char>('a' + id % 26)) + "\"," +
                std::to_string(id) + "\n";
  }
  directory.batches = {big};
  Outcome got = list(directory);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, expected);
}

TEST(ListAllGroups, AFailedWriteStopsTheRunAtOnce) {
  ScriptedGroupDirectory directory;
  directory.batches = {{kNetErrorMoreData, {group(u"a", 1)}, 3, 1},
                       {kNetErrorMoreData, {group(u"b", 2)}, 2, 2},
                       {kNetSuccess, {group(u"c", 3)}, 1, 3}};
  // With default settings a record holds the name alone, as the expected "a" line shows.
  RunSettings settings;
  testing::MemoryStream out, err;
  RecordWriter writer(settings, out);
  // The failure shows at the flush that the record of the second batch forces.
  directory.on_enum = [&](size_t call) {
    if (call == 2) {
      out.flush();
      out.fail_next_flush(ENOSPC);
      out.write_bytes(std::string(70 * 1024, 'x'));
    }
  };
  // finish_output turns the failed stream into status 1 and the single write() error line.
  // list_all_groups adds no message of its own, and, as the handles show, no third call is made.
  int status = finish_output(list_all_groups(directory, settings, writer, out, err), out, err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.captured(), "\"a\"\n");
  EXPECT_EQ(err.captured(), "ERROR in write(): No space left on device\n");
  EXPECT_EQ(directory.resume_handles_seen, (std::vector<ResumeHandle>{0, 1}));
}

TEST(ListAllGroups, RunningOutOfMemoryIsAFailedEnumeration) {
  ScriptedGroupDirectory directory;
  directory.batches = {{kNetErrorMoreData, {group(u"a", 1)}, 2, 1},
                       {kNetSuccess, {group(u"b", 2)}, 1, 2}};
  directory.on_enum = [](size_t call) {
    // The bad_alloc thrown inside the directory call is caught by the run, not by the test. It is
    // reported as out of memory followed by the NetGroupEnum line, after the first batch's record.
    if (call == 2) throw std::bad_alloc();
  };
  Outcome got = list(directory);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "\"a\",1\n");
  EXPECT_EQ(got.err,
            "quillmot: listing the groups of \\\\dc01: out of memory\nERROR in NetGroupEnum()\n");
}

// Members: batch by batch for each group, all or a failure; never asked for when the directory
// brings them with the groups.
TEST(Members, ListingsAndLookupsTakeEveryBatchOrFail) {
  using Members = std::map<std::u16string, std::deque<testing::ScriptedMembers>>;
  using Calls = std::vector<std::pair<std::u16string, ResumeHandle>>;
  const std::string members_error = "ERROR in NetGroupGetUsers()\n";
  // Both groups come in one batch, so the member calls follow a single enumeration.
  const auto two_groups =
      std::deque<ScriptedBatch>{{kNetSuccess, {group(u"a", 1), group(u"b", 2)}, 2, 0}};
  struct Case {
    const char* what;
    std::u16string lookup;  // empty: a listing
    Members members;
    bool with_groups;
    int status;
    std::string out, err;
    Calls calls;
  } cases[] = {
      {"batches carried by the resume handle",
       u"",
       {{u"a", {{kNetErrorMoreData, {u"x", u"y"}, 7}, {kNetSuccess, {u"z"}, 9}}},
        {u"b", {{kNetSuccess, {}, 0}}}},
       false,
       0,
       "\"a\",1,\"\",\"x,y,z\"\n\"b\",2,\"\",\"\"\n",
       "",
       {{u"a", 0}, {u"a", 7}, {u"b", 0}}},
      {"a failure leaves the records before whole and writes no partial list",
       u"",
       {{u"a", {{kNetSuccess, {u"x"}, 0}}},
        {u"b", {{kNetErrorMoreData, {u"y"}, 1}, {kNetErrorAccessDenied, {}, 0}}}},
       false,
       1,
       "\"a\",1,\"\",\"x\"\n",
       "quillmot: listing the members of \"b\" on \\\\dc01: status 5\n" + members_error,
       {{u"a", 0}, {u"b", 0}, {u"b", 1}}},
      {"a group gone since the enumeration",
       u"",
       {{u"a", {{kNetSuccess, {}, 0}}}},
       false,
       1,
       "\"a\",1,\"\",\"\"\n",
       "quillmot: listing the members of \"b\" on \\\\dc01: no group of that name (any more) "
       "(2220)\n" +
           members_error,
       {{u"a", 0}, {u"b", 0}}},
      {"Samba's library and a group of more than 1,000 members",
       u"",
       {{u"a", {{kNetErrorInvalidAccess, {}, 0}}}},
       false,
       1,
       "",
       "quillmot: listing the members of \"a\" on \\\\dc01: Samba's library cannot list a "
       "group of more than 1,000 members; -S ldap://dc01 lists such a group where the server is "
       "an Active Directory domain controller (12)\n" +
           members_error,
       {{u"a", 0}}},
      {"a directory that never moves on",
       u"",
       {{u"a", {{kNetErrorMoreData, {u"x"}, 3}, {kNetErrorMoreData, {u"x"}, 3}}}},
       false,
       1,
       "",
       "quillmot: listing the members of \"a\" on \\\\dc01: the directory kept saying more "
       "members remain without moving on\n" +
           members_error,
       {{u"a", 0}, {u"a", 3}}},
      {"members that come with the groups",
       u"",
       {},
       true,
       0,
       "\"a\",1,\"\",\"\"\n\"b\",2,\"\",\"\"\n",
       "",
       {}},
      {"a lookup",
       u"a",
       {{u"a", {{kNetErrorMoreData, {u"x"}, 1}, {kNetSuccess, {u"y"}, 0}}}},
       false,
       0,
       "\"a\",1,\"\",\"x,y\"\n",
       "",
       {{u"a", 0}, {u"a", 1}}},
      {"a lookup whose members fail",
       u"a",
       {{u"a", {{kNetErrorAccessDenied, {}, 0}}}},
       false,
       1,
       "",
       "quillmot: listing the members of \"a\" on \\\\dc01: status 5\n" + members_error,
       {{u"a", 0}}},
  };
  // The rows show that a group's members are written only once all its batches succeed. A failure
  // drops the group's partial names and ends with status 1 and the NetGroupGetUsers line. A group
  // with no script reports 2220, as if deleted since the enumeration, and status 12 brings the
  // advice about Samba's 1,000-member limit. A handle returned twice stops the group. With
  // members_with_groups set, no member call is made and the field is written empty.
  for (const Case& c : cases) {
    ScriptedGroupDirectory directory;
    directory.batches = two_groups;
    // Only a can be looked up, so both lookup rows ask for a.
    directory.lookups[u"a"] = {kNetSuccess, group(u"a", 1)};
    directory.members = c.members;
    directory.members_with_groups = c.with_groups;
    RunSettings settings;
    settings.query_level = kLevelNameIdDescriptionAndMembers;
    settings.server_name = u"\\\\dc01";
    testing::MemoryStream out, err;
    RecordWriter writer(settings, out);
    const int status = c.lookup.empty()
                           ? list_all_groups(directory, settings, writer, out, err)
                           : show_one_group(directory, settings, c.lookup, writer, out, err);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(out.captured(), c.out) << c.what;
    EXPECT_EQ(err.captured(), c.err) << c.what;
    EXPECT_EQ(directory.member_calls_seen, c.calls) << c.what;
  }
}

TEST(ShowOneGroup, WritesOneRecordOrTheErrorLine) {
  RunSettings settings;
  settings.query_level = kLevelNameIdAndDescription;
  settings.record_delimiter = u"\r\n";
  settings.server_name = u"\\\\dc01";
  const testing::ScriptedLookup users = {kNetSuccess, {u"Domain Users", u"All domain users", 513}};
  struct Case {
    const char* what;
    std::u16string asked;
    std::map<std::u16string, testing::ScriptedLookup> lookups;
    int status;
    std::string out, err;
  } cases[] = {
      {"found",
       u"Domain Users",
       {{u"Domain Users", users}},
       0,
       "\"Domain Users\",513,\"All domain users\"\r\n",
       ""},
      {"another group's name is not this group",
       u"Domain Admins",
       {{u"Domain Users", users}},
       1,
       "",
       "quillmot: looking up \"Domain Admins\" on \\\\dc01: no group of that name: The group name "
       "could not be found. "
       "(2220)\nERROR in NetGroupGetInfo()\n"},
      {"a lookup that fails",
       u"Domain Users",
       {{u"Domain Users", {kNetErrorBadNetPath, {}}}},
       1,
       "",
       "quillmot: looking up \"Domain Users\" on \\\\dc01: status 53\nERROR in "
       "NetGroupGetInfo()\n"},
  };
  // texts explains only 2220, so the not-found row adds that text while status 53 is shown bare.
  // Each row makes exactly one lookup, on \\dc01, and no enumeration call.
  for (const Case& c : cases) {
    ScriptedGroupDirectory directory;
    directory.lookups = c.lookups;
    directory.texts = {{kNetGroupNotFound, "The group name could not be found."}};
    testing::MemoryStream out, err;
    RecordWriter writer(settings, out);
    EXPECT_EQ(show_one_group(directory, settings, c.asked, writer, out, err), c.status) << c.what;
    EXPECT_EQ(out.captured(), c.out) << c.what;
    EXPECT_EQ(err.captured(), c.err) << c.what;
    EXPECT_EQ(directory.names_seen, std::vector<std::u16string>{c.asked}) << c.what;
    EXPECT_EQ(directory.servers_seen, std::vector<std::u16string>{u"\\\\dc01"}) << c.what;
    EXPECT_TRUE(directory.resume_handles_seen.empty()) << c.what;
  }
}

TEST(RunQuillmot, ReadsTheCommandLineThenQueriesTheNamedServer) {
  std::vector<std::string> words = {"quillmot", "-S", "dc01", "-Q", "d", "Domain Users"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The run owns the directory it opens and ends it before returning; the test keeps its own
  // and hands the run one that answers through it.
  struct Borrowed : GroupDirectory {
    // Borrowed forwards every call to target. When the run destroys the directory it opened, only
    // this wrapper goes, and the scripted directory keeps its records for the checks.
    explicit Borrowed(GroupDirectory& target) : target(target) {}
    NetStatus NetGroupEnum(const std::u16string& server, uint32_t length, GroupBatch* batch,
                           ResumeHandle* handle) override {
      return target.NetGroupEnum(server, length, batch, handle);
    }
    NetStatus NetGroupGetInfo(const std::u16string& server, const std::u16string& name,
                              GroupEntry* entry) override {
      return target.NetGroupGetInfo(server, name, entry);
    }
    NetStatus NetGroupGetUsers(const std::u16string& server, const std::u16string& name,
                               uint32_t length, MemberBatch* batch, ResumeHandle* handle) override {
      return target.NetGroupGetUsers(server, name, length, batch, handle);
    }
    std::optional<std::string> failure_text(NetStatus status) override {
      return target.failure_text(status);
    }
    bool read_members_with_groups() override { return target.read_members_with_groups(); }
    GroupDirectory& target;
  };
  ScriptedGroupDirectory directory;
  directory.lookups[u"Domain Users"] = {kNetSuccess, {u"Domain Users", u"All domain users", 513}};
  std::vector<std::u16string> opened_for;
  DirectoryOptions opened_with;
  // open stands in for opening a directory: it records the server and options of each open and
  // hands back a new Borrowed.
  auto open = [&](const WideText& server, const DirectoryOptions& options) {
    opened_for.push_back(server);
    opened_with = options;
    return std::unique_ptr<GroupDirectory>(std::make_unique<Borrowed>(directory));
  };
  testing::MemoryStream out, err;
  // -S dc01 reaches the directory as \\dc01. -Q d asks for name, id and description, the three
  // fields in the expected line.
  int status = run_quillmot(static_cast<int>(words.size()), argv.data(), open, out, err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.captured(), "\"Domain Users\",513,\"All domain users\"\n");
  EXPECT_EQ(err.captured(), "");
  EXPECT_EQ(opened_for, std::vector<std::u16string>{u"\\\\dc01"});
  // The directory is told how long to wait, by default, and what the switches ask.
  EXPECT_EQ(opened_with.answer_seconds, 60);
  EXPECT_FALSE(opened_with.no_anonymous);
  // The run passes a clock along with the options; the test only checks that it is set.
  EXPECT_NE(opened_with.clock, nullptr);
  // One lookup of the named group on the named server, and no enumeration.
  EXPECT_EQ(directory.names_seen, std::vector<std::u16string>{u"Domain Users"});
  EXPECT_EQ(directory.servers_seen, std::vector<std::u16string>{u"\\\\dc01"});
  EXPECT_TRUE(directory.resume_handles_seen.empty());

  // The switches, as the directory is told them.
  std::vector<std::string> with_switches = {
      "quillmot",       "-S", "ldap://dc01", "--timeout=3",   "--nested", "--local-groups",
      "--no-anonymous", "-Q", "m",           "Administrators"};
  // argv is refilled for the second run; the first run has returned and no longer uses it.
  argv.clear();
  for (std::string& word : with_switches) argv.push_back(word.data());
  argv.push_back(nullptr);
  directory.lookups[u"Administrators"] = {kNetSuccess, {u"Administrators", u"", 544}};
  // Because members come with the groups, -Q m needs no member script for Administrators.
  directory.members_with_groups = true;
  testing::MemoryStream out2, err2;
  // The captured error text is printed when the run fails, to show why.
  EXPECT_EQ(run_quillmot(static_cast<int>(with_switches.size()), argv.data(), open, out2, err2), 0)
      << err2.captured();
  // Each switch lands in its own DirectoryOptions field, and --timeout=3 replaces the 60-second
  // default.
  EXPECT_EQ(opened_with.answer_seconds, 3);
  EXPECT_TRUE(opened_with.no_anonymous);
  EXPECT_TRUE(opened_with.local_groups);
  EXPECT_TRUE(opened_with.nested);
}

}  // namespace
}  // namespace quillmot
