// What the program does when its standard streams fail it: whole stdout, whole stderr and the exit
// status, for records, the version line and the final flush.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "../support/nss_database.h"
#include "../support/private_mounts.h"
#include "../support/run_program.h"

namespace quillmot::testing {
namespace {

// nss_wrapper grows its tables with realloc, which turns quadratic under AddressSanitizer.
#if defined(QUILLMOT_SANITIZED)
constexpr int kManyGroups = 8000;
#else
// Large enough that the listing is several pipe buffers long and overflows the 100k tmpfs below.
// Each -Q i line of many_groups is about 40 bytes, so 8000 groups give roughly 320 KB and 30000
// give about 1.2 MB.
constexpr int kManyGroups = 30000;
#endif

// A small database with a name that holds a space and a group with members. kListed is what -Q i
// must print for it: one quoted name and identifier per group, in file order, with no members.
const std::string kGroups = "root:x:0:\nstaff:x:50:alice,bob\nDomain Users:x:513:\n";
const std::string kListed = "\"root\",0\n\"staff\",50\n\"Domain Users\",513\n";
const std::string kVersion = "Quillmot v0.6 Copyright (c) 2026 the Quillmot authors\n";

// Builds count group-file lines with identifiers from 100000 up. When listed is given, it also
// appends the matching -Q i line for each, in the same order. For i = 7 these are
// group-with-a-longer-name-7:x:100007: and "group-with-a-longer-name-7",100007. Tests compare the
// output with listed whole or as a prefix, so the program must keep the file's order.
std::string many_groups(int count, std::string* listed) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    std::string name = "group-with-a-longer-name-" + std::to_string(i);
    lines += name + ":x:" + std::to_string(100000 + i) + ":\n";
    if (listed) *listed += "\"" + name + "\"," + std::to_string(100000 + i) + "\n";
  }
  return lines;
}

// Runs the built program as quillmot followed by words, with the database's environment. program
// is taken by value, so stdout_path, closed descriptors and other settings the caller chose are
// kept, while file, argv and env are overwritten.
ProgramResult run(const NssDatabase& database, const std::vector<std::string>& words,
                  ProgramRun program = {}) {
  program.file = QUILLMOT_BINARY;
  program.argv = {"quillmot"};
  program.argv.insert(program.argv.end(), words.begin(), words.end());
  program.env = database.environment();
  return run_program(program);
}

// Each case pairs a broken stream with the exact stdout, stderr and status. A write that fails
// ends the run with status 1 and one ERROR line carrying errno's text. A closed stdout with
// nothing to write is no failure at all. With stderr closed, a failure shows only in the status.
TEST(OutputFailures, FailedWritesEndTheRunWithTheErrorLine) {
  NssDatabase database(kGroups);
  NssDatabase empty("");
  struct {
    const char* what;
    const NssDatabase& database;
    std::vector<std::string> words;
    std::string stdout_path;
    std::vector<int> closed;
    std::string out, err;
    int status;
  } cases[] = {
      {"records to a full device",
       database,
       {"-Q", "i"},
       "/dev/full",
       {},
       "",
       "ERROR in write(): No space left on device\n",
       1},
      {"the version line to a full device",
       database,
       {"-v"},
       "/dev/full",
       {},
       "",
       "ERROR in write(): No space left on device\n",
       1},
      {"a lookup's record to a full device",
       database,
       {"staff"},
       "/dev/full",
       {},
       "",
       "ERROR in write(): No space left on device\n",
       1},
      {"standard output closed",
       database,
       {"-Q", "i"},
       "",
       {1},
       "",
       "ERROR in write(): Bad file descriptor\n",
       1},
      {"standard output closed and the version line",
       database,
       {"-v"},
       "",
       {1},
       "",
       "ERROR in write(): Bad file descriptor\n",
       1},
      {"standard output closed, nothing to write", empty, {}, "", {1}, "", "", 0},
      {"standard error closed, standard output full", database, {}, "/dev/full", {2}, "", "", 1},
      {"standard error closed, all well", database, {"-Q", "i"}, "", {2}, kListed, "", 0},
      {"standard input closed", database, {"-Q", "i"}, "", {0}, kListed, "", 0},
      {"the lookup's error line with standard output closed",
       database,
       {"nobody"},
       "",
       {1},
       "",
       "quillmot: looking up \"nobody\" on this machine: no group of that name: not in the group "
       "database (2220)\nERROR in NetGroupGetInfo()\n",
       1},
  };
  // A fresh ProgramRun for each case, so one case's redirection or closed descriptors never carry
  // into the next.
  for (const auto& c : cases) {
    ProgramRun program;
    program.stdout_path = c.stdout_path;
    program.closed_descriptors = c.closed;
    ProgramResult got = run(c.database, c.words, program);
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.exit_status, c.status) << c.what;
  }
}

