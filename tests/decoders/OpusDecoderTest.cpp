// The "Opus" module: decoding against opusdec at 48 kHz and at the recorded rate,
// positions, chained files, tags read, and the OpusTags packet rewritten and cut down.

#include <gtest/gtest.h>

#include <cstdio>

#include "app/modules/BuiltinModules.h"
#include "decoders/OggTestSupport.h"
#include "decoders/clDecoder_Opus.h"

using namespace oggtest;
using wvtest::ReadBytes;
using wvtest::Shell;
using wvtest::SplitWav;
using wvtest::WriteBytes;

namespace {

// Open flags for tests that want samples. They also have AudioInfo filled in, which is where the
// rate and length checks read their values.
constexpr uint32_t kDecode = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo;

// Googletest builds a new fixture object for each test, so no scratch folder, settings file or
// serial counter carries over from one test to the next. Tests usually call MakeOpus for an input,
// set codec options, then drain a Module and compare its bytes with opusdec's output or with a
// computed frame count.
class OpusTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The settings are pointed into the
  // scratch folder before the modules are installed, so the options a test changes stay with that
  // test.
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    UseSettings(scratch.File("XRegistry"));
    InstallBuiltinModules();
  }
  std::string F(const std::string& name) const { return scratch.File(name); }
  // Synthesises a stereo 16-bit WAV, 440 Hz in the first channel and 660 Hz in the second, and
  // encodes it. The WAV lies beside the result with ".wav" added to the full name, so "t.opus"
  // comes from "t.opus.wav". sox's -R keeps its random numbers the same from run to run. The path
  // is returned even when a tool failed, because EXPECT only records the failure.
  std::string MakeOpus(const std::string& name, const std::string& seconds = "2.5", int rate = 44100,
                       const std::string& options = "--bitrate 128") {
    EXPECT_TRUE(Shell("sox -R -n -r " + std::to_string(rate) + " -c 2 -b 16 " + F(name + ".wav") + " synth " + seconds +
                      " sine 440 sine 660 gain -3"));
    // The serial is raised before each use, so two files made in one test never share one. The
    // chained-file test needs this, since the links of a chained Ogg file must have different
    // serial numbers.
    EXPECT_TRUE(Shell("opusenc --quiet --serial " + std::to_string(++serial) + " " + options + " " + F(name + ".wav") +
                      " " + F(name)));
    return F(name);
  }
  // Opens, drains and closes, returning the raw output bytes. Pass a module in reuse to look at
  // its Request afterwards; otherwise a temporary one does the work. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  Bytes Decode(const std::string& path, Module* reuse = nullptr) {
    Module own(kDecoderModule_Opus, scratch.Path());
    Module& module = reuse != nullptr ? *reuse : own;
    EXPECT_EQ(module.Open(path, kDecode), 1) << module.Errors();
    Bytes pcm;
    EXPECT_TRUE(module.DecodeAll(pcm)) << module.Errors();
    EXPECT_EQ(module.Close(), 1);
    return pcm;
  }

  ScratchFolder scratch;
  int serial = 200;
};

TEST_F(OpusTest, FloatAt48kMatchesOpusdec) {
  const std::string opus = MakeOpus("t.opus");
  Codec(L"OpusDecodeTo", 1);
  Codec(L"OpusDecode48K", 1);
  const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), opus, F("o.wav"));
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  ASSERT_TRUE(Shell("opusdec --quiet --float --rate 48000 " + opus + " " + F("ref.wav")));
  const Bytes reference = SplitWav(F("ref.wav")).Data;
  // 2.5 s at 48000 Hz is 120000 frames, each of two 4-byte floats. Checking the reference size
  // first means that two empty results cannot pass as a match.
  ASSERT_EQ(reference.size(), 120000u * 8);
  EXPECT_TRUE(SplitWav(F("o.wav")).Data == reference);
}

TEST_F(OpusTest, FloatOutputAskedOfTheConversionIsOpusfilesFloat) {
  // No setting: the WAV encoder's "-bits=float" asks the decoder for its highest
  // quality, and the samples are opusfile's own floats.
  const std::string opus = MakeOpus("t.opus", "2.5", 48000);
  const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), opus, F("o.wav"), {"-bits=float"});
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  ASSERT_TRUE(Shell("opusdec --quiet --float --rate 48000 " + opus + " " + F("ref.wav")));
  const Bytes reference = SplitWav(F("ref.wav")).Data;
  ASSERT_EQ(reference.size(), 120000u * 8);
  const wvtest::WavParts out = SplitWav(F("o.wav"));
  // The first two bytes of the fmt chunk are the little-endian format tag; 3 is IEEE float, where
  // integer PCM would be 1.
  EXPECT_EQ(out.Fmt[0] | out.Fmt[1] << 8, 3);
  EXPECT_TRUE(out.Data == reference);
}

