#include "cli/command_line.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <string>

#include "base/program_line.h"
#include "base/wide_text.h"
#include "cli/escapes.h"
#include "cli/option_scanner.h"
#include "listing/output_format.h"

namespace quillmot {

namespace {

constexpr char kProgramName[] = "Quillmot";
constexpr int kVersionMajor = QUILLMOT_VERSION_MAJOR;  // project() in CMakeLists.txt
constexpr int kVersionMinor = QUILLMOT_VERSION_MINOR;
constexpr char kNotice[] = "Copyright (c) 2026 the Quillmot authors";

enum class OptionKind {
  kQueryLevel,  // sets the query level by the first letter of its value
  kFraming,     // decodes its value's escapes into a quote or delimiter
  kServer,      // decodes its value into the server name, in its normal form
  kFormat,      // names the output format
  kVersion,     // answers with the version line
  kHelp,        // answers with the usage text
};

// One option of the command line: what the scanner, the reader, the usage text and the refusals
// all know of it.
struct CommandOption {
  char letter;
  OptionKind kind;
  // For kFraming, the setting its value is decoded into.
  WideText RunSettings::*framing;
  // Its line in the usage text, after the indent; null for none (-H). The formats write the line
  // of -F themselves.
  const char* usage;
};

constexpr CommandOption kOptions[] = {
    {'Q', OptionKind::kQueryLevel, nullptr, "-Q <qt> query <qt> groups (default: name)"},
    {'q', OptionKind::kFraming, &RunSettings::string_quote, "-q <s> String Quote character"},
    {'i', OptionKind::kFraming, &RunSettings::integer_quote, "-i <s> Integer Quote character"},
    {'d', OptionKind::kFraming, &RunSettings::field_delimiter,
     "-d <s> field delimitation character"},
    {'r', OptionKind::kFraming, &RunSettings::record_delimiter,
     "-r <s> record delimitation character"},
    {'m', OptionKind::kFraming, &RunSettings::member_delimiter,
     "-m <s> member delimitation character (default: ,)"},
    {'F', OptionKind::kFormat, nullptr, nullptr},
    {'S', OptionKind::kServer, nullptr, "-S <s> query information from server <s>"},
    {'v', OptionKind::kVersion, nullptr, "-v     show version info (also --version)"},
    {'h', OptionKind::kHelp, nullptr, "-h     show this help screen (also --help)"},
    {'H', OptionKind::kHelp, nullptr, nullptr},
};

bool takes_value(OptionKind kind) {
  return kind != OptionKind::kVersion && kind != OptionKind::kHelp;
}

const CommandOption* find_option(int letter) {
  for (const CommandOption& option : kOptions)
    if (option.letter == letter) return &option;
  return nullptr;
}

// The scanner's letters in getopt's notation, from the table. The leading colon makes the scanner
// tell a missing value apart from an unknown letter. '?' is left out on purpose: the scanner then
// reports "-?" as an unknown letter '?', which is unambiguous, and we answer it with the help text
// exactly as if it were listed.
std::string option_letters() {
  std::string letters = ":";
  for (const CommandOption& option : kOptions) {
    letters += option.letter;
    if (takes_value(option.kind)) letters += ':';
  }
  return letters;
}

// The values of -Q: only the first letter counts, and case matters.
struct QueryLevelName {
  char letter;
  QueryLevel level;
  const char* fields;
};

constexpr QueryLevelName kQueryLevels[] = {
    {'n', kLevelName, "name"},
    {'i', kLevelNameAndId, "name and id"},
    {'d', kLevelNameIdAndDescription, "name, id and description"},
    {'m', kLevelNameIdDescriptionAndMembers, "name, id, description and members"},
};

// Each level's letter quoted and its fields: `"n" name, "i" name and id` for the usage text,
// `n (name), i (name and id) or ...` for the refusal.
std::string query_level_list(const char* quote, const char* before_fields, const char* between,
                             const char* before_last = nullptr, const char* after_fields = "") {
  std::string list;
  const size_t count = std::size(kQueryLevels);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += i + 1 == count && before_last != nullptr ? before_last : between;
    list += std::string(quote) + kQueryLevels[i].letter + quote + before_fields +
            kQueryLevels[i].fields + after_fields;
  }
  return list;
}

void print_version(TextStream& out) {
  std::string line = std::string(kProgramName) + " v" + std::to_string(kVersionMajor) + "." +
                     std::to_string(kVersionMinor) + " " + kNotice + "\n";
  out.write_bytes(line);
}

// A word that begins with "--" and is more than that: the GNU long options --help and --version,
// which answer on standard output, or a word named whole in the diagnostic. The scanner has just
// reported its second dash as an unknown letter: no letter can come before a dash in a group, as
// every letter the program knows either takes the rest of the word or ends the run.
const char* long_option_word(const OptionScanner& scanner, int argc, char** argv) {
  if (scanner.letter() != '-' || scanner.index() >= argc) return nullptr;
  const char* word = argv[scanner.index()];
  return std::strncmp(word, "--", 2) == 0 && word[2] != '\0' ? word : nullptr;
}

void print_unrecognized(const char* program_name, int letter, TextStream& err) {
  std::string line = std::string(program_name) + ": unrecognized option";
  // The scanner hands bytes of 128 and above over as negative numbers; the message shows that
  // number's 32-bit octal form.
  if (letter >= 32 && letter <= 126) {
    line += " `-";
    line += static_cast<char>(letter);
    line += "'\n";
  } else {
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits,
                             static_cast<uint32_t>(static_cast<signed char>(letter)), 8)
                   .ptr;
    line += ", character code 0";
    line.append(digits, end);
    line += "\n";
  }
  err.write_bytes(line);
}

