#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// Who a remote run logs on as, in the usage text's last lines.
#ifdef _WIN32
constexpr char kCredentialsUsage[] =
    "#   credentials for -S: this Windows session's own (net use \\\\server /user:name first\n"
    "#   for another account); more in quillmot(1)\n";
#else
constexpr char kCredentialsUsage[] =
    "#   credentials for -S: USER=name%password, or USER=name with PASSWD, PASSWD_FILE or\n"
    "#   PASSWD_FD; a Kerberos ticket (kinit); USER=% for anonymous; more in quillmot(1)\n";
#endif

// What -S names, under its line in the usage text.
#ifdef _WIN32
constexpr char kServerUsage[] = "#        server: srv or \\\\srv\n";
#else
constexpr char kServerUsage[] =
    "#        server: srv or \\\\srv (SMB), ldap://dc or ldaps://dc (LDAP); for ldaps://,\n"
    "#                LDAPTLS_CACERT names the domain's CA certificates\n";
#endif

// The longest --timeout: a day for one answer is already no answer.
constexpr int kLongestTimeout = 86400;

enum class OptionKind {
  kQueryLevel,   // sets the query level by the first letter of its value
  kFraming,      // decodes its value's escapes into a quote or delimiter
  kServer,       // decodes its value into the server name, in its normal form
  kFormat,       // names the output format
  kOutput,       // names the file the records go to
  kTimeout,      // sets the longest wait for an answer
  kNoAnonymous,  // refuses an anonymous session
  kDirectory,    // turns on one of the directory's switches (--local-groups, --nested)
  kVersion,      // answers with the version line
  kHelp,         // answers with the usage text on standard error
  kLongHelp,     // answers with the usage text on standard output (--help, as GNU tools do)
};

// One option of the command line: what the scanner, the reader, the usage text and the refusals
// all know of it.
struct CommandOption {
  int letter;             // the short form's letter, or a code above 255 for a long form alone
  const char* long_name;  // null for none
  OptionKind kind;
  // For kFraming, the setting its value is decoded into.
  WideText RunSettings::*framing;
  // Its line in the usage text: what its value is and what it does; null for none. The formats
  // say both for -F themselves.
  const char* value_name;
  const char* usage;
};

constexpr int kLongHelpCode = 256;
constexpr int kTimeoutCode = 257;
constexpr int kNoAnonymousCode = 258;
constexpr int kLocalGroupsCode = 259;
constexpr int kNestedCode = 260;

constexpr CommandOption kOptions[] = {
    {'Q', "query", OptionKind::kQueryLevel, nullptr, "<qt>", "query <qt> groups (default: name)"},
    {'q', "string-quote", OptionKind::kFraming, &RunSettings::string_quote, "<s>",
     "String Quote text"},
    {'i', "integer-quote", OptionKind::kFraming, &RunSettings::integer_quote, "<s>",
     "Integer Quote text"},
    {'d', "field-delimiter", OptionKind::kFraming, &RunSettings::field_delimiter, "<s>",
     "field delimitation text"},
    {'r', "record-delimiter", OptionKind::kFraming, &RunSettings::record_delimiter, "<s>",
     "record delimitation text"},
    {'m', "member-delimiter", OptionKind::kFraming, &RunSettings::member_delimiter, "<s>",
     "member delimitation text (default: ,)"},
    {'F', "format", OptionKind::kFormat, nullptr, nullptr, nullptr},
    {'S', "server", OptionKind::kServer, nullptr, "<s>", "query information from server <s>"},
    {'o', "output", OptionKind::kOutput, nullptr, "<file>",
     "write to <file>, replaced only on success"},
    {kTimeoutCode, "timeout", OptionKind::kTimeout, nullptr, "<n>",
     "wait at most <n> s for an answer (default: 60)"},
    {kLocalGroupsCode, "local-groups", OptionKind::kDirectory, nullptr, nullptr,
     "builtin and domain-local groups (ldap://)"},
    {kNestedCode, "nested", OptionKind::kDirectory, nullptr, nullptr,
     "with -Q m, members through nested groups too"},
    {kNoAnonymousCode, "no-anonymous", OptionKind::kNoAnonymous, nullptr, nullptr,
     "fail rather than log on anonymously"},
    {'v', "version", OptionKind::kVersion, nullptr, nullptr, "show version info"},
    {'h', nullptr, OptionKind::kHelp, nullptr, nullptr, nullptr},
    {'H', nullptr, OptionKind::kHelp, nullptr, nullptr, nullptr},
    {kLongHelpCode, "help", OptionKind::kLongHelp, nullptr, nullptr, "show this help screen"},
};