TEST_F(OpusTest, ACutFileDecodesWhatIsThereAndSaysSo) {
  // At the stream's own rate and resampled to the recorded one (where the resampler's
  // last samples come with the final block). An Ogg stream states no length, and the page
  // the cut tears off tells only how long that page was: the warning names no missing
  // time (the cut below takes half of a four-second file, far more than its torn page).
  for (const int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    const std::string opus = MakeOpus("t" + std::to_string(rate) + ".opus", "4", rate);
    const Bytes whole = ReadBytes(opus);
    // Cutting at half the byte count almost surely lands inside a page, so the file ends with a
    // torn page and has no end-of-stream page.
    WriteBytes(F("cut.opus"), Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    Module module(kDecoderModule_Opus, scratch.Path(), "cut" + std::to_string(rate));
    ASSERT_EQ(module.Open(F("cut.opus"), kDecode), 1) << module.Errors();
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm));
    // The default output is 16-bit stereo, hence 4 bytes a frame.
    const size_t frames = pcm.size() / 4;
    // Pages of up to a second each: what is left of half the file.
    EXPECT_GT(frames, static_cast<size_t>(rate) / 2);
    // The bounds are half a second and three seconds around the nominal two. At 48000 Hz that is
    // 24000 to 144000 frames.
    EXPECT_LT(frames, static_cast<size_t>(rate) * 3);
    // Comparing the result of find with 0 requires the warning to be the very first text in Infos,
    // not merely present.
    EXPECT_EQ(module.Infos().find("Warning: The audio ends without the last page of its stream; the file is cut short."),
              0u)
        << module.Infos();
    EXPECT_EQ(module.Infos().find(" ms"), std::string::npos) << module.Infos();
    module.Close();
    // The uncut file is the control: it must produce no message at all, which shows that the
    // warning comes from the cut.
    Module wholeModule(kDecoderModule_Opus, scratch.Path(), "whole" + std::to_string(rate));
    ASSERT_EQ(wholeModule.Open(opus, kDecode), 1);
    ASSERT_TRUE(wholeModule.DecodeAll(pcm));
    EXPECT_EQ(wholeModule.Infos(), "");
  }
}

TEST_F(OpusTest, TheRecordedRateGivesTheSourceLength) {
  const std::string opus = MakeOpus("t.opus", "2.5", 44100);
  Module module(kDecoderModule_Opus, scratch.Path());
  // The module is passed in so that its Request can still be read after Decode has closed it.
  const Bytes pcm = Decode(opus, &module);
  const uint32_t rate = module.Request.AudioInfo.WFXEx.Format.nSamplesPerSec;
  const int64_t length = module.Request.AudioInfo.Lengthmsec;
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(length, 2500);
  // 2.5 s at 44100 Hz is 110250 frames of 4 bytes. The codec itself works at 48000 Hz, so this
  // count holds only if the resampler gives out its tail and adds no padding.
  EXPECT_EQ(pcm.size(), 110250u * 4);
  // A tone survives the rate change at its frequency.
  EXPECT_EQ(StrongestTone(Channel(pcm, 2, 1, false), {440, 660}, 44100), 1);

  // At 48000 Hz the same file gives the codec's frames.
  Codec(L"OpusDecode48K", 1);
  EXPECT_EQ(Decode(opus).size(), 120000u * 4);

  // A file recorded at 48000 Hz is never resampled: the floats are opusdec's.
  Codec(L"OpusDecode48K", 0);
  // With the 48 kHz option off again, an exact match with opusdec can only come from the recorded
  // rate already being the codec's rate.
  Codec(L"OpusDecodeTo", 1);
  const std::string native = MakeOpus("n.opus", "1", 48000);
  ASSERT_TRUE(Shell("opusdec --quiet --float " + native + " " + F("n.wav")));
  EXPECT_TRUE(Decode(native) == SplitWav(F("n.wav")).Data);
}