// The level whose letter the value begins with; false when none does.
bool set_query_level(const char* value, RunSettings& settings) {
  for (const QueryLevelName& level : kQueryLevels) {
    if (value[0] == level.letter) {
      settings.query_level = level.level;
      return true;
    }
  }
  return false;
}

int usage_and_status(const char* program_name, int status, TextStream& stream) {
  print_usage(program_name, stream);
  return status;
}

}  // namespace

void print_usage(const char* program_name, TextStream& stream) {
  stream.write_bytes(std::string("# Usage: ") + program_name +
                     " [options] [group]\n"
                     "#   group   : look this one group up (default: list every group)\n"
                     "#   options :\n");
  for (const CommandOption& option : kOptions) {
    if (option.kind == OptionKind::kFormat)
      stream.write_bytes("#     " + output_format_usage() + "\n");
    else if (option.usage != nullptr)
      stream.write_bytes(std::string("#     ") + option.usage + "\n");
    if (option.kind == OptionKind::kQueryLevel)
      stream.write_bytes("#        <qt>  : " + query_level_list("\"", " ", ", ") + "\n");
    if (option.letter == 'm')
      stream.write_bytes("#        <s>   : any string, including \\n, \\r, \\0, \\t, \\\", \\\\\n");
  }
}

namespace {

// The options a format writes for itself, which the command line may then not set, and those it
// takes but could not be read back with.
std::optional<int> check_format(const RunSettings& settings, const std::string& framing_given,
                                TextStream& err) {
  const OutputFormat* format = settings.output_format;
  if (format == nullptr) return std::nullopt;
  for (char letter : framing_given) {
    if (std::strchr(format->options_of_no_use, letter) != nullptr) {
      err.write_bytes(std::string("ERR: option -") + letter + " has no use with -F " +
                      format->name + "\n");
      return 1;
    }
  }
  if (std::string refusal = format->refusal(settings); !refusal.empty()) {
    err.write_bytes(refusal);
    return 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> read_command_line(int argc, char** argv, RunSettings& settings,
                                     WideText& group_name, TextStream& out, TextStream& err) {
  group_name.clear();
  std::string framing_given;  // the letters of the framing options given
  const char* program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::string letters = option_letters();
  OptionScanner scanner(argc, argv, letters.c_str());
  for (int letter; (letter = scanner.next()) != -1;) {
    const CommandOption* option = find_option(letter);
    if (letter == ':') {
      err.write_bytes(std::string(program_name) + ": option `-" +
                      static_cast<char>(scanner.letter()) + "' requires an argument\n");
      return usage_and_status(program_name, 1, err);
    }
    if (option == nullptr) {
      if (scanner.letter() == '?') return usage_and_status(program_name, 0, err);
      if (const char* word = long_option_word(scanner, argc, argv)) {
        if (std::strcmp(word, "--help") == 0) return usage_and_status(program_name, 0, out);
        if (std::strcmp(word, "--version") == 0) {
          print_version(out);
          return 0;
        }
        err.write_bytes(std::string(program_name) + ": unrecognized option `" + printable(word) +
                        "'\n");
        return usage_and_status(program_name, 1, err);
      }
      print_unrecognized(program_name, scanner.letter(), err);
      return usage_and_status(program_name, 1, err);
    }
    const char* value = scanner.value();
    switch (option->kind) {
      case OptionKind::kQueryLevel:
        if (!set_query_level(value, settings)) {
          err.write_bytes(program_line("unknown query level \"" + std::string(value) +
                                       "\": -Q takes " +
                                       query_level_list("", " (", ", ", " or ", ")")));
          return usage_and_status(program_name, 1, err);
        }
        break;
      case OptionKind::kFraming:
        settings.*option->framing = decode_escapes(widen_bytes(value));
        framing_given += option->letter;
        break;
      case OptionKind::kFormat:
        settings.output_format = find_output_format(value);
        if (settings.output_format == nullptr) {
          err.write_bytes(program_line("unknown format \"" + std::string(value) + "\": -F takes " +
                                       output_format_names()));
          err.write_bytes("ERR: unhandled option F\n");
          return 1;
        }
        break;
      case OptionKind::kServer:
        settings.server_name = decode_escapes(widen_bytes(value));
        // A host name is a C string on every platform: a NUL would cut it short silently.
        if (settings.server_name.find(u'\0') != std::u16string::npos) {
          err.write_bytes("ERR: -S: a server name cannot hold a NUL (\\0)\n");
          return 1;
        }
        normalize_server_name(settings.server_name);
        break;
      case OptionKind::kVersion:
        print_version(out);
        return 0;
      case OptionKind::kHelp:
        return usage_and_status(program_name, 0, err);
    }
  }
  int rest = scanner.index();
  if (rest < argc) group_name = widen_bytes(argv[rest]);
  if (rest + 1 < argc) {
    err.write_bytes(std::string("ERR: unhandled argument ") + argv[rest + 1] + "\n");
    return 1;
  }
  return check_format(settings, framing_given, err);
}

}  // namespace quillmot
