// The built program, run with exactly these words: whole standard output, whole standard error
// and the exit status.
#include <gtest/gtest.h>

#include "../support/nss_database.h"
#include "../support/run_program.h"

namespace quillmot::testing {
namespace {

// The group database the cases install through NssDatabase, in group-file form
// name:password:id:members. Only staff has members, one name holds a space, and the last holds
// bytes above 127, so listings must carry such bytes through unchanged.
const std::string kGroups =
    "root:x:0:\n"
    "staff:x:50:alice,bob\n"
    "Domain Users:x:513:\n"
    "caf\xc3\xa9:x:1001:\n";
// What a plain listing prints with the defaults: each name in double quotes, one record a line, in
// the database's order.
const std::string kAllNames = "\"root\"\n\"staff\"\n\"Domain Users\"\n\"caf\xc3\xa9\"\n";

#ifdef QUILLMOT_WINE
// Fixed at build time. The Wine build runs the Windows program, whose help text, stream
// translation and directory answers differ from the Linux build's.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Takes the program name because the help names the program as it was invoked. The -S server lines
// and the credentials lines differ between the Windows build and the other build.
std::string usage(const std::string& program) {
  return "# Usage: " + program +
         " [options] [group]\n"
         "#   group   : look this one group up (default: list every group)\n"
         "#   options :\n"
         "#     -Q, --query <qt>            query <qt> groups (default: name)\n"
         "#        <qt>  : \"n\" name, \"i\" name and id, \"d\" name, id and description,\n"
         "#                \"m\" name, id, description and members\n"
         "#     -q, --string-quote <s>      String Quote text\n"
         "#     -i, --integer-quote <s>     Integer Quote text\n"
         "#     -d, --field-delimiter <s>   field delimitation text\n"
         "#     -r, --record-delimiter <s>  record delimitation text\n"
         "#     -m, --member-delimiter <s>  member delimitation text (default: ,)\n"
         "#        <s>   : any string, including \\n, \\r, \\0, \\t, \\\", \\\\\n"
         "#     -F, --format csv|json       write CSV with a header, or JSON Lines\n"
         "#     -S, --server <s>            query information from server <s>\n" +
         (kWindows ? "#        server: srv or \\\\srv\n"
                   : "#        server: srv or \\\\srv (SMB), ldap://dc or ldaps://dc (LDAP); for "
                     "ldaps://,\n"
                     "#                LDAPTLS_CACERT names the domain's CA certificates\n") +
         "#     -o, --output <file>         write to <file>, replaced only on success\n"
         "#         --timeout <n>           wait at most <n> s for an answer (default: 60)\n"
         "#         --local-groups          builtin and domain-local groups (ldap://)\n"
         "#         --nested                with -Q m, members through nested groups too\n"
         "#         --no-anonymous          fail rather than log on anonymously\n"
         "#     -v, --version               show version info\n"
         "#     -h, --help                  show this help screen\n" +
         (kWindows ? "#   credentials for -S: this Windows session's own (net use \\\\server "
                     "/user:name first\n"
                     "#   for another account); more in quillmot(1)\n"
                   : "#   credentials for -S: USER=name%password, or USER=name with PASSWD, "
                     "PASSWD_FILE or\n"
                     "#   PASSWD_FD; a Kerberos ticket (kinit); USER=% for anonymous; more in "
                     "quillmot(1)\n");
}
// The help as the Linux build prints it when run as quillmot; on_this_platform swaps it for the
// form naming Wine's path.
const std::string kUsage = usage("quillmot");
// The closing error lines of a failed enumeration and of a failed lookup; every directory failure
// ends with one of them.
const std::string kEnumError = "ERROR in NetGroupEnum()\n";
const std::string kLookupError = "ERROR in NetGroupGetInfo()\n";

// A failed lookup or listing: the line saying why, then the error line.
std::string lookup_failure(const std::string& name, const std::string& where,
                           const std::string& why) {
  // For example, name staff, where \\dc and why x give quillmot: looking up "staff" on \\dc: x,
  // then the lookup error line.
  return "quillmot: looking up \"" + name + "\" on " + where + ": " + why + "\n" + kLookupError;
}
std::string listing_failure(const std::string& where, const std::string& why) {
  // Same shape as a failed lookup but with no group name, closed by the enumeration's error line.
  return "quillmot: listing the groups of " + where + ": " + why + "\n" + kEnumError;
}
std::string no_local_group(const std::string& name) {
  // What the local database answers for a name it does not hold, with the code the program shows
  // in parentheses.
  return lookup_failure(name, "this machine",
                        "no group of that name: not in the group database (2220)");
}
// More than one word left for the group's name: how many, then the first one too many.
std::string extra_names(int count, const std::string& word) {
  // For example, the words a, b and c give got 3 and name b, the first word after the one taken as
  // the group.
  return "quillmot: one group name a run; got " + std::to_string(count) +
         "\nERR: unhandled argument " + word + "\n";
}
const std::string kVersion = "Quillmot v0.6 Copyright (c) 2026 the Quillmot authors\n";
// The reason line shows the value with control bytes and high bytes escaped, so xml\r\n\xff
// appears as xml\\r\\n\\xff; the line naming the option follows it.
const std::string kUnknownFormat = "ERR: unhandled option F\n";
std::string unknown_format(const std::string& shown) {
  return "quillmot: unknown format \"" + shown + "\": -F takes csv or json\n" + kUnknownFormat;
}
std::string unknown_level(const std::string& shown) {
  // An unknown -Q level is followed by the whole help, whereas a bad -F value gets only the
  // option's line.
  return "quillmot: unknown query level \"" + shown +
         "\": -Q takes n (name), i (name and id), d (name, id and description) or m (name, id, "
         "description and members)\n" +
         kUsage;
}

// One run and what it must produce: the words after the program's name, the exact standard output
// and standard error, and the exit status.
struct Case {
  std::vector<std::string> words;  // after the program's name
  std::string out, err;
  int status;
  // Sets POSIXLY_CORRECT for the run. The cases show that this ends option scanning at the first
  // group name, so staff -Q i counts three names.
  bool posixly_correct = false;
  // What the run asks of the group directory: 'e' an enumeration, 'l' a lookup, 0 nothing.
  char reach = 0;
};

#ifdef QUILLMOT_WINE
// The Windows build under Wine: the program's name is the path Wine gives it, both streams are
// text streams (a line feed goes out as carriage return and line feed), and Wine's netapi32
// refuses every query with access denied.
std::string program_path() {
  // QUILLMOT_BINARY is a Unix path. Wine shows it under drive Z: with backslashes, and the
  // program's diagnostics and help name it that way.
  std::string path = "Z:" QUILLMOT_BINARY;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}
#else
std::string program_path() {
  return "quillmot";
}
#endif

// Under Wine, both streams turn each line feed into a carriage return and line feed, so "a\nb\n"
// is expected as "a\r\nb\r\n". Elsewhere the bytes stay as written.
std::string text_mode(const std::string& bytes) {
  if (!kWindows) return bytes;
  std::string translated;
  for (char c : bytes) {
    if (c == '\n') translated += '\r';
    translated += c;
  }
  return translated;
}

// What this platform's build does for a case written for the local directory on Linux.
Case on_this_platform(Case c) {
  // Cases written for the Linux build stand unchanged there.
  if (!kWindows) return c;
  // Under Wine, any case that reaches the directory fails with access denied. Its output is
  // dropped, and its error becomes one line plus the error line matching its reach. Cases refused
  // before any query keep their own text.
  if (c.reach != 0) {
    // What failed is what the case names where it fails here; else its listing of this machine,
    // or its lookup of the group it names.
    std::string what = "quillmot: listing the groups of this machine";
    // A lookup case names its group when one of its words is a group in kGroups. A name the
    // database lacks leaves the listing text, which the next step replaces from the case's own
    // error.
    for (const std::string& word : c.words)
      if (c.reach == 'l' && kGroups.find("\n" + word + ":x:") != std::string::npos)
        what = "quillmot: looking up \"" + word + "\" on this machine";
    // The search for ": " starts at 10, past the leading quillmot: and its space. So quillmot:
    // looking up "x" on this machine: no group... keeps quillmot: looking up "x" on this machine.
    if (c.err.rfind("quillmot: ", 0) == 0) what = c.err.substr(0, c.err.find(": ", 10));
    // A refused query writes no records under Wine, even where the Linux case expects some.
    c.out.clear();
    c.err = what + ": Access denied. (5)\n" + (c.reach == 'e' ? kEnumError : kLookupError);
    c.status = 1;
  }
  // The help exactly as the cases spell it, to be found and swapped for the one naming Wine's
  // path.
  const std::string linux_usage = usage("quillmot");
  // The scanner's diagnostics name the program as Wine gives it; the program's own lines say
  // quillmot.
  for (const char* diagnostic : {"quillmot: unrecognized option", "quillmot: option `"})
    if (c.err.rfind(diagnostic, 0) == 0) c.err.replace(0, 8, program_path());
  // The help may sit in either stream, since -h writes it to standard error and --help to standard
  // output, so both streams are searched.
  for (std::string* stream : {&c.out, &c.err})
    if (auto at = stream->find(linux_usage); at != std::string::npos)
      stream->replace(at, linux_usage.size(), usage(program_path()));
  // Translated last, after every text swap, so the inserted help gets its carriage returns too.
  c.out = text_mode(c.out);
  c.err = text_mode(c.err);
  return c;
}

// Windows cuts argument words out of one command-line text in its own code page, so words with
// bytes of 128 and above do not reach the program as the same bytes there.
bool travels_unchanged(const std::vector<std::string>& words) {
  // Under Wine, any byte of 128 or above makes the case skip. Elsewhere every case runs.
  if (!kWindows) return true;
  for (const std::string& word : words)
    for (char c : word)
      if (static_cast<unsigned char>(c) >= 128) return false;
  return true;
}

// program_name becomes argv[0], which lets a case check the name the program shows for itself.
ProgramResult run(const std::vector<std::string>& words, bool posixly_correct,
                  const NssDatabase& database, const std::string& program_name = "quillmot") {
  ProgramRun run;
  run.file = QUILLMOT_BINARY;
  run.argv = {program_name};
  run.argv.insert(run.argv.end(), words.begin(), words.end());
  // The environment comes from the test database, so the run reads kGroups rather than the
  // machine's own groups.
  run.env = database.environment();
#ifdef QUILLMOT_WINE
  // Under Wine, the loader is run with the binary as its first argument. The caller's program name
  // is overwritten by the binary's path, and only HOME, PATH and Wine's own settings are passed,
  // without the test database.
  run.file = QUILLMOT_WINE;
  run.argv.insert(run.argv.begin(), QUILLMOT_WINE);
  run.argv[1] = QUILLMOT_BINARY;
  run.env = inherited({"HOME", "PATH"});
  run.env.push_back("WINEPREFIX=" QUILLMOT_WINE_PREFIX);
  run.env.push_back("WINEDEBUG=-all");
#endif
  // Set with an empty value; the cases depend only on its being present.
  if (posixly_correct) run.env.push_back("POSIXLY_CORRECT=");
  ProgramResult got = run_program(run);
#ifdef QUILLMOT_WINE
  // Wine now and then hands back a failed run's status without what it wrote on standard error
  // (seen only under the whole suite's load): such a run is made once more.
  if (got.exit_status != 0 && got.err.empty()) got = run_program(run);
#endif
  return got;
}

// One database built from kGroups serves every case of a call; each case then runs as its own
// process.
void expect_cases(const std::vector<Case>& cases) {
  NssDatabase database(kGroups);
  for (const Case& written : cases) {
    if (!travels_unchanged(written.words)) continue;
    const Case c = on_this_platform(written);
    std::string shown;
    // Brackets around each word make empty words and spaces visible in a failure message; for
    // example, -Q with an empty level shows as [-Q][].
    for (const std::string& word : c.words) shown += "[" + word + "]";
    ProgramResult got = run(c.words, c.posixly_correct, database);
    EXPECT_EQ(got.out, c.out) << shown;
    EXPECT_EQ(got.err, c.err) << shown;
    EXPECT_EQ(got.exit_status, c.status) << shown;
  }
}

// The spelling decides the stream: -h, -H and -? print the help on standard error with status 0,
// and --help prints it on standard output. An unprintable option byte is shown in octal as a
// signed char widened to 32 bits, so 0x80 gives 037777777600. A value-taking -d consumes --help as
// its delimiter.
TEST(CommandLine, HelpVersionAndRejectedOptions) {
  expect_cases({
      {{"-h"}, "", kUsage, 0},
      {{"-H"}, "", kUsage, 0},
      {{"-?"}, "", kUsage, 0},
      {{"-v"}, kVersion, "", 0},
      {{"-x"}, "", "quillmot: unrecognized option `-x'\n" + kUsage, 1},
      {{"--all"}, "", "quillmot: unrecognized option `--all'\n" + kUsage, 1},
      {{"--help"}, kUsage, "", 0},
      {{"--version"}, kVersion, "", 0},
      {{"--help", "-v"}, kUsage, "", 0},
      {{"-v", "--help"}, kVersion, "", 0},
      {{"--vers"}, kVersion, "", 0},
      {{"--\x1b[2J\n"}, "", "quillmot: unrecognized option `--\\x1b[2J\\n'\n" + kUsage, 1},
      {{"-d", "--help", "-Q", "i", "staff"}, "\"staff\"--help50\n", "", 0, false, 'l'},
      {{"staff", "--help"}, "", extra_names(2, "--help"), 1, true},
      {{"-\x01"}, "", "quillmot: unrecognized option, character code 01\n" + kUsage, 1},
      {{"-\x1f"}, "", "quillmot: unrecognized option, character code 037\n" + kUsage, 1},
      {{"-\x7f"}, "", "quillmot: unrecognized option, character code 0177\n" + kUsage, 1},
      {{"-\x80"}, "", "quillmot: unrecognized option, character code 037777777600\n" + kUsage, 1},
      {{"-\xff"}, "", "quillmot: unrecognized option, character code 037777777777\n" + kUsage, 1},
      {{"-\xc3\xa9"},
       "",
       "quillmot: unrecognized option, character code 037777777703\n" + kUsage,
       1},
      {{"-Q"}, "", "quillmot: option `-Q' requires an argument\n" + kUsage, 1},
      {{"-S"}, "", "quillmot: option `-S' requires an argument\n" + kUsage, 1},
      {{"-q"}, "", "quillmot: option `-q' requires an argument\n" + kUsage, 1},
      {{"-i"}, "", "quillmot: option `-i' requires an argument\n" + kUsage, 1},
      {{"-d"}, "", "quillmot: option `-d' requires an argument\n" + kUsage, 1},
      {{"-r"}, "", "quillmot: option `-r' requires an argument\n" + kUsage, 1},
      {{"-m"}, "", "quillmot: option `-m' requires an argument\n" + kUsage, 1},
      {{"-F"}, "", "quillmot: option `-F' requires an argument\n" + kUsage, 1},
      {{"-F", "x"}, "", unknown_format("x"), 1},
      {{"-Fx"}, "", unknown_format("x"), 1},
      {{"-F", "xml\r\n\xff"}, "", unknown_format("xml\\r\\n\\xff"), 1},
      {{"-Q", "x"}, "", unknown_level("x"), 1},
      {{"-Q", ""}, "", unknown_level(""), 1},
      {{"-Q", "D"}, "", unknown_level("D"), 1},
      {{"-Q", "Name"}, "", unknown_level("Name"), 1},
      {{"staff", "root"}, "", extra_names(2, "root"), 1},
      {{"a", "b", "c"}, "", extra_names(3, "b"), 1},
      {{"", "x"}, "", extra_names(2, "x"), 1},
      // The switches of a run: refused where they cannot be honoured, before anything is asked.
      {{"--timeout=0"},
       "",
       "quillmot: --timeout takes a whole number of seconds from 1 to 86400, not \"0\"\n",
       1},
      {{"--timeout", "86401"},
       "",
       "quillmot: --timeout takes a whole number of seconds from 1 to 86400, not \"86401\"\n",
       1},
      {{"--timeout=\x1b[2J"},
       "",
       "quillmot: --timeout takes a whole number of seconds from 1 to 86400, not \"\\x1b[2J\"\n",
       1},
      {{"--timeout=5", "-Q", "i", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"-o", ""}, "", "quillmot: -o names no file (-o - is standard output)\n", 1},
      {{"-o", "-", "-Q", "i", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"--nested"}, "", "quillmot: --nested changes only the members, which -Q m lists\n", 1},
      {{"--local-groups"},
       "",
       "quillmot: listing the groups of this machine: --local-groups is for an Active Directory "
       "domain over LDAP: this machine's group database has no builtin or domain-local groups, "
       "and no groups in groups\n" +
           kEnumError,
       1},
      {{"-Q", "m", "--nested", "staff"},
       "",
       "quillmot: looking up \"staff\" on this machine: --nested is for an Active Directory "
       "domain over LDAP: this machine's group database has no builtin or domain-local groups, "
       "and no groups in groups\n" +
           kLookupError,
       1},
      {{"--local-groups", "-S", "dc01"},
       "",
       "quillmot: listing the groups of \\\\dc01: --local-groups is for an Active Directory "
       "domain over LDAP: Samba's library cannot list a builtin or domain-local group's members, "
       "and neither it nor SAMR gives such a group's identifier or the groups in a group; -S "
       "ldap://dc01 answers it\n" +
           kEnumError,
       1},
  });
}

// Every long form does what its short form does, whole, by a prefix, with its value attached or
// in the next word; an unknown, ambiguous or misused one is refused naming the word as typed.
TEST(CommandLine, LongOptions) {
  // A scanner refusal: the reason after the program's name, then the whole help.
  const auto refused = [](const std::string& why) { return "quillmot: " + why + "\n" + kUsage; };
  // An abbreviation is accepted only while it fits one long option. --s fits two and is refused,
  // --v and --he fit one each, and --=x is an empty prefix, so it fits them all.
  expect_cases({
      {{"--query=i", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"--query", "d", "staff"}, "\"staff\",50,\"\"\n", "", 0, false, 'l'},
      {{"--que=m", "--member-delimiter", "+", "staff"},
       "\"staff\",50,\"\",\"alice+bob\"\n",
       "",
       0,
       false,
       'l'},
      {{"--query=i", "--string-quote=", "--integer-quote", "\\\"", "--field-delimiter=\\t",
        "--record-delimiter=;", "staff"},
       "staff\t\"50\";",
       "",
       0,
       false,
       'l'},
      {{"--format=json", "--query", "i", "staff"},
       "{\"name\":\"staff\",\"id\":50}\n",
       "",
       0,
       false,
       'l'},
      {{"--form", "xml"}, "", unknown_format("xml"), 1},
      {{"--server="},
       "",
       listing_failure("\\\\", "the server name names no host (2351)"),
       1,
       false,
       'e'},
      {{"--query=x"}, "", unknown_level("x"), 1},
      {{"--version"}, kVersion, "", 0},
      {{"--v"}, kVersion, "", 0},
      {{"--he"}, kUsage, "", 0},
      {{"staff", "--", "--query"}, "", extra_names(2, "--query"), 1},
      {{"--s", "x"}, "", refused("option `--s' is ambiguous: --string-quote --server"), 1},
      {{"--query"}, "", refused("option `--query' requires an argument"), 1},
      {{"--se"}, "", refused("option `--se' requires an argument"), 1},
      {{"--version=2"}, "", refused("option `--version' doesn't allow an argument"), 1},
      {{"--help=\x1b"}, "", refused("option `--help' doesn't allow an argument"), 1},
      {{"--queries=i"}, "", refused("unrecognized option `--queries=i'"), 1},
      {{"--=x"},
       "",
       refused("option `--=x' is ambiguous: --query --string-quote --integer-quote "
               "--field-delimiter --record-delimiter --member-delimiter --format --server "
               "--output --timeout --local-groups --nested --no-anonymous --version --help"),
       1},
      {{"--format=json", "--string-quote=x"}, "", "ERR: option -q has no use with -F json\n", 1},
  });
}

// Each option acts when the scanner reaches it. -v before a bad -Q prints the version and stops,
// while the reverse order fails on -Q, and a repeated -Q or -d keeps its last value.
TEST(CommandLine, OptionsActInTheOrderGiven) {
  expect_cases({
      {{"-v", "-Q", "D"}, kVersion, "", 0},
      {{"-Q", "D", "-v"}, "", unknown_level("D"), 1},
      {{"-v", "-x"}, kVersion, "", 0},
      {{"-x", "-v"}, "", "quillmot: unrecognized option `-x'\n" + kUsage, 1},
      {{"-h", "-v"}, "", kUsage, 0},
      {{"-v", "a", "b"}, kVersion, "", 0},
      {{"a", "b", "-v"}, kVersion, "", 0},
      {{"-F", "x", "-v"}, "", unknown_format("x"), 1},
      {{"-Q", "d", "-Q", "n", "staff"}, "\"staff\"\n", "", 0, false, 'l'},
      {{"-Q", "n", "-Q", "i", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"-d", ";", "-d", ":", "-Q", "i", "staff"}, "\"staff\":50\n", "", 0, false, 'l'},
  });
}

// A value-taking option swallows the next word even when it looks like an option, so -d -Q staff
// makes -Q the delimiter and only the name is printed. After --, each word is a group name, and a
// lone - is a name too. An empty word or no word lists every group.
TEST(CommandLine, GroupingPermutationAndTheEndOfOptions) {
  expect_cases({
      {{"-vh"}, kVersion, "", 0},
      {{"-hv"}, "", kUsage, 0},
      {{"-Qi", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"-Qid;", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"-Qi", "-d;", "staff"}, "\"staff\";50\n", "", 0, false, 'l'},
      {{"-d", "-Q", "staff"}, "\"staff\"\n", "", 0, false, 'l'},
      {{"-Q", "-v"}, "", unknown_level("-v"), 1},
      {{"staff", "-Q", "i"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"-Q", "i", "staff", "-d", ";"}, "\"staff\";50\n", "", 0, false, 'l'},
      {{"--", "-v"}, "", no_local_group("-v"), 1, false, 'l'},
      {{"-Qi", "--", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"--", "staff", "-v"}, "", extra_names(2, "-v"), 1},
      {{"-"}, "", no_local_group("-"), 1, false, 'l'},
      {{"a\nb\x1b[2J\r\tc\x7f\xe9\xc3\xa9"},
       "",
       no_local_group("a\\nb\\x1b[2J\\r\\tc\\x7f\\xe9\xc3\xa9"),
       1,
       false,
       'l'},
      {{""}, kAllNames, "", 0, false, 'e'},
      {{}, kAllNames, "", 0, false, 'e'},
      {{"-Q", "name"}, kAllNames, "", 0, false, 'e'},
      {{"-Q", "id", "staff"}, "\"staff\",50\n", "", 0, false, 'l'},
      {{"-Q", "description", "staff"}, "\"staff\",50,\"\"\n", "", 0, false, 'l'},
      {{"staff", "-Q", "i"}, "", extra_names(3, "-Q"), 1, true},
      {{"-Q", "i", "staff"}, "\"staff\",50\n", "", 0, true, 'l'},
      {{"-v", "staff"}, kVersion, "", 0, true},
      {{"staff", "-v"}, "", extra_names(2, "-v"), 1, true},
  });
}

// Expected outputs holding NUL bytes are built with an explicit length, 14 and 30, since the
// literal alone would end at the first NUL.
TEST(CommandLine, EscapesInValues) {
  expect_cases({
      {{"-Q", "i", "-d", "\\t", "-r", "\\r\\n", "staff"}, "\"staff\"\t50\r\n", "", 0, false, 'l'},
      {{"-Q", "i", "-q", "", "-i", "\\\"", "staff"}, "staff,\"50\"\n", "", 0, false, 'l'},
      {{"-Q", "d", "-q", "\\\\", "-d", "\\0", "staff"},
       std::string("\\staff\\\0"
                   "50\0\\\\\n",
                   14),
       "",
       0,
       false,
       'l'},
      {{"-r", "\\0", "-q", ""},
       std::string("root\0staff\0Domain Users\0caf\xc3\xa9\0", 30),
       "",
       0,
       false,
       'e'},
      {{"-S", "srv\\0x", "staff"}, "", "ERR: -S: a server name cannot hold a NUL (\\0)\n", 1},
      {{"-Q", "d", "-q", "", "-d", "", "-r", "", "staff"}, "staff50", "", 0, false, 'l'},
      {{"-q", "'", "-r", "\\N|", "Domain Users"}, "'Domain Users'\\N|", "", 0, false, 'l'},
      {{"-q", "\\", "-r", "\\n\\n", "caf\xc3\xa9"}, "\\caf\xc3\xa9\\\n\n", "", 0, false, 'l'},
      {{"-r", ";", "-q", "<\xe9>"},
       "<\xe9>root<\xe9>;<\xe9>staff<\xe9>;<\xe9>Domain Users<\xe9>;<\xe9>caf\xc3\xa9<\xe9>;",
       "",
       0,
       false,
       'e'},
  });
}

// -F csv and -F json: the records, and the runs refused because an option has no use with the
// format or would make a file no CSV reader can read back; any other format stays unhandled.
TEST(CommandLine, OutputFormats) {
  // Checked below against an empty, doubled, quote, line-feed, letter, digit, NUL and non-ASCII
  // delimiter; space and | pass.
  const std::string csv_delimiter =
      "ERR: -F csv needs a field delimiter of one space, tab (\\t) or ASCII punctuation character "
      "other than a double quote, such as , ; : or |\n";
  // A lone carriage return, a NUL, a semicolon and an empty value are all refused, while \r\n is
  // accepted.
  const std::string csv_end =
      "ERR: -F csv needs a record delimiter that ends a line: \\n or \\r\\n\n";
  // CSV writes a header naming the fields of the chosen level before the first record. A member
  // delimiter that is a double quote is doubled inside the quoted field, as CSV requires.
  expect_cases({
      {{"-F", "csv", "-Q", "i"},
       "name,id\n\"root\",0\n\"staff\",50\n\"Domain Users\",513\n\"caf\xc3\xa9\",1001\n",
       "",
       0,
       false,
       'e'},
      {{"-F", "csv", "-d", ";", "-r", "\\r\\n", "staff"},
       "name\r\n\"staff\"\r\n",
       "",
       0,
       false,
       'l'},
      {{"-F", "json", "-Q", "d", "staff"},
       "{\"name\":\"staff\",\"id\":50,\"description\":\"\"}\n",
       "",
       0,
       false,
       'l'},
      {{"-F", "csv", "nosuch"}, "", no_local_group("nosuch"), 1, false, 'l'},
      {{"-F", "csv", "-q", "'"}, "", "ERR: option -q has no use with -F csv\n", 1},
      {{"-i", "'", "-F", "csv"}, "", "ERR: option -i has no use with -F csv\n", 1},
      {{"-F", "json", "-d", ";"}, "", "ERR: option -d has no use with -F json\n", 1},
      {{"-F", "json", "-r", "\\n"}, "", "ERR: option -r has no use with -F json\n", 1},
      {{"-F", "csv", "-d", ""}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", ";;"}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", "\\\""}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", "\\n"}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", "e"}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", "5"}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", "\\0"}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", "\xc2\xa7"}, "", csv_delimiter, 1},
      {{"-F", "csv", "-d", " ", "-Q", "i", "staff"}, "name id\n\"staff\" 50\n", "", 0, false, 'l'},
      {{"-F", "csv", "-d", "|", "-Q", "i", "staff"}, "name|id\n\"staff\"|50\n", "", 0, false, 'l'},
      {{"-F", "csv", "-r", ";"}, "", csv_end, 1},
      {{"-F", "csv", "-r", ""}, "", csv_end, 1},
      {{"-F", "csv", "-r", "\\r"}, "", csv_end, 1},
      {{"-F", "csv", "-r", "\\0"}, "", csv_end, 1},
      // Members: one field, joined by -m's delimiter; an array in JSON.
      {{"-Q", "m", "staff"}, "\"staff\",50,\"\",\"alice,bob\"\n", "", 0, false, 'l'},
      {{"-Q", "m", "-m", "\\t", "-q", "", "staff"}, "staff,50,,alice\tbob\n", "", 0, false, 'l'},
      {{"-Q", "members", "Domain Users"}, "\"Domain Users\",513,\"\",\"\"\n", "", 0, false, 'l'},
      {{"-F", "csv", "-Q", "m", "-m", "\"", "staff"},
       "name,id,description,members\n\"staff\",50,\"\",\"alice\"\"bob\"\n",
       "",
       0,
       false,
       'l'},
      {{"-F", "json", "-Q", "m", "staff"},
       "{\"name\":\"staff\",\"id\":50,\"description\":\"\",\"members\":[\"alice\",\"bob\"]}\n",
       "",
       0,
       false,
       'l'},
      {{"-F", "json", "-Q", "m", "-r", "\\n", "root"},
       "",
       "ERR: option -r has no use with -F json\n",
       1},
      {{"-F", "json", "-m", ";"}, "", "ERR: option -m has no use with -F json\n", 1},
      {{"-F", "json", "-Q", "m"},
       "{\"name\":\"root\",\"id\":0,\"description\":\"\",\"members\":[]}\n"
       "{\"name\":\"staff\",\"id\":50,\"description\":\"\",\"members\":[\"alice\",\"bob\"]}\n"
       "{\"name\":\"Domain Users\",\"id\":513,\"description\":\"\",\"members\":[]}\n"
       "{\"name\":\"caf\xc3\xa9\",\"id\":1001,\"description\":\"\",\"members\":[]}\n",
       "",
       0,
       false,
       'e'},
      {{"-F", "CSV"}, "", unknown_format("CSV"), 1},
      {{"-F", "csv", "-F", "xml"}, "", unknown_format("xml"), 1},
  });
}