TEST_F(OpusTest, AHeaderWithoutARateDecodesAt48k) {
  const std::string opus = MakeOpus("t.opus", "1", 44100);
  Bytes file = ReadBytes(opus);
  const std::vector<Page> pages = Pages(file);
  ASSERT_FALSE(pages.empty());
  // OpusHead: the input rate sits 12 bytes into the packet, after a 28-byte page header.
  ASSERT_EQ(std::memcmp(file.data() + 28, "OpusHead", 8), 0);
  // Offset 12 follows the 8-byte magic, the version, the channel count and the 2-byte pre-skip. A
  // rate of zero means unspecified in an Opus header.
  std::memset(file.data() + 28 + 12, 0, 4);
  // The page checksum covers the packet just edited, so it has to be recomputed for the page to be
  // accepted.
  FixChecksum(file, pages[0].Offset, pages[0].Size);
  WriteBytes(opus, file);
  Module module(kDecoderModule_Opus, scratch.Path());
  ASSERT_EQ(module.Open(opus, kDecode), 1);
  const uint32_t rate = module.Request.AudioInfo.WFXEx.Format.nSamplesPerSec;
  EXPECT_EQ(rate, 48000u);
  Bytes pcm;
  std::vector<STAudioBlock> blocks;
  ASSERT_TRUE(module.DecodeAll(pcm, &blocks));
  // One second now gives 48000 frames rather than the 44100 of the source recording.
  EXPECT_EQ(pcm.size(), 48000u * 4);
  const int64_t lastPosition = blocks.back().Position;
  EXPECT_GT(lastPosition, 900);
  // Seeks back after the stream has been drained. The argument counts frames and Position is in
  // milliseconds: 24000 / 48000 is 500 ms.
  ASSERT_EQ(module.SetPosition(24000), 1);
  STAudioBlock block{};
  ASSERT_EQ(module.Block(block), 1);
  const int64_t position = block.Position;
  EXPECT_EQ(position, 500);
}

TEST_F(OpusTest, SetPositionSeeksInOutputFrames) {
  const std::string opus = MakeOpus("t.opus", "3", 44100);
  Module module(kDecoderModule_Opus, scratch.Path());
  ASSERT_EQ(module.Open(opus, kDecode), 1);
  // The target is counted at the 44100 Hz output rate, not the codec's 48000, so this is exactly
  // one second in.
  ASSERT_EQ(module.SetPosition(44100), 1);
  Bytes pcm;
  std::vector<STAudioBlock> blocks;
  ASSERT_TRUE(module.DecodeAll(pcm, &blocks));
  const int64_t firstPosition = blocks.front().Position;
  EXPECT_EQ(firstPosition, 1000);
  // Two of the three seconds remain, 88200 frames. The 64 frames of tolerance leave room for the
  // resampler starting in mid-stream.
  EXPECT_NEAR(static_cast<double>(pcm.size()) / 4, 88200, 64);
}

TEST_F(OpusTest, AChainedFileStopsAfterItsFirstLink) {
  const std::string a = MakeOpus("a.opus", "1", 48000);
  const std::string b = MakeOpus("b.opus", "1", 48000);
  Concatenate(F("c.opus"), {a, b});
  Module module(kDecoderModule_Opus, scratch.Path());
  ASSERT_EQ(module.Open(F("c.opus"), kDecode), 1);
  Bytes pcm;
  std::vector<STAudioBlock> blocks;
  ASSERT_TRUE(module.DecodeAll(pcm, &blocks));
  // Only the first link's second of audio comes out; decoding both would give 96000 frames.
  EXPECT_EQ(pcm.size(), 48000u * 4);
  const uint32_t last = blocks.back().LastBlock;
  const uint32_t lastLength = blocks.back().DataLen;
  // The end is announced by a block of its own that has LastBlock set and carries no data.
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(lastLength, 0u);
}

