// The option scanner that wraps the C library's own getopt, which on glibc has the GNU behaviour
// this program relies on. Windows builds use the portable scanner instead.
#include <unistd.h>

#include "cli/option_scanner.h"

namespace quillmot {

OptionScanner::OptionScanner(int argc, char** argv, const char* letters, LongOptions long_options)
    : argc_(argc), argv_(argv), letters_(letters) {
  for (const LongOption& long_option : long_options)
    long_options_.push_back(option{long_option.name,
                                   long_option.takes_value ? required_argument : no_argument,
                                   nullptr, long_option.value});
  long_options_.push_back(option{nullptr, 0, nullptr, 0});
  opterr = 0;
  // 0 rather than 1 makes glibc start afresh, reading POSIXLY_CORRECT again.
  optind = 0;
}

int OptionScanner::next() {
  int result = getopt_long(argc_, argv_, letters_, long_options_.data(), nullptr);
  value_ = optarg;
  letter_ = optopt;
  index_ = optind;
  return result;
}

}  // namespace quillmot
