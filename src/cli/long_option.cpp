#include "cli/long_option.h"

#include <cstring>
#include <string_view>

namespace quillmot {

std::vector<const LongOption*> long_options_for(LongOptions options, const char* word) {
  const char* name = word + 2;
  const std::string_view typed(name, std::strcspn(name, "="));
  std::vector<const LongOption*> found;
  for (const LongOption& option : options) {
    if (typed == option.name) return {&option};
    if (std::string_view(option.name).starts_with(typed)) found.push_back(&option);
  }
  return found;
}

}  // namespace quillmot