TEST_F(OpusTest, ReadsTagsAndProperties) {
  const std::string opus = MakeOpus("t.opus", "1", 48000,
                                    "--artist A --comment ARTIST=B --comment TRACKNUMBER=3 --comment TRACKTOTAL=12");
  Module module(kDecoderModule_Opus, scratch.Path());
  ASSERT_EQ(module.Open(opus, STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps), 1);
  // Repeated fields are joined with a carriage return in file order, and the number and total
  // fields are merged into one "3/12" value.
  EXPECT_EQ(Utf8(module.Tags().GetTag(L"artist")), "A\rB");
  EXPECT_EQ(Utf8(module.Tags().GetTag(L"Track")), "3/12");
  NTag properties = module.Properties();
  EXPECT_EQ(Utf8(properties.GetTag(L"Sample Count")), "48,000");
  EXPECT_NE(Utf8(properties.GetTag(L"Encoder")).find("libopus"), std::string::npos);
  EXPECT_EQ(Utf8(properties.GetTag(L"Channel Mapping")), "Left, Right");

  const std::string surround = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/opus/tron.6ch.tinypkts.opus";
  ASSERT_EQ(module.Open(surround, STDecoderOpen::FillAudioProps), 1);
  // The expected names are in WAVE order. The Opus stream stores 5.1 as left, centre, right, back
  // left, back right, LFE, so the decoder has to reorder.
  EXPECT_EQ(Utf8(module.Properties().GetTag(L"Channel Mapping")),
            "Left, Right, Center, Sub-woofer, Back Left, Back Right");
}

TEST_F(OpusTest, DecodesTheSharedFixturesAsOpusdec) {
  Codec(L"OpusDecode48K", 1);
  const std::string folder = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/opus/";
  for (const char* name : {"full_test.opus", "test-2-stereo.opus", "tron.6ch.tinypkts.opus",
                           "correctness_gain_silent_output.opus"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Shell(std::string("opusdec --quiet --float --rate 48000 ") + folder + name + " " + F("ref.wav")));
    const Bytes reference = SplitWav(F("ref.wav")).Data;
    Codec(L"OpusDecodeTo", 1);
    const Bytes ours = Decode(folder + name);
    Codec(L"OpusDecodeTo", 0);
    // Sizes are asserted first, so a length mismatch is reported apart from a difference in sample
    // values.
    ASSERT_EQ(ours.size(), reference.size());
    // opusdec writes 5.1 in WAVE order as well; the values are the same floats.
    EXPECT_TRUE(ours == reference);
  }
}

// --- the OpusTags packet rewritten ---

TEST_F(OpusTest, WritesTagsThatOpusinfoReadsWithAudioPagesKept) {
  const std::string opus = MakeOpus("t.opus", "2", 48000, "--comment TITLE=Kept --comment ARTIST=Old");
  const Bytes before = ReadBytes(opus);
  const std::vector<Page> oldPages = Pages(before);
  ASSERT_TRUE(Shell("convert -size 400x400 plasma:fractal " + F("cover.png")));
  NTag tags;
  // The carriage return must become two Artist fields, and "5/9" below must be split into a number
  // and a total. TITLE is not in this tag set, so it must survive, while the old ARTIST is
  // replaced although its case differs.
  tags.AddTag(L"Artist", L"X\rY");
  tags.AddTag(L"Track", L"5/9");
  const Bytes cover = ReadBytes(F("cover.png"));
  // An Ogg page body holds at most 65025 bytes, so a picture this large forces the comment packet
  // across several pages.
  ASSERT_GT(cover.size(), 70000u);
  tags.AddTagData(L"_albumart_1_Front Cover", cover.data(), cover.size());
  Module module(kDecoderModule_Opus, scratch.Path());
  ASSERT_EQ(module.WriteTags(opus, tags), 1);
  const std::string info = Capture("opusinfo " + opus);
  for (const char* line : {"TITLE=Kept", "Artist=X", "Artist=Y", "TRACKNUMBER=5", "TRACKTOTAL=9", "METADATA_BLOCK_PICTURE="})
    EXPECT_NE(info.find(line), std::string::npos) << line;
  EXPECT_EQ(info.find("ARTIST=Old"), std::string::npos);
  // The picture record's width, height, depth and colours are those opusinfo checks.
  EXPECT_EQ(info.find("MUST"), std::string::npos) << info;

  // The comment header grew by pages: every audio page follows with its sequence number
  // moved up by as many, its checksum valid and its body unchanged.
  const Bytes after = ReadBytes(opus);
  const std::vector<Page> newPages = Pages(after);
  ASSERT_GT(newPages.size(), oldPages.size());
  const size_t grown = newPages.size() - oldPages.size();
  // Starts at 2 because the first two old pages hold the OpusHead and OpusTags packets. If the
  // header grew by two pages, old page 2 is compared with new page 4.
  for (size_t i = 2; i < oldPages.size(); ++i) {
    const Page& o = oldPages[i];
    const Page& n = newPages[i + grown];
    EXPECT_EQ(n.Sequence, o.Sequence + grown);
    EXPECT_TRUE(n.ChecksumOk);
    // Skips the 27 fixed header bytes, where the sequence number and checksum legitimately change,
    // and compares the segment table and body.
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(o.Offset + 27), before.begin() + static_cast<long>(o.Offset + o.Size),
                           after.begin() + static_cast<long>(n.Offset + 27)));
  }
  ASSERT_EQ(module.Open(opus, STDecoderOpen::ReadIDTags), 1);
  XStr type, description;
  NTag read = module.Tags();
  const STInternalTag* art = read.GetAlbumArt(1, type, description);
  ASSERT_NE(art, nullptr);
  EXPECT_TRUE(Bytes(art->Data.data, art->Data.data + art->Data.size) == cover);
}