TEST(CommandLine, ServerNamesThatNameNoHostFail) {
  const std::string kNoHost = "the server name names no host (2351)";
  expect_cases({
      {{"-S", ""}, "", listing_failure("\\\\", kNoHost), 1, false, 'e'},
      {{"-S", "\\\\"}, "", listing_failure("\\\\", kNoHost), 1, false, 'e'},
      {{"-S", "", "staff"}, "", lookup_failure("staff", "\\\\", kNoHost), 1, false, 'l'},
  });
}

// Runs its own cases rather than expect_cases because a case may set its own program name. The
// database gains a group of 300 g's with id 7 to show that a long name is matched whole.
TEST(CommandLine, LongWordsAreUsedWhole) {
  if (kWindows)
    GTEST_SKIP()
        << "Windows limits a command line to 32767 characters and names the program itself";
  // The extra group follows kGroups, so the plain listing cases elsewhere are unaffected.
  NssDatabase database(kGroups + std::string(300, 'g') + ":x:7:\n");
  const std::string long_delimiter(5000, ';');
  const std::string long_program(3000, 'p');
  struct {
    std::vector<std::string> words;
    std::string program, out, err;
    int status;
  } cases[] = {
      {{"-Q", "i", "-d", long_delimiter, "staff"},
       "quillmot",
       "\"staff\"" + long_delimiter + "50\n",
       "",
       0},
      {{std::string(300, 'g')}, "quillmot", "\"" + std::string(300, 'g') + "\"\n", "", 0},
      {{std::string(100000, 'x')}, "quillmot", "", no_local_group(std::string(100000, 'x')), 1},
      {{"-h"}, long_program, "", usage(long_program), 0},
      {{"-y"},
       long_program,
       "",
       long_program + ": unrecognized option `-y'\n" + usage(long_program),
       1},
      {{"--help"}, long_program, usage(long_program), "", 0},
      {{"a", std::string(70000, 'b')}, "quillmot", "", extra_names(2, std::string(70000, 'b')), 1},
  };
  for (const auto& c : cases) {
    // Each case runs without POSIXLY_CORRECT and with the database holding the long group.
    ProgramResult got = run(c.words, false, database, c.program);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.exit_status, c.status);
  }
}

// The program's name is shown exactly as passed in argv[0], path and space included, both in the
// diagnostic and in the help.
TEST(CommandLine, ProgramNameAsTyped) {
  if (kWindows) GTEST_SKIP() << "under Wine the program's name is the path Wine gives it";
  NssDatabase database(kGroups);
  ProgramResult got = run({"-z"}, false, database, "./bin/quill mot");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "./bin/quill mot: unrecognized option `-z'\n" + usage("./bin/quill mot"));
  EXPECT_EQ(got.exit_status, 1);
}

}  // namespace
}  // namespace quillmot::testing
