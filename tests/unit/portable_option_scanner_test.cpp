// The portable scanner must scan exactly as glibc's getopt does: both are run over the same
// argument vectors, generated from words that exercise grouping, values, permutation and "--".
#include "cli/portable_option_scanner.h"

#include <getopt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace quillmot {
namespace {

// The leading colon makes getopt return ':' rather than '?' when an option's value is missing,
// which keeps the two kinds of error apart in the recorded steps.
constexpr char kLetters[] = ":Q:S:q:i:d:r:m:vhHF:";
// The program's long options, and one value above 255 as --help's.
const LongOption kLong[] = {
    {"query", true, 'Q'},  {"string-quote", true, 'q'},     {"server", true, 'S'},
    {"format", true, 'F'}, {"member-delimiter", true, 'm'}, {"version", false, 'v'},
    {"help", false, 256}};
// The same options in glibc's form; getopt_long needs the all-null entry to find the end.
const option kGlibcLong[] = {{"query", required_argument, nullptr, 'Q'},
                             {"string-quote", required_argument, nullptr, 'q'},
                             {"server", required_argument, nullptr, 'S'},
                             {"format", required_argument, nullptr, 'F'},
                             {"member-delimiter", required_argument, nullptr, 'm'},
                             {"version", no_argument, nullptr, 'v'},
                             {"help", no_argument, nullptr, 256},
                             {nullptr, 0, nullptr, 0}};

// One whole scan, compared field by field through the defaulted ==: the results, the final
// argument order and the final index.
struct Scan {
  std::vector<std::string> steps;  // what each call returned
  std::vector<std::string> words;  // the vector afterwards, reordered
  int index = 0;
  bool operator==(const Scan&) const = default;
};

// optopt is recorded only for errors, since only then does it name the refused letter; a value is
// recorded whenever the scanner set one.
std::string step(int result, const char* value, int letter) {
  std::string s = std::to_string(result);
  if (result == '?' || result == ':') s += " letter " + std::to_string(letter);
  if (value != nullptr) s += std::string(" value [") + value + "]";
  return s;
}

template <typename Next>
Scan scan(std::vector<std::string> words, Next next_of) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // Both scanners get argv[argc] as null, the way a real main receives it.
  argv.push_back(nullptr);
  Scan result;
  result.index = next_of(static_cast<int>(words.size()), argv.data(), &result.steps);
  for (size_t i = 0; i < words.size(); ++i) result.words.push_back(argv[i]);
  return result;
}

Scan with_glibc(const std::vector<std::string>& words) {
  return scan(words, [](int argc, char** argv, std::vector<std::string>* steps) {
    // opterr 0 keeps glibc from printing its own messages. Setting optind to 0 makes glibc
    // reinitialize fully, rereading POSIXLY_CORRECT, instead of resuming the previous vector.
    opterr = 0;
    optind = 0;
    // The cap of 64 calls ends a scan that never returns -1 instead of hanging the test.
    for (int n = 0; n < 64; ++n) {
      // getopt_long leaves optarg as it was for an option without a value, so it is cleared before
      // each call.
      optarg = nullptr;
      int result = getopt_long(argc, argv, kLetters, kGlibcLong, nullptr);
      steps->push_back(step(result, optarg, optopt));
      if (result == -1) break;
    }
    return optind;
  });
}

Scan with_portable(const std::vector<std::string>& words, bool posixly_correct) {
  return scan(words, [&](int argc, char** argv, std::vector<std::string>* steps) {
    // posixly_correct is passed in as the same setting that glibc reads from the environment.
    PortableOptionScanner scanner(argc, argv, kLetters, kLong, posixly_correct);
    for (int n = 0; n < 64; ++n) {
      int result = scanner.next();
      steps->push_back(step(result, scanner.value(), scanner.letter()));
      if (result == -1) break;
    }
    return scanner.index();
  });
}

TEST(PortableOptionScanner, ScansAsGlibcDoes) {
  const std::vector<std::string> pieces = {
      "-Q", "i", "-vh", "-x", "--", "-", "", "staff", "-d;", "-Qd", "-F", "a", "-\xff", "--all",
      "-?", "-q", "-S", "\\\\srv", "b", "-hv", "-:", "-Fx", "-r\\n", "-\x01",
      // Long options: whole, by prefix, ambiguous, with values attached or not, refused ones.
      "--query", "--que=d", "--s", "--se", "--server=x", "--version", "--vers=1", "--he",
      "--help=", "--format", "--=", "--m", "--string-quote="};
  // A fixed seed makes every failing vector reproducible.
  std::mt19937 random(20261208);
  for (bool posixly_correct : {false, true}) {
    if (posixly_correct)
      setenv("POSIXLY_CORRECT", "", 1);
    else
      unsetenv("POSIXLY_CORRECT");
    for (int round = 0; round < 20000; ++round) {
      std::vector<std::string> words = {"quillmot"};
      // Zero to six pieces follow the program name, so vectors with no options and single words
      // are covered as well as longer ones.
      const int count = static_cast<int>(random() % 7);
      for (int i = 0; i < count; ++i) words.push_back(pieces[random() % pieces.size()]);
      Scan expected = with_glibc(words);
      Scan got = with_portable(words, posixly_correct);
      // FAIL returns from the test at the first differing vector. It prints each word bracketed,
      // so empty words and words with spaces stay visible.
      if (!(got == expected)) {
        std::string shown;
        for (const std::string& w : words) shown += "[" + w + "]";
        FAIL() << shown << (posixly_correct ? " with" : " without") << " POSIXLY_CORRECT";
      }
    }
  }
  // Cleared again so that later tests run without it.
  unsetenv("POSIXLY_CORRECT");
}

TEST(PortableOptionScanner, AnEmptyArgumentVectorEndsAtOnce) {
  // argv holds only its null terminator: nothing after it may be read.
  std::vector<char*> argv = {nullptr};
  // Repeated calls after the end keep returning -1, and no value is left set.
  PortableOptionScanner scanner(0, argv.data(), kLetters, kLong, false);
  EXPECT_EQ(scanner.next(), -1);
  EXPECT_EQ(scanner.next(), -1);
  EXPECT_EQ(scanner.value(), nullptr);
}

}  // namespace
}  // namespace quillmot