TEST_F(OpusTest, DeleteATagKeepsTheVendorAndRemovesNamedFields) {
  const std::string opus = MakeOpus("t.opus", "1", 48000, "--comment TITLE=T --comment TRACKNUMBER=4");
  Module module(kDecoderModule_Opus, scratch.Path());
  // The names form a list ended by an empty string. The written \0 plus the literal's own
  // terminator give the two nulls that close it.
  ASSERT_EQ(module.DeleteATag(opus, L"Track\0"), 1);
  std::string info = Capture("opusinfo " + opus);
  EXPECT_NE(info.find("TITLE=T"), std::string::npos);
  EXPECT_EQ(info.find("TRACKNUMBER"), std::string::npos);
  // A null list removes every field. The vendor string is not a field, so the Encoder property
  // checked below must still name libopus.
  ASSERT_EQ(module.DeleteATag(opus, nullptr), 1);
  ASSERT_EQ(module.Open(opus, STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps), 1);
  EXPECT_EQ(module.Tags().Count(), 0);
  EXPECT_NE(Utf8(module.Properties().GetTag(L"Encoder")).find("libopus"), std::string::npos);
  module.Close();
  EXPECT_EQ(Decode(opus).size(), 48000u * 4);
}

TEST_F(OpusTest, ACutSourceIsLeftAsItWas) {
  const std::string opus = MakeOpus("t.opus", "1", 48000);
  const Bytes whole = ReadBytes(opus);
  // Dropping 50 bytes tears the last page. Both edits must then return 0 and leave the file byte
  // for byte as it was.
  const Bytes cut(whole.begin(), whole.end() - 50);
  WriteBytes(opus, cut);
  NTag tags;
  tags.AddTag(L"Title", L"New");
  Module module(kDecoderModule_Opus, scratch.Path());
  EXPECT_EQ(module.WriteTags(opus, tags), 0);
  EXPECT_EQ(module.DeleteATag(opus, nullptr), 0);
  EXPECT_TRUE(ReadBytes(opus) == cut);
  Bytes garbage(whole);
  // Starts from the whole file, so the only defect is 40 stray bytes between two pages. This too
  // must be refused without touching the file.
  garbage.insert(garbage.begin() + static_cast<long>(Pages(whole)[3].Offset), 40, 0x55);
  WriteBytes(opus, garbage);
  EXPECT_EQ(module.WriteTags(opus, tags), 0);
  EXPECT_TRUE(ReadBytes(opus) == garbage);
}

TEST_F(OpusTest, AnswersOnlyItsOwnProperties) {
  Module module(kDecoderModule_Opus, scratch.Path());
  STModuleValue value{};
  ASSERT_EQ(module.Get(L"Decodes", value), 1);
  EXPECT_STREQ(value.Text1, L".opus");
  value = STModuleValue{};
  value.Index = 1;
  value.Choice = 0;
  ASSERT_EQ(module.Get(L"Options", value), 1);
  EXPECT_STREQ(value.Text3, L"Original sample rate");
  // Cleared so that nothing from the previous answer remains when the unsupported names are asked
  // for.
  value = STModuleValue{};
  EXPECT_EQ(module.Get(L"Property Elements", value), 0);
  EXPECT_EQ(module.Get(L"ID Tag Options", value), 0);
  value.InValue = 10;
  EXPECT_EQ(module.Set(L"Set Decode Range", value), 0);
  EXPECT_EQ(module.Open(F("missing.opus"), kDecode), 0);
  EXPECT_FALSE(module.Errors().empty());
  // 5000 identical bytes contain no Ogg page marker, so Open must fail on the content, unlike the
  // missing file above.
  WriteBytes(F("noise.opus"), Bytes(5000, 0x33));
  EXPECT_EQ(module.Open(F("noise.opus"), kDecode), 0);
}

}  // namespace
