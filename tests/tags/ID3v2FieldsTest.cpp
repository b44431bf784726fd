// ID3v2 frames to field values and back, for versions 2.3 and 2.4.
#include <gtest/gtest.h>

#include "ID3v2TestSupport.h"
#include "tags/id3v2/ID3v2Fields.h"
#include "tags/id3v2/ID3v2Parser.h"

using namespace id3parser;
using namespace id3test;

namespace {

// The body is the whole payload, so the caller supplies the encoding byte and any language code or
// terminator itself.
frame Frame(const char* id, const Bytes& body) {
  frame f(fid(id));
  f.data = body;
  return f;
}

// Frames enter the tag in the order given, which lets a test check that a result does not depend
// on that order.
fieldMap Read(int version, std::initializer_list<frame> frames) {
  tag t;
  t.resetTag(version);
  for (const frame& f : frames) t.frames.push_back(f);
  fieldMap fields;
  readFields(t, fields);
  return fields;
}

std::string Joined(const fieldMap& fields, const std::string& name) {
  const auto it = fields.find(name);
  if (it == fields.end()) return "<none>";
  std::string all;
  for (size_t i = 0; i < it->second.size(); ++i) all += (i ? "|" : "") + it->second[i];
  return all;
}

// The map is passed by value because writeFields removes what it has written; the check for an
// empty map proves that no given field was left without a frame. It has to be an EXPECT, as ASSERT
// cannot be used in a function that returns a value.
tag Write(int version, fieldMap fields, uint8_t encoding = 0, bool lenient = false) {
  tag t;
  t.resetTag(version);
  writeOptions options;
  options.encoding = encoding;
  options.lenientYear = lenient;
  writeFields(t, fields, options);
  EXPECT_TRUE(fields.empty());
  return t;
}

// nth counts down only on frames with a matching identifier, since && skips the decrement for the
// others: nth = 2 finds the third match. The pointer leads into the tag's own list and is valid
// only while that tag keeps the frame.
const frame* Find(const tag& t, const char* id, size_t nth = 0) {
  for (const frame& f : t.frames) {
    if (f.identifier == fid(id) && nth-- == 0) return &f;
  }
  return nullptr;
}

}  // namespace

// In 2.3 the slash splits artists and the spaces around it go, but titles and "3/12" track numbers
// stay whole. In 2.4 separate values come from separate strings.
TEST(ID3v2FieldsTest, SlashListsBelongToVersion23) {
  EXPECT_EQ(Joined(Read(3, {Frame("TPE1", Text(0, {"A / B"}))}), "Artist"), "A|B");
  EXPECT_EQ(Joined(Read(4, {Frame("TPE1", Text(0, {"A / B"}))}), "Artist"), "A / B");
  EXPECT_EQ(Joined(Read(4, {Frame("TPE1", Text(3, {"A", "B"}))}), "Artist"), "A|B");
  EXPECT_EQ(Joined(Read(3, {Frame("TIT2", Text(0, {"A/B"}))}), "Title"), "A/B");
  EXPECT_EQ(Joined(Read(3, {Frame("TRCK", Text(0, {"3/12"}))}), "Track"), "3/12");
}

// "(17)Rock" names the same genre twice and must give it once. A doubled "((" stands for a literal
// parenthesis, so writing "(Live)" has to double it or it would read back as a reference.
TEST(ID3v2FieldsTest, Genres) {
  struct Case {
    int version;
    const char* text;
    const char* expected;
  } cases[] = {{3, "(17)Rock; Pop", "Rock|Pop"}, {3, "(RX)", "Remix"}, {3, "(CR)", "Cover"},
               {3, "((Live)", "(Live)"},         {3, "17", "Rock"},     {3, "200", "200"},
               {3, "(200)", "<none>"},           {4, "Rock; Pop", "Rock; Pop"}};
  for (const Case& c : cases) EXPECT_EQ(Joined(Read(c.version, {Frame("TCON", Text(0, {c.text}))}), "Genre"), c.expected) << c.text;
  const tag t = Write(3, {{"Genre", {"(Live)", "Pop"}}});
  EXPECT_EQ(Find(t, "TCON")->getString(0), "((Live);Pop");
  EXPECT_EQ(Joined(Read(3, {*Find(t, "TCON")}), "Genre"), "(Live)|Pop");
}