bool takes_value(OptionKind kind) {
  return kind != OptionKind::kVersion && kind != OptionKind::kHelp &&
         kind != OptionKind::kLongHelp && kind != OptionKind::kNoAnonymous &&
         kind != OptionKind::kDirectory;
}

// The long forms, for the scanner.
std::vector<LongOption> long_options() {
  std::vector<LongOption> forms;
  for (const CommandOption& option : kOptions)
    if (option.long_name != nullptr)
      forms.push_back({option.long_name, takes_value(option.kind), option.letter});
  return forms;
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
    if (option.letter > 255) continue;
    letters += static_cast<char>(option.letter);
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

// The long option word a ':' or '?' is about, or null when it is about a letter. The scanner has
// just stepped past that word: a long option's error always ends its word, and a letter that
// takes a value and has none is the last word. A letter refused in the middle of a group leaves
// the scanner on its word, which begins with one dash only.
const char* refused_long_word(const OptionScanner& scanner, int argc, char** argv) {
  const int at = scanner.index() - 1;
  if (at < 1 || at >= argc) return nullptr;
  const char* word = argv[at];
  if (std::strncmp(word, "--", 2) != 0 || word[2] == '\0') return nullptr;
  // Glibc says 0 for a name it does not know or cannot tell apart, the option's value when it
  // takes none and is given one, or needs one and has none.
  const int letter = scanner.letter();
  if (letter == 0 || find_option(letter) != nullptr) return word;
  return nullptr;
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

// The text after the lead, broken after its commas into lines of at most 80 characters, the
// lines after the first indented under the first.
std::string wrapped(const std::string& lead, const std::string& text) {
  std::string lines = lead;
  size_t line_start = 0;
  for (size_t at = 0; at < text.size();) {
    size_t comma = text.find(", ", at);
    const size_t end = comma == std::string::npos ? text.size() : comma + 1;
    if (lines.size() - line_start + (end - at) > 80 && at > 0) {
      lines += "\n";
      line_start = lines.size();
      lines += std::string(lead.size() - 1, ' ').replace(0, 1, "#") + " ";
      if (text[at] == ' ') ++at;
    }
    lines.append(text, at, end - at);
    at = end;
  }
  return lines + "\n";
}

// Digits alone, from 1 to the longest timeout.
bool read_seconds(const char* value, int* seconds) {
  const char* end = value + std::strlen(value);
  int read = 0;
  const auto [at, error] = std::from_chars(value, end, read);
  if (error != std::errc() || at != end || read < 1 || read > kLongestTimeout) return false;
  *seconds = read;
  return true;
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
    const bool format = option.kind == OptionKind::kFormat;
    if (option.usage == nullptr && !format) continue;
    // --help's short form is -h, which answers on standard error, as the usage text always did.
    const char letter = option.kind == OptionKind::kLongHelp ? 'h' : char(option.letter);
    std::string forms = option.letter > 255 && option.kind != OptionKind::kLongHelp
                            ? std::string("    ")
                            : std::string("-") + letter + ", ";
    forms += std::string("--") + option.long_name;
    if (format) forms += " " + output_format_choices();
    if (option.value_name != nullptr) forms += std::string(" ") + option.value_name;
    forms.resize(std::max<size_t>(forms.size() + 1, 28), ' ');
    stream.write_bytes("#     " + forms + (format ? output_format_usage() : option.usage) + "\n");
    if (option.kind == OptionKind::kQueryLevel)
      stream.write_bytes(wrapped("#        <qt>  : ", query_level_list("\"", " ", ", ")));
    if (option.letter == 'm')
      stream.write_bytes("#        <s>   : any string, including \\n, \\r, \\0, \\t, \\\", \\\\\n");
    if (option.kind == OptionKind::kServer) stream.write_bytes(kServerUsage);
  }
  stream.write_bytes(kCredentialsUsage);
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
  const std::vector<LongOption> forms = long_options();
  OptionScanner scanner(argc, argv, letters.c_str(), forms);
  for (int letter; (letter = scanner.next()) != -1;) {
    const CommandOption* option = find_option(letter);
    // The word a refused long option was, as typed.
    const char* word =
        letter == ':' || letter == '?' ? refused_long_word(scanner, argc, argv) : nullptr;
    if (letter == ':') {
      err.write_bytes(std::string(program_name) + ": option `" +
                      (word != nullptr ? printable(word)
                                       : std::string("-") + static_cast<char>(scanner.letter())) +
                      "' requires an argument\n");
      return usage_and_status(program_name, 1, err);
    }
    if (option == nullptr) {
      if (word != nullptr) {
        const std::vector<const LongOption*> named = long_options_for(forms, word);
        std::string why = "unrecognized option `" + printable(word) + "'";
        if (named.size() > 1) {
          why = "option `" + printable(word) + "' is ambiguous:";
          for (const LongOption* form : named) why += std::string(" --") + form->name;
        } else if (named.size() == 1) {
          why = std::string("option `--") + named[0]->name + "' doesn't allow an argument";
        }
        err.write_bytes(std::string(program_name) + ": " + why + "\n");
        return usage_and_status(program_name, 1, err);
      }
      if (scanner.letter() == '?') return usage_and_status(program_name, 0, err);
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
      case OptionKind::kOutput:
        settings.output_path = value;
        if (settings.output_path.empty()) {
          err.write_bytes(program_line("-o names no file (-o - is standard output)"));
          return 1;
        }
        break;
      case OptionKind::kTimeout:
        if (!read_seconds(value, &settings.directory.answer_seconds)) {
          err.write_bytes(program_line("--timeout takes a whole number of seconds from 1 to " +
                                       std::to_string(kLongestTimeout) + ", not \"" +
                                       std::string(value) + "\""));
          return 1;
        }
        break;
      case OptionKind::kDirectory:
        (option->letter == kLocalGroupsCode ? settings.directory.local_groups
                                            : settings.directory.nested) = true;
        break;
      case OptionKind::kNoAnonymous:
        settings.directory.no_anonymous = true;
        break;
      case OptionKind::kVersion:
        print_version(out);
        return 0;
      case OptionKind::kHelp:
        return usage_and_status(program_name, 0, err);
      case OptionKind::kLongHelp:
        return usage_and_status(program_name, 0, out);
    }
  }
  int rest = scanner.index();
  if (rest < argc) group_name = widen_bytes(argv[rest]);
  if (rest + 1 < argc) {
    err.write_bytes(program_line("one group name a run; got " + std::to_string(argc - rest)));
    err.write_bytes(std::string("ERR: unhandled argument ") + argv[rest + 1] + "\n");
    return 1;
  }
  // Nested groups bring members; without members there is nothing for them to change.
  if (settings.directory.nested && settings.query_level < kLevelNameIdDescriptionAndMembers) {
    err.write_bytes(program_line("--nested changes only the members, which -Q m lists"));
    return 1;
  }
  return check_format(settings, framing_given, err);
}

}  // namespace quillmot
