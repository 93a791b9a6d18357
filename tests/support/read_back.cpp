/*
 * Runs Python's csv and json readers over a program's output and reports what they read
 * differently from the records the output was made from. The output goes to a file `out`, and the
 * records go to a file `made`, one line each, with every text in hexadecimal. A shell runs the
 * script with `out` on standard input and `made` on descriptor 3. Whatever the script prints is
 * returned, and the temporary directory is removed in every case after the run.
 */
#include "read_back.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "run_program.h"

namespace quillmot::testing {

std::vector<MadeRecord> hard_texts(bool name_safe) {
  std::vector<MadeRecord> texts = {
      {"say \"hi\"", 1, "\"quoted\""},
      {"\"start", 2, "end\""},
      {"a,b;c", 3, "x;y,z"},
      {"tab\there", 4, "back\\slash \\\""},
      {"caf\xc3\xa9 \xe2\x98\x83 \xf0\x9d\x84\x9e", 5, "\xd0\x9f\xd1\x80\xd0\xb8"},
      {"bad\xff\xfe", 6, "cut \xe2\x98"},
      {"del\x7f", 7, "\x01\x1f"},
      {"largest", 4294967295u, ""},
  };
  // Only texts that cannot be a group name are withheld: a name holding a line end and an empty
  // name (ids 8 and 9).
  if (!name_safe) {
    texts.push_back({"line\nfeed", 8, "cr\rlf\r\nend"});
    texts.push_back({"", 9, "\r\n"});
  }
  return texts;
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The bytes are read as unsigned so that one above 0x7f shifts to a digit index from 8 to 15;
  // for example, byte 0xff gives "ff" and byte 0x0a gives "0a".
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 0xF];
  }
  return text;
}

std::string listing_script(const std::vector<MadeRecord>& records) {
  // A single enumeration reply with status 0 whose next handle is the record count, followed by
  // one hexgroup line per record, so that tabs and line ends inside the texts cannot split the
  // script's fields.
  std::string script = "enum\t0\t0\t" + std::to_string(records.size()) + "\n";
  for (const MadeRecord& r : records)
    script +=
        "hexgroup\t" + std::to_string(r.id) + "\t" + hex(r.name) + "\t" + hex(r.comment) + "\n";
  return script;
}

std::string read_back(const std::string& format, int level, const std::string& delimiter,
                      const std::string& record_end, const std::string& output,
                      const std::vector<MadeRecord>& records, const std::string& member_delimiter) {
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
  char directory[] = "/tmp/quillmot-read-back-XXXXXX";
  if (mkdtemp(directory) == nullptr) return "no temporary directory";
  const std::string out = std::string(directory) + "/out", made = std::string(directory) + "/made";
  std::ofstream(out, std::ios::binary) << output;
  {
    std::ofstream list(made, std::ios::binary);
    for (const MadeRecord& r : records) {
      // Hexadecimal keeps spaces, commas and line ends inside texts from splitting these fields;
      // an empty comment or member list leaves an empty field.
      list << hex(r.name) << ' ' << r.id << ' ' << hex(r.comment) << ' ';
      for (size_t i = 0; i < r.members.size(); ++i) list << (i ? "," : "") << hex(r.members[i]);
      list << '\n';
    }
  }
  ProgramRun run;
  run.file = "/bin/sh";
  // The script path becomes $0 and the rest become $@, so each argument reaches python3 as a
  // single word.
  run.argv = {"sh",
              "-c",
              "exec python3 \"$0\" \"$@\" <\"$OUT\" 3<\"$MADE\"",
              QUILLMOT_READ_BACK,
              format,
              std::to_string(level),
              delimiter,
              record_end,
              member_delimiter};
  run.env = {"OUT=" + out, "MADE=" + made, "PATH=/usr/bin:/bin"};
  ProgramResult got = run_program(run);
  std::filesystem::remove_all(directory);
  if (got.exit_status != 0) return "read_back.py failed: " + got.err;
  return got.out;
}

}  // namespace quillmot::testing
