/*
 * Checks the bytes RecordWriter emits for a GroupRecord at each QueryLevel under various quote and
 * delimiter settings. settings_with builds RunSettings from five strings, and written runs one
 * record through a fresh writer into a MemoryStream and returns what it captured. Text goes in as
 * UTF-16 and comes out as one byte per character, so the rows also pin down how characters outside
 * 0 to 255 are replaced.
 */
#include "listing/record_writer.h"

#include <gtest/gtest.h>

#include "../support/memory_stream.h"

namespace quillmot {
namespace {

RunSettings settings_with(std::u16string string_quote, std::u16string integer_quote,
                          std::u16string field_delimiter, std::u16string record_delimiter,
                          std::u16string member_delimiter = u",") {
  RunSettings settings;
  settings.string_quote = std::move(string_quote);
  settings.integer_quote = std::move(integer_quote);
  settings.field_delimiter = std::move(field_delimiter);
  settings.record_delimiter = std::move(record_delimiter);
  settings.member_delimiter = std::move(member_delimiter);
  return settings;
}

std::string written(const RunSettings& settings, const GroupRecord& record, QueryLevel level) {
  testing::MemoryStream out;
  RecordWriter writer(settings, out);
  writer.write_group_record(record, level);
  return out.captured();
}

TEST(RecordWriter, LevelsAndFraming) {
  // The defaults are strings in double quotes, the id unquoted, fields split by a comma and
  // records ended by a newline, as the first rows show.
  const RunSettings defaults;
  const GroupRecord staff{u"Staff", 513, u"All staff"};
  struct Case {
    RunSettings settings;
    GroupRecord record;
    QueryLevel level;
    std::string bytes;
  } cases[] = {
      {defaults, staff, kLevelName, "\"Staff\"\n"},
      {defaults, staff, kLevelNameAndId, "\"Staff\",513\n"},
      {defaults, staff, kLevelNameIdAndDescription, "\"Staff\",513,\"All staff\"\n"},
      {defaults, {u"Empty", 7, u""}, kLevelNameIdAndDescription, "\"Empty\",7,\"\"\n"},
      {settings_with(u"", u"", u"", u""), staff, kLevelNameIdAndDescription, "Staff513All staff"},
      {settings_with(u"'", u"\"", u"\t", u"\r\n"), staff, kLevelNameIdAndDescription,
       "'Staff'\t\"513\"\t'All staff'\r\n"},
      {settings_with(u"<<", u"##", u" | ", u";;\n"), staff, kLevelNameIdAndDescription,
       "<<Staff<< | ##513## | <<All staff<<;;\n"},
      {defaults,
       {u"Staff", 513, u"All staff", {u"alice", u"bob"}},
       kLevelNameIdDescriptionAndMembers,
       "\"Staff\",513,\"All staff\",\"alice,bob\"\n"},
      {defaults, staff, kLevelNameIdDescriptionAndMembers, "\"Staff\",513,\"All staff\",\"\"\n"},
      {settings_with(u"'", u"", u"\t", u"\n", u" + "),
       {u"Admins", 512, u"", {u"Administrator", u"WS01$", u"J\u00f6rg \u4e2d"}},
       kLevelNameIdDescriptionAndMembers,
       "'Admins'\t512\t''\t'Administrator + WS01$ + J\xf6rg ?'\n"},
      {settings_with(u"", u"", u"", u"", u""),
       {u"g", 1, u"d", {u"a", u"b"}},
       kLevelNameIdDescriptionAndMembers,
       "g1dab"},
      {defaults, {u"max", 4294967295u, u""}, kLevelNameAndId, "\"max\",4294967295\n"},
      {defaults, {u"zero", 0, u""}, kLevelNameAndId, "\"zero\",0\n"},
      // Nothing inside a field is escaped.
      {defaults,
       {u"a\"b,c\nd", 1, u"x\\y"},
       kLevelNameIdAndDescription,
       "\"a\"b,c\nd\",1,\"x\\y\"\n"},
      // Characters 128 to 255 are single bytes of the same value.
      {defaults, {u"caf\u00e9\u0080\u00ff", 2, u""}, kLevelName, "\"caf\xe9\x80\xff\"\n"},
      // Characters of 256 and above become '?' and the rest of the text still goes out.
      {defaults,
       {u"Gr\u00fc\u0100ne\u4e2d", 3, u"a\U0001F600b"},
       kLevelNameIdAndDescription,
       "\"Gr\xfc?ne?\",3,\"a??b\"\n"},
  };
  // Each level adds one field: the name, then the id, then the description, then the members. The
  // members are joined by member_delimiter inside one string-quoted field, which is empty when the
  // group has none. A quote is written as given on both sides of its field, even when it is
  // several characters long. An empty setting writes nothing, so all-empty settings run the fields
  // together. A character above U+FFFF is a surrogate pair and becomes two '?', as U+1F600 does.
  for (const Case& c : cases) EXPECT_EQ(written(c.settings, c.record, c.level), c.bytes) << c.bytes;
}

TEST(RecordWriter, SettingsCharactersAbove255BecomeQuestionMarks) {
  // The same byte rule holds for settings: U+2019 as the string quote becomes '?' on both sides,
  // while U+00A7 as the field delimiter stays a single byte.
  RunSettings settings = settings_with(u"\u2019", u"", u"\u00a7", u"\n");
  // The literal is split so that the hex escape ends at \xa7 instead of swallowing the 1 that
  // follows.
  EXPECT_EQ(written(settings, {u"x", 1, u""}, kLevelNameAndId),
            "?x?\xa7"
            "1\n");
}

TEST(RecordWriter, ManyRecordsCrossTheStreamBufferInOrder) {
  testing::MemoryStream out;
  RunSettings settings;
  RecordWriter writer(settings, out);
  std::string expected;
  // The 70000-character name and the 10000 members make records larger than the writer's buffer.
  // The expected text is built alongside, to check that nothing is lost or reordered across
  // flushes.
  const std::u16string long_name(70000, u'n');
  for (uint32_t id = 0; id < 20000; ++id) {
    // Names vary in length with id % 7, so records differ in size: id 9 gives gxx and id 14 gives
    // g.
    writer.write_group_record({u"g" + std::u16string(id % 7, u'x'), id, u""}, kLevelNameAndId);
    expected += "\"g" + std::string(id % 7, 'x') + "\"," + std::to_string(id) + "\n";
  }
  writer.write_group_record({long_name, 1, u""}, kLevelName);
  expected += "\"" + std::string(70000, 'n') + "\"\n";
  // A group whose members do not fit the buffer goes out whole, field by field.
  MemberNames many;
  for (int i = 0; i < 10000; ++i) many.push_back(u"member");
  writer.write_group_record({u"big", 2, u"", many}, kLevelNameIdDescriptionAndMembers);
  expected += "\"big\",2,\"\",\"member";
  for (int i = 1; i < 10000; ++i) expected += ",member";
  expected += "\"\n";
  EXPECT_EQ(out.captured(), expected);
}

}  // namespace
}  // namespace quillmot
