// A long option as both option scanners take it: "--name", "--name=value" or "--name value", or
// an unambiguous prefix of the name.
#pragma once

#include <span>

namespace quillmot {

struct LongOption {
  const char* name;  // without the dashes
  bool takes_value;
  int value;  // what the scanner returns for it: the letter of the short form, or a code above 255
};

using LongOptions = std::span<const LongOption>;

}  // namespace quillmot