TEST(ID3v2FieldsTest, UserTexts) {
  EXPECT_EQ(Joined(Read(3, {Frame("TXXX", Text(0, {"REPLAYGAIN_TRACK_GAIN", "n/a"}))}), "REPLAYGAIN_TRACK_GAIN"), "<none>");
  EXPECT_EQ(Joined(Read(3, {Frame("TXXX", Text(0, {"REPLAYGAIN_TRACK_GAIN", "-6.50"}))}), "replaygain_track_gain"), "-6.50");
  EXPECT_EQ(Joined(Read(3, {Frame("TXXX", Text(0, {"Soloist", "A/B"}))}), "Soloist"), "A|B");
  EXPECT_EQ(Joined(Read(3, {Frame("TXXX", Text(0, {"Orchestra", "A/B"}))}), "Orchestra"), "A/B");
  EXPECT_EQ(Joined(Read(3, {Frame("TXXX", Text(0, {"Mood[2]", "x"}))}), "Mood"), "x");
  EXPECT_EQ(Joined(Read(4, {Frame("TXXX", Text(3, {"Mood", "x", "y"}))}), "Mood"), "x|y");
  // The bytes are encoding, three language letters, description, terminator and text. The
  // description becomes part of the field name; the language does not.
  EXPECT_EQ(Joined(Read(3, {Frame("COMM", {0, 'e', 'n', 'g', 'd', 0, 't'})}), "Comment d"), "t");
  EXPECT_EQ(Joined(Read(3, {Frame("COMM", {0, 'd', 'e', 'u', 0, 't'})}), "Comment"), "t");
  // The empty second string puts the terminator behind "site"; the URL follows as raw bytes.
  EXPECT_EQ(Joined(Read(3, {Frame("WXXX", Cat({Text(0, {"site", ""}), B("http://x")}))}), "User defined URL link site"),
            "http://x");
}

// TDAT holds day then month, so "0605" with 2004 is 2004-05-06, whichever frame comes first. Day
// 00 leaves only year and month.
TEST(ID3v2FieldsTest, YearsAndDates) {
  EXPECT_EQ(Joined(Read(3, {Frame("TYER", Text(0, {"2004"})), Frame("TDAT", Text(0, {"0605"}))}), "Year"), "2004-05-06");
  EXPECT_EQ(Joined(Read(3, {Frame("TDAT", Text(0, {"0605"})), Frame("TYER", Text(0, {"2004"}))}), "Year"), "2004-05-06");
  EXPECT_EQ(Joined(Read(3, {Frame("TYER", Text(0, {"2004"})), Frame("TDAT", Text(0, {"0005"}))}), "Year"), "2004-05");
  tag t = Write(3, {{"Year", {"2004-05-06"}}});
  EXPECT_EQ(Find(t, "TYER")->getString(0), "2004");
  EXPECT_EQ(Find(t, "TDAT")->getString(0), "0605");
  EXPECT_EQ(Joined(Read(3, {*Find(t, "TYER"), *Find(t, "TDAT")}), "Year"), "2004-05-06");
  // With lenientYear the full date stays in TYER and no TDAT is written.
  t = Write(3, {{"Year", {"2004-05-06"}}}, 0, true);
  EXPECT_EQ(Find(t, "TYER")->getString(0), "2004-05-06");
  EXPECT_EQ(Find(t, "TDAT"), nullptr);
  // A text that does not pass as a date moves to a TXXX frame named "Year" instead of being lost.
  t = Write(4, {{"Year", {"May 2004"}}});
  EXPECT_EQ(Find(t, "TDRC"), nullptr);
  EXPECT_EQ(Find(t, "TXXX")->getString(0), "Year");
  t = Write(4, {{"Year", {"2004/2005"}}});
  EXPECT_EQ(Find(t, "TDRC")->getString(0), "2004/2005");
}

