#include "foundation/settings/XJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "foundation/files/XFile.h"
#include "fixtures/ScratchFolder.h"

namespace {

using XJSON::AnyType;

std::unique_ptr<AnyType> ParseText(const wchar_t* text) { return std::unique_ptr<AnyType>(XJSON::Parse(text)); }

std::wstring Written(const AnyType& value) { return value.Write().p; }

std::wstring NumberText(double value) { return Written(XJSON::Number(value)); }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Nested(int depth, const wchar_t* open, const wchar_t* inner, const wchar_t* close) {
  std::wstring text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(XJSONParse, ArrayOfMixedValues) {
  auto value = ParseText(L"[1337, \"foobar\", null, -1E+20]");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->TypeOf(), XJSON::typeArray);
  const XJSON::Array* array = value->AsArray();
  ASSERT_EQ(array->Count(), 4);
  EXPECT_EQ(array->ItemAt(0)->AsNumber()->Value, 1337);
  EXPECT_STREQ(array->ItemAt(1)->AsString()->Value.p, L"foobar");
  EXPECT_EQ(array->ItemAt(2)->TypeOf(), XJSON::typeNull);
  EXPECT_DOUBLE_EQ(array->ItemAt(3)->AsNumber()->Value, -1e20);
  // Out of range gives the shared Null, never a crash.
  EXPECT_EQ(array->ItemAt(4), XJSON::SharedNull());
  EXPECT_EQ(array->ItemAt(-1), XJSON::SharedNull());
}

TEST(XJSONParse, ObjectsKeepRepeatedNamesAndFindIgnoresCase) {
  auto value = ParseText(L"{\"a\":1,\"a\":2}");
  ASSERT_TRUE(value);
  const XJSON::Object* object = value->AsObject();
  ASSERT_EQ(object->Count(), 2);
  EXPECT_EQ(object->Find(L"A")->AsNumber()->Value, 1);
  EXPECT_EQ(object->Get(L"A"), XJSON::SharedNull());
  EXPECT_EQ(object->Get(L"a")->AsNumber()->Value, 1);
  EXPECT_TRUE(object->Exists(L"A"));
  EXPECT_STREQ(object->NameAt(1), L"a");
  EXPECT_STREQ(object->NameAt(2), L"");
}

TEST(XJSONParse, TolerantForms) {
  struct Case {
    const wchar_t* text;
    const wchar_t* rewritten;  // the value written back
  };
  const Case cases[] = {
      {L"TRUE", L"true"},
      {L"Null", L"null"},
      {L"fAlSe", L"false"},
      {L"\"abc", L"\"abc\""},               // a string cut off by the end runs to the end
      {L"\"a\\u0041\\U00e9\"", L"\"aA\u00e9\""},
      {L"\"x\\u0y\"", L"\"xy\""},           // \u with a code of 0 adds nothing
      {L"\"a\\qb\"", L"\"ab\""},            // an unknown escape drops both characters
      {L"\"\\/\\b\\f\"", L"\"/\\b\\f\""},
      {L"\"a\\", L"\"a\""},                 // a backslash at the very end
      {L"  \t\r\n 42 trailing", L"42"},   // text after the value is ignored
      {L"+5", L"5"},
      {L"[]", L"[]"},
      {L"{ }", L"{\n}"},
  };
  for (const Case& c : cases) {
    auto value = ParseText(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(Written(*value), c.rewritten) << c.text;
  }
  // A malformed number run still gives a number.
  auto number = ParseText(L"[1.2.3, 4]");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->AsArray()->ItemAt(0)->TypeOf(), XJSON::typeNumber);
  EXPECT_EQ(number->AsArray()->ItemAt(1)->AsNumber()->Value, 4);
}

TEST(XJSONParse, RejectsBrokenText) {
  const wchar_t* cases[] = {
      L"",
      L"   ",
      L"{\"a\":1,}",
      L"[1,]",
      L"[1,",
      L"[1 2]",
      L"{\"a\" 1}",
      L"{1:2}",
      L"{\"a\":}",
      L"{\"a\":1",
      L"tru",
      L"nul",
      L"\uFEFF{}",  // a byte-order mark is not a value
      L"// comment\n{}",
      L"]",
  };
  for (const wchar_t* text : cases) EXPECT_EQ(XJSON::Parse(text), nullptr) << text;
}

TEST(XJSONParse, NestingDepthIsLimited) {
  // Right at the limit the document is fine, in both container kinds.
  auto arrays = ParseText(Nested(XJSON::kMaxDepth, L"[", L"1", L"]").c_str());
  ASSERT_TRUE(arrays);
  auto objects = ParseText(Nested(XJSON::kMaxDepth, L"{\"k\":", L"1", L"}").c_str());
  ASSERT_TRUE(objects);
  // One level more, or a hostile depth that would exhaust the stack, fails cleanly.
  EXPECT_EQ(XJSON::Parse(Nested(XJSON::kMaxDepth + 1, L"[", L"1", L"]").c_str()), nullptr);
  EXPECT_EQ(XJSON::Parse(Nested(XJSON::kMaxDepth + 1, L"{\"k\":", L"1", L"}").c_str()), nullptr);
  EXPECT_EQ(XJSON::Parse(Nested(200000, L"[", L"", L"").c_str()), nullptr);
  EXPECT_EQ(XJSON::Parse(Nested(200000, L"{\"\":", L"", L"").c_str()), nullptr);
}

TEST(XJSONWrite, Numbers) {
  struct Case {
    double value;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0.5, L"0.5"},
      {3.0, L"3"},
      {1.0e-8, L"0"},
      {-1.0e-8, L"0"},
      {-0.0, L"0"},
      {3.14159265, L"3.1415926"},
      {-2.25, L"-2.25"},
      {-5, L"-5"},
      {9007199254740993.0, L"9007199254740992"},
      {1e20, L"100000000000000000000"},
      {-9223372036854775808.0, L"-9223372036854775808"},
      {9223372036854775808.0, L"9223372036854775808"},
      {123456789012.5, L"123456789012.5"},
      {-4503599627370495.5, L"-4503599627370495.5"},
      {900719925.25, L"900719925.25"},
      // JSON has no form for these.
      {std::numeric_limits<double>::quiet_NaN(), L"null"},
      {std::numeric_limits<double>::infinity(), L"null"},
      {-std::numeric_limits<double>::infinity(), L"null"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

TEST(XJSONWrite, StringEscapes) {
  XJSON::String value(L"\t\x01/\"\\\b\f\n\r\x1F\x7F\u00e9\U0001F600");
  EXPECT_EQ(Written(value), L"\"\\t\\u0001/\\\"\\\\\\b\\f\\n\\r\\u001F\x7F\u00e9\U0001F600\"");
  // What the writer escapes, the reader takes back.
  auto back = ParseText(value.Write().p);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->AsString()->Value.p, value.Value.p);
}

TEST(XJSONWrite, DocumentLayout) {
  XJSON::Object root;
  XJSON::Object* a = root.AddObject(L"a");
  a->Set(L"x", new XJSON::Number(1));
  XJSON::Array* y = a->AddArray(L"y");
  y->Add(new XJSON::Number(1.5));
  y->Add(new XJSON::Number(2));
  root.Set(L"b", new XJSON::Boolean(true));
  EXPECT_EQ(Written(root),
            L"{\n"
            L"    \"a\":{\n"
            L"        \"x\":1,\n"
            L"        \"y\":[1.5, 2]\n"
            L"    },\n"
            L"    \"b\":true\n"
            L"}");
  EXPECT_EQ(Written(XJSON::Object()), L"{\n}");
  EXPECT_EQ(Written(XJSON::Null()), L"null");
  EXPECT_EQ(Written(XJSON::Boolean(false)), L"false");
}

// Objects are written through AnyType::Write alone. A second writer that was declared but
// never given a body would build only as long as nobody called it; it must not be there.
struct ObjectWriterProbe : XJSON::Object {
  template <typename T>
  static bool HasWriteTo() {
    return requires(const T& object, XStr& out) { object.WriteTo(out); };
  }
};

TEST(XJSONWrite, ObjectsHaveNoWriterBesidesWrite) {
  EXPECT_FALSE(ObjectWriterProbe::HasWriteTo<ObjectWriterProbe>());
}

TEST(XJSONWrite, ArrayGoesOnSeveralLinesAtTheLengthLimit) {
  XJSON::Array narrow;
  for (int i = 0; i < 39; ++i) narrow.Add(new XJSON::Number(7));
  EXPECT_EQ(Written(narrow).find(L'\n'), std::wstring::npos);  // 39 x 5 = 195

  XJSON::Array wide;
  for (int i = 0; i < 40; ++i) wide.Add(new XJSON::Number(7));
  const std::wstring text = Written(wide);  // 40 x 5 = 200
  EXPECT_EQ(text.substr(0, 13), L"[\n    7,\n    ");
  EXPECT_EQ(text.substr(text.size() - 3), L"7\n]");

  XJSON::Array holdingObject;
  holdingObject.AddObject();
  EXPECT_EQ(Written(holdingObject), L"[\n    {\n    }\n]");

  // Nested several-line arrays indent each level by four more spaces.
  XJSON::Object root;
  XJSON::Array* list = root.AddArray(L"l");
  list->AddObject()->Set(L"k", new XJSON::String(L"v"));
  list->Add(new XJSON::Number(1));
  EXPECT_EQ(Written(root),
            L"{\n"
            L"    \"l\":[\n"
            L"        {\n"
            L"            \"k\":\"v\"\n"
            L"        },\n"
            L"        1\n"
            L"    ]\n"
            L"}");
}

TEST(XJSONWrite, WriteThenParseGivesTheSameText) {
  const wchar_t* text =
      L"{\"n\":[1, 2.5, -3], \"s\":\"q\\\"uote\", \"deep\":{\"e\":{}, \"l\":[[], [{}], \"x\"]}, \"t\":true, "
      L"\"z\":null}";
  auto first = ParseText(text);
  ASSERT_TRUE(first);
  const std::wstring written = Written(*first);
  auto second = ParseText(written.c_str());
  ASSERT_TRUE(second);
  EXPECT_EQ(Written(*second), written);
}

TEST(XJSONParse, LargeNumbersReadBackToTheValueWritten) {
  // From 2^53 on the writer prints every digit of the value; read back digit by digit in
  // a double, such a text came back as a neighbouring value and was written differently.
  // Non-integral values from 2^50 / 10^7 on had the same fault in their last decimal.
  const double cases[] = {
      9007199254740992.0,                            // 2^53
      9007199254740994.0,                            // 2^53 + 2
      -1152921504606846976.0 - 256.0 * 3,            // -(2^60 + 768)
      9223372036854774784.0,                         // the largest double below 2^63
      9223372036854775808.0,                         // 2^63, beyond the integer writer
      7e77,
      -1.2345678901234567e150,
      std::numeric_limits<double>::max(),
      346274289.80298597,
      -421633133.35533017,
      900719925.25,
      123456789012.5,
  };
  for (const double value : cases) {
    const std::wstring text = NumberText(value);
    auto parsed = ParseText(text.c_str());
    ASSERT_TRUE(parsed) << value;
    ASSERT_EQ(parsed->TypeOf(), XJSON::typeNumber) << value;
    EXPECT_EQ(Written(*parsed), text) << value;
    // Integral values come back exactly; the others to the writer's seven decimals, as
    // near as a double of their size gets to those.
    if (std::floor(value) == value)
      EXPECT_EQ(parsed->AsNumber()->Value, value) << value;
    else
      EXPECT_NEAR(parsed->AsNumber()->Value, value, 1.2e-7) << value;
  }

  // The input the fault was found with: "7e77" and bytes behind it that end the value.
  const char input[] = {'7', 'e', '7', '7', '+', ' ', '\x7f', '\xdb'};
  const XStr decoded = XStr::FromUTF8N(input, sizeof input);
  auto document = ParseText(decoded.p);
  ASSERT_TRUE(document);
  const std::wstring written = Written(*document);
  auto again = ParseText(written.c_str());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->AsNumber()->Value, document->AsNumber()->Value);
  EXPECT_EQ(Written(*again), written);
}

TEST(XJSONParse, OnlyPlainNumbersAreReadExactly) {
  // Runs in the plain JSON form read with one correct rounding; the tolerant forms keep
  // their own reading.
  struct Case {
    const wchar_t* text;
    double value;
  };
  const Case cases[] = {
      {L"9007199254740993", 9007199254740992.0},  // halfway: rounds to the even neighbour
      {L"18014398509481985", 18014398509481984.0},
      {L"-1E+20", -1e20},
      {L"1337E+10", 1.337e13},
      {L"+5", 5},
      {L"0.1", 0.1},
      {L"1.2.3", 1.3},   // the fraction is the last run of digits
      {L"+-2", -2},
      {L"1e0.5", std::pow(10.0, 0.5)},  // a fractional exponent is honoured
      {L"1e400", std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    auto parsed = ParseText(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->AsNumber()->Value, c.value) << ::testing::PrintToString(std::wstring(c.text));
  }
}

TEST(XJSONParse, SurrogateEscapesGiveWholeCharacters) {
  // A pair of escapes is one character; a lone half is no character. Kept as halves, such
  // text has no UTF-8 form: the settings file written from it read back as something else.
  struct Case {
    const wchar_t* text;
    const wchar_t* value;
  };
  const Case cases[] = {
      {L"\"\\ud83c\\udfb5\"", L"\U0001F3B5"},
      {L"\"\\uD83C\\UDFB5!\"", L"\U0001F3B5!"},
      {L"\"\\ud83c\"", L"\uFFFD"},
      {L"\"\\ud83cx\"", L"\uFFFDx"},
      {L"\"\\ud83c\\u0041\"", L"\uFFFDA"},
      {L"\"\\udfb5\\ud83c\"", L"\uFFFD\uFFFD"},
      {L"\"\\u00e9\"", L"\u00E9"},
  };
  for (const Case& c : cases) {
    auto value = ParseText(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(std::wstring(value->AsString()->Value.p), c.value) << ::testing::PrintToString(std::wstring(c.text));
  }

  // Written to a file, the text is plain UTF-8.
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::string path = folder.File("surrogates.json");
  auto value = ParseText(L"\"\\ud83c\\udfb5\\ud83c\"");
  ASSERT_TRUE(value);
  ASSERT_TRUE(XJSON::WriteFile(XStr::FromUTF8(path.c_str()).p, value.get()));
  EXPECT_EQ(ReadBytes(path), "\"\xF0\x9F\x8E\xB5\xEF\xBF\xBD\"");
}

TEST(XJSONModel, ConversionsGiveSharedValuesForOtherTypes) {
  XJSON::Number number(2.5);
  EXPECT_EQ(number.AsObject(), XJSON::SharedObject());
  EXPECT_EQ(number.AsArray(), XJSON::SharedArray());
  EXPECT_EQ(number.AsString(), XJSON::SharedString());
  EXPECT_EQ(number.AsBoolean(), XJSON::SharedBoolean());
  EXPECT_EQ(number.AsNumber(), &number);
  EXPECT_EQ(XJSON::SharedNull()->AsNumber()->Value, 0);

  // A caller that skipped its type check cannot change what every other lookup returns.
  XJSON::Object* shared = number.AsObject();
  shared->Set(L"x", new XJSON::Number(1));
  shared->AddObject(L"y");
  number.AsArray()->Add(new XJSON::Number(1));
  EXPECT_EQ(XJSON::SharedObject()->Count(), 0);
  EXPECT_EQ(XJSON::SharedArray()->Count(), 0);
}

TEST(XJSONModel, RoundedAndTruncatedValues) {
  struct Case {
    double value;
    int64_t rounded;
    int64_t truncated;
  };
  const Case cases[] = {
      {2.5, 3, 2}, {-2.5, -2, -2}, {-2.6, -3, -2}, {1e300, INT64_MAX, INT64_MAX}, {-1e300, INT64_MIN, INT64_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XJSON::Number(c.value).RoundedValue(), c.rounded) << c.value;
    EXPECT_EQ(XJSON::Number(c.value).TruncatedValue(), c.truncated) << c.value;
  }
  EXPECT_EQ(XJSON::Number(std::nan("")).RoundedValue(), 0);
}

TEST(XJSONModel, ObjectEditing) {
  XJSON::Object object;
  object.Set(L"Name", new XJSON::Number(1));
  object.Set(L"name", new XJSON::Number(2));  // case-sensitive: a second member
  ASSERT_EQ(object.Count(), 2);
  object.Seti(L"NAME", new XJSON::Number(3));  // replaces the first, keeps its name
  EXPECT_STREQ(object.NameAt(0), L"Name");
  EXPECT_EQ(object.ItemAt(0)->AsNumber()->Value, 3);
  EXPECT_EQ(object.ItemAt(1)->AsNumber()->Value, 2);

  EXPECT_TRUE(object.SetAt(1, new XJSON::String(L"s")));
  EXPECT_FALSE(object.SetAt(5, new XJSON::String(L"dropped")));  // destroyed, not leaked
  EXPECT_EQ(object.ItemAt(1)->TypeOf(), XJSON::typeString);

  object.Add(L"name", nullptr);  // null stands for a Null
  EXPECT_EQ(object.ItemAt(2)->TypeOf(), XJSON::typeNull);
  object.Remove(L"name");
  ASSERT_EQ(object.Count(), 1);
  EXPECT_STREQ(object.NameAt(0), L"Name");
  object.Removei(L"nAmE");
  EXPECT_EQ(object.Count(), 0);
}

TEST(XJSONModel, CloneIsDeep) {
  auto original = ParseText(L"{\"a\":{\"b\":[1, {\"c\":\"d\"}]}}");
  ASSERT_TRUE(original);
  std::unique_ptr<AnyType> copy(original->Clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(Written(*copy), Written(*original));
  copy->AsObject()->Find(L"a")->AsObject()->Set(L"b", new XJSON::Number(0));
  EXPECT_EQ(original->AsObject()->Find(L"a")->AsObject()->Find(L"b")->TypeOf(), XJSON::typeArray);
}

TEST(XJSONFile, WriteAndReadBack) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::string path = folder.File("doc.json");
  const XStr widePath = XStr::FromUTF8(path.c_str());

  XJSON::Object root;
  root.Set(L"caf\u00e9", new XJSON::String(L"\u00fc"));
  ASSERT_TRUE(XJSON::WriteFile(widePath.p, &root));
  // UTF-8, no byte-order mark, no final line end.
  EXPECT_EQ(ReadBytes(path), "{\n    \"caf\xC3\xA9\":\"\xC3\xBC\"\n}");

  std::unique_ptr<AnyType> back(XJSON::ReadFile(widePath.p, 1000));
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->AsObject()->Find(L"CAF\u00e9")->AsString()->Value.p, L"\u00fc");

  // Larger than allowed, missing, or no value at all: null.
  EXPECT_EQ(XJSON::ReadFile(widePath.p, 5), nullptr);
  EXPECT_EQ(XJSON::ReadFile((widePath + L".missing").p, 1000), nullptr);
  EXPECT_FALSE(XJSON::WriteFile(widePath.p, nullptr));
  EXPECT_FALSE(XJSON::WriteFileAtomically(widePath.p, nullptr));

  // The atomic form writes the same text and leaves no temporary file.
  XJSON::Array list;
  list.Add(new XJSON::Number(1));
  ASSERT_TRUE(XJSON::WriteFileAtomically(widePath.p, &list));
  EXPECT_EQ(ReadBytes(path), "[1]");
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(XJSONFile, ReadFromFileStartsAtTheBeginning) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const XStr path = XStr::FromUTF8(folder.File("doc.json").c_str());
  XFile file;
  ASSERT_TRUE(file.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways));
  XJSON::Boolean value(true);
  ASSERT_TRUE(XJSON::WriteToFile(file, &value));
  std::unique_ptr<AnyType> back(XJSON::ReadFromFile(file, 100));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->AsBoolean()->Value);
  EXPECT_FALSE(XJSON::WriteToFile(file, nullptr));
}

TEST(XJSONFile, DamagedFilesGiveNull) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::string cases[] = {
      std::string("\xEF\xBB\xBF{}"),                 // byte-order mark
      std::string("{\"a\":[1, 2"),                    // cut off
      std::string("{\"a\":\xFF\xFE}"),                // not UTF-8
      std::string("\0\0\0\0", 4),                     // zeros
      std::string(100000, '['),                       // hostile nesting
  };
  int n = 0;
  for (const std::string& bytes : cases) {
    const std::string path = folder.File("bad" + std::to_string(n++));
    std::ofstream(path, std::ios::binary) << bytes;
    const XStr widePath = XStr::FromUTF8(path.c_str());
    EXPECT_EQ(XJSON::ReadFile(widePath.p, 1 << 20), nullptr) << n;
  }
}

}  // namespace
