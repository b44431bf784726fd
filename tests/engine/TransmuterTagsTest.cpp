// The output's tags: what the encoder is handed and what is written into the file.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/TransmuterHarness.h"
#include "foundation/text/KVUtil.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "tags/NTag.h"

namespace {

using tone::Ctl;

// Builds the serialized form in which the tests hand tags and properties to the control. The
// explicit length matters: a string made from the pointer alone would stop at the first zero byte
// in the data.
std::string Blob(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> items) {
  NTag tags;
  for (const auto& item : items)
    tags.AddTag(item.first, item.second);
  XMemBuffer blob;
  tags.ToRawData(blob);
  return std::string(reinterpret_cast<const char*>(blob.data), blob.size);
}

// The inverse of Blob, used to look up single tags in what the encoder received. Callers pass a
// freshly made NTag.
void Parse(const std::string& blob, NTag& tags) {
  tags.FromRawData(blob.data(), static_cast<int64_t>(blob.size()));
}

// Ctl() is the channel between a test and the engine: the test sets source tags and failure
// switches there before a run, and reads back what the encoder and the tag writer got. It keeps
// its contents between runs, so a test that converts repeatedly assigns a new tone::Control first.
class TransmuterTagsTest : public ::testing::Test, public TransmuterFixture {
protected:
  void SetUp() override {
    MakeInput("in.tone", 441);
    MakeInput("in.flac", 441);
  }
  // Converts and returns the tags the encoder was handed.
  void Convert(NTag& handed, const std::string& input, std::initializer_list<std::string> more = {},
               const std::string& encoder = "Tone Writer") {
    // Extra arguments follow the three fixed ones.
    std::vector<std::string> args = {"-infile=" + File(input), "-outfile=" + File("out.tone"),
                                     "-convert_to=" + encoder};
    args.insert(args.end(), more.begin(), more.end());
    const TransmuterRun run = RunEngine(args);
    // ASSERT_EQ needs a void function, which is why the tags come back through a reference. On
    // failure it leaves only this helper: the test itself goes on, with handed unfilled.
    ASSERT_EQ(run.Result, 0) << run.Errors;
    Parse(Ctl().EncoderTags, handed);
  }
};

// The option's lower-case "title" replaces the source's "Title". Only the first "=" after the tag
// name separates, so "Genre=a={qt}b{qt}" yields a="b" with {qt} turned into quotes. ITUNSMPB and
// the option without a name fall away, leaving Title, Album and Genre: three.
TEST_F(TransmuterTagsTest, TagOptionsWinOverSourceTagsAndTheFileGetsTheSameSet) {
  Ctl().SourceTags = Blob({{L"Title", L"From source"}, {L"Album", L"Kept"}, {L"ITUNSMPB", L"gapless"}});
  NTag handed;
  Convert(handed, "in.tone", {"-tag=title=From option", "-tag=Genre=a={qt}b{qt}", "-tag==nameless"});
  EXPECT_EQ(handed.GetTag(L"Title"), L"From option");
  EXPECT_EQ(handed.GetTag(L"Album"), L"Kept");
  EXPECT_EQ(handed.GetTag(L"Genre"), L"a=\"b\"");
  EXPECT_EQ(handed.FindTag(L"ITUNSMPB"), nullptr);
  EXPECT_EQ(handed.Count(), 3);
  // Compares the raw serialized data, not just the values looked up above.
  EXPECT_EQ(Ctl().WrittenTags, Ctl().EncoderTags);
}

TEST_F(TransmuterTagsTest, TheSourceHistoryGrowsByOneStepPerConversion) {
  struct Case {
    const char* Input;
    const wchar_t* Source;
    const wchar_t* Quality;
    const wchar_t* Expected;
  };
  // A step is added only when the quality is present and differs from the source text: CD with
  // Lossless gains " >> Lossless" and the input's extension in brackets. Equal texts, or an empty
  // quality, leave the history alone.
  const Case cases[] = {
      {"in.flac", L"CD", L"Lossless", L"CD >> Lossless [flac]"},
      {"in.flac", L"Lossless", L"Lossless", L"Lossless"},
      {"in.tone", L"Vinyl", L"", L"Vinyl"},
  };
  for (const Case& c : cases) {
    Ctl() = tone::Control{};
    // The second entry differs from the first only in case; its value must not win.
    Ctl().SourceTags = Blob({{L"Source", c.Source}, {L"source", L"second"}});
    Ctl().SourceProperties = Blob({{L"Audio Quality", c.Quality}});
    NTag handed;
    Convert(handed, c.Input);
    // Wrapping one side in XStr compares the text; two bare pointers would compare addresses. Only
    // when a step is added must the duplicate be gone too, hence the count of 1.
    if (c.Quality[0] != 0 && XStr(c.Source) != c.Quality) {
      EXPECT_EQ(handed.GetTag(L"Source"), c.Expected);
      EXPECT_EQ(handed.Count(), 1);
    } else {
      EXPECT_EQ(handed.GetTag(L"Source"), c.Expected);
    }
  }
}

TEST_F(TransmuterTagsTest, EncoderTagsAreRewrittenOnlyWhereTheyExist) {
  Ctl().SourceTags = Blob({{L"Encoded By", L"Someone"},
                           {L"Encoder", L"lame"},
                           {L"Encoder Settings", L"-V2"},
                           {L"Encoding Tool", L"x"}});
  NTag handed;
  // Encoder Settings comes from -cli_cmd with {qt} expanded; -b=1 does not show up in it.
  Convert(handed, "in.tone", {"-cli_cmd=tool {qt}-q 5{qt}", "-b=1"});
  EXPECT_EQ(handed.GetTag(L"Encoded By"), L"Orbisync for Linux, 0.1.0");
  EXPECT_EQ(handed.GetTag(L"Encoder"), L"Tone Writer");
  EXPECT_EQ(handed.GetTag(L"Encoder Settings"), L"tool \"-q 5\"");
  EXPECT_EQ(handed.FindTag(L"Encoding Tool"), nullptr);

  // Nothing is added to a file that had none of them.
  Ctl() = tone::Control{};
  NTag plain;
  Convert(plain, "in.tone", {"-tag=title=x"});
  EXPECT_EQ(plain.Count(), 1);
}

TEST_F(TransmuterTagsTest, ReplayGainTagsStayOnlyWhenSomeoneAsks) {
  const std::string source = Blob({{L"replaygain_track_gain", L"-3 dB"}, {L"iTunNORM", L"x"}, {L"Title", L"t"}});
  NTag dropped;
  Ctl().SourceTags = source;
  Convert(dropped, "in.tone");
  // Of three source tags only Title is left; the gain tag and iTunNORM are both removed.
  EXPECT_EQ(dropped.Count(), 1);

  Ctl() = tone::Control{};
  Ctl().SourceTags = source;
  NTag keptByEffect;
  Convert(keptByEffect, "in.tone", {"-dspeffect1=Keep ReplayGain="});
  EXPECT_EQ(keptByEffect.GetTag(L"replaygain_track_gain"), L"-3 dB");

  Ctl() = tone::Control{};
  Ctl().SourceTags = source;
  // Here the request comes from the encoder instead of an effect, and all three tags survive.
  Ctl().EncoderWantsReplayGain = true;
  NTag keptByEncoder;
  Convert(keptByEncoder, "in.tone");
  EXPECT_EQ(keptByEncoder.Count(), 3);
}

TEST_F(TransmuterTagsTest, UnicodeSpacesAroundValuesAreDropped) {
  // The no-break and ideographic spaces at the ends go, while the thin space between the words
  // becomes a plain one.
  Ctl().SourceTags = Blob({{L"Artist", L"\u00A0 Band\u2009Name \u3000"}});
  NTag handed;
  Convert(handed, "in.tone");
  EXPECT_EQ(handed.GetTag(L"Artist"), L"Band Name");
}

TEST_F(TransmuterTagsTest, SettingsSwitchTheTagRulesOff) {
  const std::string source = Blob({{L"Encoded By", L"Someone"}, {L"Artist", L" Band\u00A0"}, {L"iTunNORM", L"x"}});
  struct Case {
    const wchar_t* Setting;
    const wchar_t* Name;
    const wchar_t* Expected;
  };
  const Case cases[] = {{L"kVCNoUpdateEncoderTags", L"Encoded By", L"Someone"},
                        {L"kVCNoTagDropSpaces", L"Artist", L" Band\u00A0"},
                        {L"kVCNoDropRPGainTags", L"iTunNORM", L"x"}};
  for (const Case& c : cases) {
    Ctl() = tone::Control{};
    Ctl().SourceTags = source;
    XRegistry::SetDWORD(1, c.Setting, KVUtil::RegistryHive(), KVUtil::RegistryKey(nullptr).p);
    NTag handed;
    Convert(handed, "in.tone");
    EXPECT_EQ(handed.GetTag(c.Name), c.Expected);
    // Assigning a new Control does not touch the registry, so the switch must be cleared here or
    // it would still be on for the next case. The check above is an EXPECT, so a mismatch still
    // reaches this line.
    XRegistry::SetDWORD(0, c.Setting, KVUtil::RegistryHive(), KVUtil::RegistryKey(nullptr).p);
  }
  // The first run wrote the product's defaults.
  EXPECT_EQ(XRegistry::GetDWORD(L"InstalledDefault", KVUtil::RegistryHive(), KVUtil::RegistryKey(nullptr).p), 1);
}

TEST_F(TransmuterTagsTest, TagsAreWrittenThroughTheDecoderOfTheLookupPath) {
  struct Case {
    std::string Option;
    bool Written;
  };
  // The ending "ignore" counts in any letter case. An extension like xyz also means no tag write,
  // yet the run still succeeds.
  const Case cases[] = {{"", true}, {"-fntousefortagloaddec=x.IgNoRe", false}, {"-fntousefortagloaddec=x.xyz", false},
                        {"-noidtag", false}};
  for (const Case& c : cases) {
    // Also zeroes TagWrites; otherwise the write of the first case would be counted in the later
    // ones.
    Ctl() = tone::Control{};
    std::vector<std::string> args = {"-infile=" + File("in.tone"), "-outfile=" + File("out.tone"),
                                     "-convert_to=Tone Writer", "-tag=title=x"};
    if (!c.Option.empty())
      args.push_back(c.Option);
    const TransmuterRun run = RunEngine(args);
    EXPECT_EQ(run.Result, 0) << c.Option << run.Errors;
    EXPECT_EQ(Ctl().TagWrites != 0, c.Written) << c.Option;
  }
}

// The effect changes Title after the source tags were read, so both the encoder and the file must
// get the changed set, with Album untouched.
TEST_F(TransmuterTagsTest, TagsAnEffectRewroteAreTheOnesWrittenIntoTheFile) {
  Ctl().SourceTags = Blob({{L"Title", L"From source"}, {L"Album", L"Kept"}});
  NTag handed;
  Convert(handed, "in.tone", {"-dspeffect1=Retag="});
  EXPECT_EQ(handed.GetTag(L"Title"), L"Retagged");
  EXPECT_EQ(handed.GetTag(L"Album"), L"Kept");
  EXPECT_EQ(Ctl().WrittenTags, Ctl().EncoderTags);
}

// The tags are written before the file takes the output's name: a tag writer that keeps
// failing leaves no output without its tags, and no temporary file.
TEST_F(TransmuterTagsTest, ATagWriterThatKeepsFailingFailsTheRunAndLeavesNoUntaggedOutput) {
  Ctl().DecoderFailsTagWrite = true;
  const TransmuterRun run = RunEngine({"-infile=" + File("in.tone"), "-outfile=" + File("out.tone"),
                                 "-convert_to=Tone Writer", "-tag=title=x"});
  EXPECT_EQ(run.Result, 1);
  // Matches the whole error text, so a second message or a repeated line fails the test.
  EXPECT_EQ(run.Errors, "Unable to tag file '" + File("out.tone") + "'\r\n");
  EXPECT_FALSE(std::filesystem::exists(File("out.tone")));
  // The temporary name is the output name plus ".tmp" and the output's extension again.
  EXPECT_FALSE(std::filesystem::exists(File("out.tone.tmp.tone")));
}

}  // namespace
