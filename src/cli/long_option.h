// A long option as both option scanners take it: "--name", "--name=value" or "--name value", or
// an unambiguous prefix of the name.
#pragma once

#include <span>
#include <vector>

namespace quillmot {

struct LongOption {
  const char* name;  // without the dashes
  bool takes_value;
  int value;  // what the scanner returns for it: the letter of the short form, or a code above 255
};

using LongOptions = std::span<const LongOption>;

// The options a long option word ("--na" or "--na=value") may stand for, as getopt_long decides
// it: the one it names whole, else every one whose name it begins. One is a match; none is an
// unknown option, several an ambiguous one.
std::vector<const LongOption*> long_options_for(LongOptions options, const char* word);

}  // namespace quillmot
