/*
 * Checks that the built-in decoders can be found by file extension or stream type, and that their
 * two sources of type lists agree. The fixture swaps the built-in modules into the process-wide
 * registry for each test and puts the earlier tables back afterwards. One test walks each
 * decoder's lists twice, through its record and through a created instance, and compares the
 * results; the other runs the lookup itself on sample paths and types.
 */
#include "app/modules/BuiltinModules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "engine/clkVDecoder.h"

namespace {

class BuiltinModulesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Install hands back the tables it replaces; they are kept for TearDown. The null tables must
    // go in before the built-in modules do, or the earlier tables would still be in place at that
    // point.
    previous = ModuleRegistry::Install(STModuleTables{nullptr, nullptr, nullptr});
    InstallBuiltinModules();
  }
  void TearDown() override { ModuleRegistry::Install(previous); }
  STModuleTables previous{};
};

// Every answer of one list, as "Text1|Text2" lines, until the first 0 or null Text1.
std::vector<std::wstring> Walk(const std::function<int(STModuleValue*)>& get) {
  std::vector<std::wstring> answers;
  // The bound ends the walk even if a list never answers 0.
  for (int index = 0; index < ModuleRegistry::MaxListedExtensions; ++index) {
    STModuleValue value{};
    value.Index = index;
    if (get(&value) == 0 || value.Text1 == nullptr)
      break;
    // A null Text2 counts as empty: Text1 "x" alone gives "x|".
    answers.push_back(std::wstring(value.Text1) + L"|" + (value.Text2 ? value.Text2 : L""));
  }
  return answers;
}

// A decoder is picked for a file by its static lists without being created: they must
// say exactly what a created instance says.
TEST_F(BuiltinModulesTest, StaticTypeListsAnswerAsTheInstances) {
  int withStaticLists = 0;
  for (int i = 0; i < ModuleRegistry::DecoderCount(); ++i) {
    const STDecoderModule& record = *ModuleRegistry::DecoderAt(i);
    SCOPED_TRACE(XStr(record.Name).GetUTF8());
    if (!record.ListTypes)
      continue;
    ++withStaticLists;
    clkVDecoder decoder;
    decoder.LoadRecord(record, L".x");
    ASSERT_TRUE(decoder.CreateInstance(STNStdReport::Silent()));
    for (const wchar_t* key : {L"Decodes", L"StreamingDecodes"}) {
      const auto fromInstance = Walk([&](STModuleValue* v) { return decoder.Get(key, v); });
      const auto fromRecord = Walk([&](STModuleValue* v) { return record.ListTypes(key, v); });
      EXPECT_EQ(fromInstance, fromRecord) << XStr(key).GetUTF8();
      // Two empty lists would also compare equal, so the file list must hold something; the
      // streaming list may be empty.
      if (XStr::CompareStatic(key, L"Decodes") == 0)
        EXPECT_FALSE(fromRecord.empty());
    }
    // Other keys and missing arguments are not the lists' business.
    STModuleValue value{};
    EXPECT_EQ(record.ListTypes(L"Decoder Description", &value), 0);
    EXPECT_EQ(record.ListTypes(nullptr, &value), 0);
    EXPECT_EQ(record.ListTypes(L"Decodes", nullptr), 0);
  }
  // The loop skips a record without ListTypes, so this count is what makes one fail the test.
  EXPECT_EQ(withStaticLists, ModuleRegistry::DecoderCount());
}

TEST_F(BuiltinModulesTest, FilesAndStreamsFindTheirDecoders) {
  struct Case {
    const wchar_t* pathOrType;
    bool stream;
    const wchar_t* decoder;
  };
  // A null decoder means that nothing may be found. "/m/a.WAV" matches whatever its case, while
  // ".wav" looked up as a stream type finds nothing, though it is a file extension.
  const Case cases[] = {
      {L"/m/a.WAV", false, L"Wave"},     {L"/m/a.aiff", false, L"AIFF"},  {L"/m/a.fla", false, L"FLAC"},
      {L"/m/a.mp3", false, L"MP3-mpeg123"}, {L"/m/a.w64", false, L"Wave64"}, {L"/m/a.dsf", false, L"DSD-sacd"},
      {L"/m/a.caf", false, L"CAF"},      {L"/m/a.xyz", false, nullptr},   {L"audio/x-flac", true, L"FLAC"},
      {L"audio/wav", true, L"Wave"},     {L".wav", true, nullptr},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, so a failed lookup cannot show the name of the one before.
    clkVDecoder decoder;
    const bool found = clkVDecoder::LoadForFile(c.pathOrType, decoder, STNStdReport::Silent(), c.stream);
    EXPECT_EQ(found, c.decoder != nullptr) << XStr(c.pathOrType).GetUTF8();
    EXPECT_EQ(decoder.IsCreated(), found);
    EXPECT_STREQ(decoder.GetName().p, c.decoder ? c.decoder : L"");
  }
}

}  // namespace