// Several values of a text field are the frame's separate strings, in both versions, and
// read back so; only the people frames join them with "/" in 2.3. A value the collection
// joined with carriage returns is several values; a carriage return and line feed is a
// line break within one.
TEST(ID3v2FieldsTest, SeveralValuesOfASingleField) {
  struct Case {
    int Version;
    const char* Name;
    std::vector<std::string> Values;
    const char* Frame;
    std::vector<std::string> Strings;
    const char* ReadBack;
  };
  const Case cases[] = {
      {4, "Title", {"a", "b"}, "TIT2", {"a", "b"}, "a|b"},
      {3, "Title", {"a", "b"}, "TIT2", {"a", "b"}, "a|b"},
      {3, "Title", {"a\rb\rc"}, "TIT2", {"a", "b", "c"}, "a|b|c"},
      {4, "Album", {"a\rb"}, "TALB", {"a", "b"}, "a|b"},
      {3, "Album", {"a\r\nb"}, "TALB", {"a\r\nb"}, "a\r\nb"},
      {3, "Title", {"one"}, "TIT2", {"one"}, "one"},
      {3, "ISRC", {"x", "y"}, "TSRC", {"x", "y"}, "x|y"},
      {3, "Artist", {"A", "B"}, "TPE1", {"A/B"}, "A|B"},
      {4, "Artist", {"A", "B"}, "TPE1", {"A", "B"}, "A|B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " v2." + std::to_string(c.Version) + " " + c.Values[0]);
    const tag t = Write(c.Version, {{c.Name, c.Values}}, 3);
    EXPECT_EQ(Find(t, "TXXX"), nullptr);
    const frame* f = Find(t, c.Frame);
    ASSERT_NE(f, nullptr);
    // Must be an ASSERT, as the loop below indexes the frame's strings by the expected count.
    ASSERT_EQ(f->stringCount(), c.Strings.size());
    for (size_t i = 0; i < c.Strings.size(); ++i) EXPECT_EQ(f->getString(i), c.Strings[i]);
    EXPECT_EQ(Joined(Read(c.Version, {*f}), c.Name), c.ReadBack);
  }
}

TEST(ID3v2FieldsTest, Ratings) {
  tag t = Write(3, {{"Rating", {"5"}}});
  const frame* popm = Find(t, "POPM");
  ASSERT_NE(popm, nullptr);
  // 35 bytes: the address with its terminator fills 0 to 29, the rating is byte 30 and a four-byte
  // counter ends the frame.
  EXPECT_EQ(popm->data.size(), 35u);
  EXPECT_EQ(popm->data[30], 128);
  EXPECT_EQ(Joined(Read(3, {*popm}), "Rating"), "5");
  // popm pointed into the tag replaced here and must not be used from now on.
  t = Write(3, {{"Rating", {"10"}}});
  EXPECT_EQ(Find(t, "POPM"), nullptr);
  EXPECT_EQ(Find(t, "TXXX")->getString(0), "Rating");
  EXPECT_EQ(Joined(Read(3, {Frame("POPM", {'e', 0, 2})}), "Rating"), "2");
  // The frame ends before its rating byte, so no field appears.
  EXPECT_EQ(Joined(Read(3, {Frame("POPM", {'e', 0})}), "Rating"), "<none>");
}

TEST(ID3v2FieldsTest, UnchangedFramesStayByteForByte) {
  tag t;
  t.resetTag(3);
  t.frames.push_back(Frame("TALB", Text(0, {"Album"})));
  t.frames.push_back(Frame("TPE1", Text(0, {"B\xE9la"})));  // fails strict decoding
  t.frames.push_back(Frame("PRIV", B("private")));
  fieldMap fields;
  readFields(t, fields);
  fields["Title"] = {"New"};
  writeOptions options;
  options.encoding = 1;
  writeFields(t, fields, options);
  // The iterator below takes three steps without checking for the end, so the count has to hold
  // first.
  ASSERT_EQ(t.frames.size(), 4u);
  auto it = t.frames.begin();
  // Album is unchanged and keeps encoding 0 although the options ask for 1.
  EXPECT_EQ(it->data, Text(0, {"Album"}));
  EXPECT_EQ((++it)->identifier, fid("PRIV"));
  EXPECT_EQ((++it)->identifier, fid("TIT2"));
  EXPECT_EQ(it->data[0], 1);
  // The undecodable artist is written anew behind the kept frames, in the requested encoding; its
  // Latin-1 byte E9 comes back as UTF-8 C3 A9.
  EXPECT_EQ((++it)->identifier, fid("TPE1"));
  EXPECT_EQ(it->data[0], 1);
  EXPECT_EQ(it->getString(0), "B\xC3\xA9la");
}

TEST(ID3v2FieldsTest, CommentsAndOverrides) {
  tag t = Write(3, {{"Comment iTunNORM", {" 0000012A 00000F33"}}, {"Comment", {"one", "two"}}}, 1);
  EXPECT_EQ(Find(t, "COMM")->data[0], 1);
  // The two plain comments take a frame each, so iTunNORM is the third COMM; it stays in encoding
  // 0 despite the option.
  EXPECT_EQ(Find(t, "COMM", 2)->data[0], 0);
  EXPECT_EQ(Find(t, "COMM", 2)->getString(0), "iTunNORM");
  tag o;
  o.resetTag(3);
  // The override gives TPE2 to "Orchestra", so "Album Artist" has to fall back to TXXX. Reading
  // uses the same tag, and so the same override.
  o.overrideNames[fid("TPE2")] = "Orchestra";
  fieldMap fields{{"Album Artist", {"AA"}}, {"Orchestra", {"O"}}};
  writeFields(o, fields, writeOptions());
  EXPECT_EQ(Find(o, "TPE2")->getString(0), "O");
  EXPECT_EQ(Find(o, "TXXX")->getString(0), "Album Artist");
  fieldMap back;
  readFields(o, back);
  EXPECT_EQ(Joined(back, "Orchestra"), "O");
  EXPECT_EQ(Joined(back, "Album Artist"), "AA");
}
