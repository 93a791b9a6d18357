// Option scanning with GNU getopt_long behaviour: grouped letters, values attached or in the next
// word, long options by name or unambiguous prefix ("--name=value" or "--name value"), words that
// are not options moved behind the options unless POSIXLY_CORRECT is set, "--" ending the options.
// The scanner writes no messages of its own.
#pragma once

#include "cli/long_option.h"

#ifdef _WIN32
#include <cstdlib>

#include "cli/portable_option_scanner.h"
#endif

namespace quillmot {

#ifdef _WIN32
// mingw-w64's getopt does not permute, so Windows scans with the program's own scanner. The
// environment's names are matched without regard to case there, as everywhere on Windows.
class OptionScanner : public PortableOptionScanner {
 public:
  OptionScanner(int argc, char** argv, const char* letters, LongOptions long_options)
      : PortableOptionScanner(argc, argv, letters, long_options,
                              std::getenv("POSIXLY_CORRECT") != nullptr) {}
};
#else
}  // namespace quillmot

#include <getopt.h>

#include <vector>

namespace quillmot {

// The C library's getopt_long, which on glibc scans the GNU way.
class OptionScanner {
 public:
  // The letters use getopt's notation, with a leading ':' so that a missing value is reported as
  // ':' and an unknown letter as '?'. The words may be reordered.
  OptionScanner(int argc, char** argv, const char* letters, LongOptions long_options);

  // The next option's letter (or a long option's value), ':' or '?', or -1 when the options are
  // over.
  int next();
  // The value of the option just returned, or null.
  const char* value() const { return value_; }
  // What a ':' or '?' is about: the letter (bytes of 128 and above as negative numbers), a long
  // option's value (a value given to one that takes none, or none given to one that needs it), or
  // 0 for a long option that is unknown or ambiguous. The word it was is then argv[index() - 1].
  int letter() const { return letter_; }
  // Where the words that are not options begin, once next() has returned -1.
  int index() const { return index_; }

 private:
  int argc_;
  char** argv_;
  const char* letters_;
  std::vector<option> long_options_;
  const char* value_ = nullptr;
  int letter_ = 0;
  int index_ = 1;
};
#endif

}  // namespace quillmot