// The reader goes away after 1000 bytes of a far longer listing. The program must still end with
// status 0 and nothing on stderr, and what did arrive must be the start of the full listing, which
// compare(0, size, out) == 0 checks.
TEST(OutputFailures, AClosedPipeStaysQuiet) {
  std::string listed;
  NssDatabase database(many_groups(kManyGroups, &listed));
  ProgramRun program;
  program.close_stdout_after = 1000;
  ProgramResult got = run(database, {"-Q", "i"}, program);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
  EXPECT_EQ(listed.compare(0, got.out.size(), got.out), 0);
}

TEST(OutputFailures, ANonBlockingPipeWithALateReaderGetsEveryByte) {
  std::string listed;
  NssDatabase database(many_groups(kManyGroups, &listed));
  // Several times what a pipe holds (64 KiB).
  ASSERT_GT(listed.size(), 3u * 65536);
  ProgramRun program;
  // Writes to a non-blocking stdout find the pipe full while the reader waits a second; every byte
  // must still arrive, with no error and status 0.
  program.nonblocking_stdout = true;
  program.read_delay_seconds = 1;
  const std::vector<std::string> words = {"-Q", "i"};
  ProgramResult got = run(database, words, program);
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints two byte counts instead of both
  // listings in full.
  EXPECT_TRUE(got.out == listed) << got.out.size() << " of " << listed.size() << " bytes";
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.exit_status, 0);
}

TEST(OutputFailures, AFileSystemThatFillsUp) {
  if (!running_as_root("a tmpfs in a private mount namespace")) GTEST_SKIP() << "needs root";
  std::string listed;
  NssDatabase database(many_groups(kManyGroups, &listed));
  // The mount point sits beside the database's group file, inside the temporary area the database
  // already uses.
  const std::string mount_point = database.group_file() + ".mnt";
  std::filesystem::create_directory(mount_point);
  // $1 is the mount point and $2 the binary. The 100k tmpfs is smaller than the listing, so a
  // write fails with ENOSPC partway, here through a shell redirection the program does not
  // control.
  ProgramRun program = shell_in_private_mount_namespace(
      "mount -t tmpfs -o size=100k tmpfs \"$1\" && exec \"$2\" -Q i > \"$1/groups\"",
      {mount_point, QUILLMOT_BINARY});
  program.env = database.environment();
  ProgramResult got = run_program(program);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "ERROR in write(): No space left on device\n");
  EXPECT_EQ(got.exit_status, 1);
  // With -o the file that was there stays as it was, and nothing is left beside it.
  ProgramRun into_file = shell_in_private_mount_namespace(
      "mount -t tmpfs -o size=100k tmpfs \"$1\" && echo yesterday >\"$1/groups\" && "
      "\"$2\" -Q i -o \"$1/groups\"; status=$?; cat \"$1/groups\"; ls \"$1\"; exit $status",
      {mount_point, QUILLMOT_BINARY});
  into_file.env = database.environment();
  got = run_program(into_file);
  // cat and ls print the file's contents and the directory's entries: the old text and the single
  // name groups. status=$? carries the program's own status past them to the exit.
  EXPECT_EQ(got.out, "yesterday\ngroups\n");
  EXPECT_EQ(got.err, "ERROR in write(): No space left on device\n");
  EXPECT_EQ(got.exit_status, 1);
}

// Through the real libnss_files (nss_wrapper itself crashes when memory runs out), with a
// generated database mounted over /etc/group in a private mount namespace.
TEST(OutputFailures, RunningOutOfMemoryIsAFailedCallNeverAnAbort) {
#if defined(QUILLMOT_SANITIZED)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  if (!running_as_root("a private mount namespace")) GTEST_SKIP() << "needs root";
  std::string listed;
  // 400000 groups make the listing need more memory than the smaller limits leave. Each limit is
  // given to ulimit -v in KiB, so 8 MiB becomes 8192.
  NssDatabase database(many_groups(400000, &listed));
  for (int megabytes : {8, 16, 24, 32, 64}) {
    ProgramRun program = shell_in_private_mount_namespace(
        "mount --bind \"$1\" /etc/group && ulimit -v \"$3\" && exec \"$2\" -Q i",
        {database.group_file(), QUILLMOT_BINARY, std::to_string(megabytes * 1024)});
    program.timeout_seconds = 120;
    ProgramResult got = run_program(program);
    // A signal here would mean the program aborted or crashed when memory ran out.
    EXPECT_EQ(got.signal, 0) << megabytes << " MiB";
    // Either outcome passes for a given limit: the whole listing with status 0, or status 1 with
    // the enumeration's ERROR line and only a prefix of the listing written.
    if (got.exit_status == 0) {
      EXPECT_TRUE(got.out == listed) << megabytes << " MiB";
      EXPECT_EQ(got.err, "") << megabytes << " MiB";
      continue;
    }
    EXPECT_EQ(got.exit_status, 1) << megabytes << " MiB";
    EXPECT_EQ(got.err, "ERROR in NetGroupEnum()\n") << megabytes << " MiB";
    EXPECT_EQ(listed.compare(0, got.out.size(), got.out), 0) << megabytes << " MiB";
  }
}

}  // namespace
}  // namespace quillmot::testing
