// The "Monkey's Audio" module through its record: the property protocol, Open and the
// properties, decode ranges and positions, damaged and short files with errors stopped
// or passed over, streams, and tags read, written and removed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "decoders/ApeTestSupport.h"
#include "formats/LoopbackHTTPServer.h"
#include "tags/NTag.h"
#include "tags/TagAPEv2.h"
#include "foundation/containers/XMemBuffer.h"
#include <cstring>

using namespace apetest;

namespace {

// A null pointer becomes a visible text, so a failed comparison prints it.
std::string Utf8(const wchar_t* text) {
  return text == nullptr ? std::string("(null)") : std::string(XStr(text).GetUTF8());
}

// An absent item gives "(none)", which keeps it apart from an item whose value is empty.
std::string Value(NTag& tags, const wchar_t* name) {
  const STInternalTag* item = tags.FindTag(name);
  return item == nullptr ? std::string("(none)") : Utf8(item->Value.p);
}

// The three frames of mac-399-id3v2.ape lie at these offsets (from its seek table); the
// file holds 156,556 sample frames of 16-bit stereo at 44.1 kHz.
constexpr size_t kFrameOffsets[] = {33147, 59468, 85886};
// Two full frames of 73,728 and a last one of 9,100. Offsets into the decoded bytes are these
// figures times 4, for two channels of 16 bits.
constexpr int64_t kLongFileFrames = 156556;

class ApeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<wvtest::ScopedSettings>(scratch.File("XRegistry"));
    // Stopping at the first error is set outright, so the tests start from it; those that pass
    // over errors store 1 before they make their module.
    wvtest::ScopedSettings::Codec(L"ApeIgnoreErrors", 0);
  }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // The long fixture's samples as ffmpeg decodes them.
  const Bytes& Reference() {
    // ffmpeg runs on first use and the result is kept for the rest of the test. googletest builds
    // a new fixture object for each test, so nothing carries over between them.
    if (reference.empty())
      reference = FfmpegPCM(Fixture("mac-399-id3v2.ape"), "s16le", F("long.raw"));
    return reference;
  }

  // The long fixture with bytes flipped inside the given frames.
  std::string Damaged(const std::string& name, std::initializer_list<int> frames) {
    Bytes bytes = ReadBytes(Fixture("mac-399-id3v2.ape"));
    // The numbers count frames from 0 and index kFrameOffsets, so 0 to 2 are valid. The flips
    // start 1,200 bytes into a frame and leave its beginning alone; the XOR value is not zero, so
    // each of the 32 bytes really changes.
    for (int frame : frames)
      for (size_t i = 0; i < 32; ++i)
        bytes[kFrameOffsets[frame] + 1200 + i] ^= 0xA5;
    WriteBytes(F(name), bytes);
    return F(name);
  }

  // The folder is declared first and so destroyed last, after the settings whose path lies in it.
  ScratchFolder scratch;
  std::unique_ptr<wvtest::ScopedSettings> settings;
  Bytes reference;
};

TEST_F(ApeModuleTest, GetAnswersItsListsAndNothingBeyondThem) {
  ApeModule m(scratch);
  STModuleValue v{};
  ASSERT_EQ(m.Get(L"Decodes", v), 1);
  EXPECT_EQ(Utf8(v.Text1), ".ape");
  EXPECT_EQ(Utf8(v.Text2), "Monkeys Audio");
  v = {};
  // Lists are read by counting Index up from 0 until Get answers 0; this one has a single entry.
  v.Index = 1;
  EXPECT_EQ(m.Get(L"Decodes", v), 0);
  const char* const mime[] = {"audio/ape",
                              "application/ape",
                              "audio/x-ape",
                              "application/x-ape",
                              "audio/monkeysaudio",
                              "application/monkeysaudio",
                              "audio/x-monkeysaudio",
                              "application/x-monkeysaudio",
                              "audio/monkeys-audio",
                              "application/monkeys-audio",
                              "audio/x-monkeys-audio",
                              "application/x-monkeys-audio"};
  // The loop goes one step past the twelve names, so it also checks that the list ends there.
  for (int i = 0; i <= 12; ++i) {
    v = {};
    v.Index = i;
    ASSERT_EQ(m.Get(L"StreamingDecodes", v), i < 12 ? 1 : 0) << i;
    if (i < 12) {
      EXPECT_EQ(Utf8(v.Text1), mime[i]);
    }
  }
  struct {
    const wchar_t* Key;
    const char* Text;
  } const texts[] = {
      {L"Decoder Description", "Monkeys Audio Decoder"},
      {L"Property Elements", "Audio Quality\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains"},
      {L"Default Property Elements", "Audio Quality\rEncoder\rEncoder Settings\rContains"},
  };
  for (const auto& t : texts) {
    v = {};
    ASSERT_EQ(m.Get(t.Key, v), 1);
    EXPECT_EQ(Utf8(v.Text1), t.Text);
  }
  const struct {
    int Index, Choice, Result;
    const char* Text;
  } options[] = {
      {0, 0, 1, "Stop Decoding on Error"},
      {0, 1, 1, "Continue Decoding (show error as information)"},
      {0, 2, 0, nullptr},
      {1, 0, 0, nullptr},
  };
  // Index picks the option and Choice one of its values. Two choices exist, so choice 2 and option
  // 1 both answer 0, and the texts are then not looked at.
  for (const auto& o : options) {
    v = {};
    v.Index = o.Index;
    v.Choice = o.Choice;
    ASSERT_EQ(m.Get(L"Options", v), o.Result) << o.Index << "/" << o.Choice;
    if (o.Result == 1) {
      EXPECT_EQ(Utf8(v.Text1), "Corrupt APE File");
      EXPECT_EQ(Utf8(v.Text2), "CodecOptions\\ApeIgnoreErrors");
      EXPECT_EQ(Utf8(v.Text3), o.Text);
    }
  }
  v = {};
  EXPECT_EQ(m.Get(L"ID Tag Options", v), 0);
  EXPECT_EQ(m.Get(L"CanStreamHTTP", v), 0);
  // Keys are matched with their case: the same index and choice answered 1 under "Options" above.
  EXPECT_EQ(m.Get(L"options", v), 0);
  EXPECT_EQ(m.Set(L"Decode As", v), 0);
}

TEST_F(ApeModuleTest, TextsOfVersionsLevelsAndErrors) {
  // The version is shown divided by 1,000, rounded to two decimals and without trailing zeros:
  // 3990 gives 3.99, 3800 gives 3.8, 4000 gives 4 and 3815 rounds up to 3.82.
  const struct {
    int Version;
    const char* Text;
  } versions[] = {{3990, "Monkey's Audio v3.99"}, {3950, "Monkey's Audio v3.95"}, {3800, "Monkey's Audio v3.8"},
                  {4000, "Monkey's Audio v4"},    {3815, "Monkey's Audio v3.82"}};
  for (const auto& c : versions)
    EXPECT_EQ(Utf8(clDecoder_APE::EncoderText(c.Version).p), c.Text);
  EXPECT_EQ(Utf8(clDecoder_APE::LevelText(1000).p), "Fast Compression");
  EXPECT_EQ(Utf8(clDecoder_APE::LevelText(5000).p), "Insane Compression");
  // A level between the known ones is not moved to a neighbour; its text is empty.
  EXPECT_EQ(Utf8(clDecoder_APE::LevelText(2500).p), "");
  EXPECT_EQ(Utf8(clDecoder_APE::ErrorText(1009).p), "Error: Invalid checksum");
  // The texts are compared letter by letter, so the doubled word belongs to the expected message.
  EXPECT_EQ(Utf8(clDecoder_APE::ErrorText(1004).p), "Error: Input file file too large");
  EXPECT_EQ(Utf8(clDecoder_APE::ErrorText(6000).p), "Error: APE compress too much data");
  EXPECT_EQ(Utf8(clDecoder_APE::ErrorText(0).p), "Error: Undefined");
  EXPECT_EQ(Utf8(clDecoder_APE::ErrorText(7).p), "Error: Undefined");
}

TEST_F(ApeModuleTest, PropertiesAndAudioInformationDescribeEachFixture) {
  const struct {
    const char* File;
    const char* Settings;
    const char* Samples;
    uint16_t Channels, Bits;
    uint32_t Rate;
    int64_t Ms;
  } cases[] = {
      {"sine_16s_c1000.ape", "Fast Compression", "44,100", 2, 16, 44100, 1000},
      {"sine_16s_c2000.ape", "Normal Compression", "44,100", 2, 16, 44100, 1000},
      {"mac-399-id3v2.ape", "High Compression", "156,556", 2, 16, 44100, 3550},
      {"sine_16s_c4000.ape", "Extra High Compression", "44,100", 2, 16, 44100, 1000},
      {"sine_16s_c5000.ape", "Insane Compression", "44,100", 2, 16, 44100, 1000},
      {"sine_16m_c2000.ape", "Normal Compression", "44,100", 1, 16, 44100, 1000},
      {"noise-c4000-s24.ape", "Extra High Compression", "6,000", 2, 24, 48000, 125},
  };
  for (const auto& c : cases) {
    ApeModule m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(Fixture(c.File), kAllFlags, request), 1) << c.File << m.Errors();
    NTag props = wvtest::BlobTags(request.Properties, request.PropertiesSize);
    EXPECT_EQ(Value(props, L"Audio Quality"), "Perfect (Lossless)");
    EXPECT_EQ(Value(props, L"Encoder"), "Monkey's Audio v3.99") << c.File;
    EXPECT_EQ(Value(props, L"Encoder Settings"), c.Settings) << c.File;
    EXPECT_EQ(Value(props, L"Sample Count"), c.Samples) << c.File;
    EXPECT_EQ(Value(props, L"Gapless"), "Yes");
    EXPECT_EQ(Value(props, L"ID Tag"), "(none)") << c.File;
    const tWAVEFORMATEX& format = request.AudioInfo.WFXEx.Format;
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, c.Channels) << c.File;
    EXPECT_EQ(format.wBitsPerSample, c.Bits) << c.File;
    EXPECT_EQ(format.nSamplesPerSec, c.Rate) << c.File;
    // Milliseconds are cut, not rounded: 156,556 x 1,000 / 44,100 is 3,550.02 and gives 3,550,
    // while 6,000 frames at 48 kHz are exactly 125.
    EXPECT_EQ(request.AudioInfo.Lengthmsec, c.Ms) << c.File;
    // This is the rate of the decoded audio, not of the compressed file: 44,100 x 2 x 16 =
    // 1,411,200 bits per second for the 16-bit stereo files.
    EXPECT_EQ(request.AudioInfo.bps, static_cast<int32_t>(c.Rate * c.Channels * c.Bits)) << c.File;
    EXPECT_EQ(static_cast<size_t>(request.AudioInfo.FileSize), ReadBytes(Fixture(c.File)).size()) << c.File;
    // This holds for mac-399-id3v2.ape too: its leading ID3v2 tag is stepped over and yields
    // neither tags nor an "ID Tag" property.
    EXPECT_EQ(request.Tags, nullptr) << c.File;
    EXPECT_EQ(m.Errors(), "");
  }
}

TEST_F(ApeModuleTest, OpenRefusesExternalPacketsMissingFilesAndBadHeaders) {
  {
    ApeModule m(scratch);
    STDecoderOpen request{};
    // The file does not exist either, yet the one line reported is about external packets, so that
    // flag is checked before the file is opened.
    EXPECT_EQ(m.Open(F("missing.ape"), STDecoderOpen::ExternalPackets | STDecoderOpen::FillAudioInfo, request), 0);
    EXPECT_EQ(m.Errors(), "Error cannot decode external-packet data.  [Open]\r\n");
  }
  {
    ApeModule m(scratch);
    STDecoderOpen request{};
    EXPECT_EQ(m.Open(F("missing.ape"), kAllFlags, request), 0);
    EXPECT_EQ(m.Errors().rfind("Error opening file '" + F("missing.ape") + "'", 0), 0u) << m.Errors();
  }
  const struct {
    const char* Name;
    Bytes Data;
    const char* Line;
  } cases[] = {
      {"text.ape", Bytes(200, 'x'), "Error: Invalid Input File  [Open]\r\n"},
      {"short.ape", Bytes{'M', 'A', 'C', ' '}, "Error: Input file too small  [Open]\r\n"},
      {"wide.ape", ReadBytes(Fixture("sine_32s_c2000.ape")), "Error: Input file unsupported bit depth  [Open]\r\n"},
  };
  for (const auto& c : cases) {
    WriteBytes(F(c.Name), c.Data);
    ApeModule m(scratch, c.Name);
    STDecoderOpen request{};
    EXPECT_EQ(m.Open(F(c.Name), kAllFlags, request), 0) << c.Name;
    EXPECT_EQ(m.Errors(), c.Line) << c.Name;
    // After a failed Open the module must still take calls; decoding and seeking both answer 0.
    STAudioBlock block{};
    EXPECT_EQ(m.Record.DecodeBlock(m.Instance, &block, 0.0), 0);
    EXPECT_EQ(m.SetPosition(0), 0);
  }
}

TEST_F(ApeModuleTest, DecodeRangeDeliversExactlyItsFrames) {
  ApeModule m(scratch);
  // The range is given in sample frames and is set before Open, which then reports the length of
  // the range instead of the file's. The end is exclusive: 88,200 - 44,100 = 44,100 frames, or
  // 1,000 ms.
  ASSERT_EQ(m.SetRange(44100, 88200), 1);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(Fixture("mac-399-id3v2.ape"), kAllFlags, request), 1) << m.Errors();
  EXPECT_EQ(request.AudioInfo.Lengthmsec, 1000);
  Bytes pcm;
  std::vector<int64_t> positions;
  ASSERT_TRUE(m.DecodeAll(pcm, &positions)) << m.Errors();
  ASSERT_EQ(pcm.size(), 44100u * 4);
  ASSERT_FALSE(positions.empty());
  // Positions count from the start of the range, so the first block is at 0 although its audio
  // lies one second into the file.
  EXPECT_EQ(positions.front(), 0);
  const Bytes& all = Reference();
  ASSERT_EQ(all.size(), static_cast<size_t>(kLongFileFrames) * 4);
  // The range crosses the frame boundary at 73,728, so the join between two compressed frames is
  // compared as well.
  EXPECT_TRUE(pcm == Bytes(all.begin() + 44100 * 4, all.begin() + 88200 * 4));
  // Blocks follow each other without gaps: each position is the time of the frames before it.
  for (size_t i = 1; i < positions.size(); ++i)
    EXPECT_GT(positions[i], positions[i - 1]);
}

TEST_F(ApeModuleTest, SetPositionStartsAtTheExactFrame) {
  const Bytes& all = Reference();
  ASSERT_FALSE(all.empty());
  // Inside the first frame, in the second (the demuxer goes back to its start and the
  // decoder drops what lies before), on a frame boundary, and back to the start.
  for (const int64_t frame : {int64_t{1000}, int64_t{100003}, int64_t{73728}, int64_t{0}}) {
    // A new module for each target keeps one seek from hiding a fault of the next.
    ApeModule m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(Fixture("mac-399-id3v2.ape"), kAllFlags, request), 1);
    // Read a block first, so that the seek leaves a decoder in the middle of a frame.
    STAudioBlock first{};
    ASSERT_EQ(m.Record.DecodeBlock(m.Instance, &first, 0.0), 1);
    ASSERT_EQ(m.SetPosition(static_cast<uint64_t>(frame)), 1);
    Bytes pcm;
    std::vector<int64_t> positions;
    ASSERT_TRUE(m.DecodeAll(pcm, &positions)) << frame;
    EXPECT_TRUE(pcm == Bytes(all.begin() + frame * 4, all.end())) << frame;
    // The time is cut to whole milliseconds: frame 100,003 lies at 2,267.6 ms and is reported as
    // 2,267.
    EXPECT_EQ(positions.front(), frame * 1000 / 44100) << frame;
  }
  // Beyond the end: the next block is the last one and empty.
  ApeModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(Fixture("mac-399-id3v2.ape"), kAllFlags, request), 1);
  // A seek past the end is not an error; it succeeds, and the end shows in the next block.
  ASSERT_EQ(m.SetPosition(kLongFileFrames + 5000), 1);
  STAudioBlock block{};
  ASSERT_EQ(m.Record.DecodeBlock(m.Instance, &block, 0.0), 1);
  EXPECT_EQ(block.LastBlock, 1u);
  EXPECT_EQ(block.DataLen, 0u);
}

TEST_F(ApeModuleTest, DamagedFrameStopsDecodingWithTwoErrorLines) {
  const std::string file = Damaged("one.ape", {1});
  ApeModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(file, kAllFlags, request), 1);
  Bytes pcm;
  EXPECT_FALSE(m.DecodeAll(pcm));
  // The first line comes from the checksum, the second reports that decoding gives up. Both are
  // expected in this order, with nothing before or after them.
  EXPECT_EQ(m.Errors(),
            "Error: Invalid checksum  [DecodeBlock]\r\nError cannot decode data, audio file corrupt?  [DecodeBlock]\r\n");
  // What came before the damaged frame is the file's own audio, none of the damaged frame.
  EXPECT_LE(pcm.size(), 73728u * 4);
  // A prefix comparison leaves open how many blocks of the first frame arrive, but whatever
  // arrives has to match the undamaged file.
  EXPECT_TRUE(pcm == Bytes(Reference().begin(), Reference().begin() + static_cast<long>(pcm.size())));
  EXPECT_EQ(m.Close(), 1);
  // Close lists errors only when they were passed over; here the failure already went to the error
  // lines.
  EXPECT_EQ(m.Infos(), "");
}

TEST_F(ApeModuleTest, PassedOverErrorsAreCountedAndListedOnceAtClose) {
  wvtest::ScopedSettings::Codec(L"ApeIgnoreErrors", 1);
  const std::string file = Damaged("three.ape", {0, 1, 2});
  ApeModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(file, kAllFlags, request), 1);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm));
  // Every frame was damaged and skipped whole.
  EXPECT_EQ(pcm.size(), 0u);
  // In this mode the failures do not appear as errors; they are kept until Close writes them as
  // information.
  EXPECT_EQ(m.Errors(), "");
  EXPECT_EQ(m.Close(), 1);
  // The count includes each failure, while equal messages are listed a single time.
  EXPECT_EQ(m.Infos(), "3 errors whilst decoding:\r\n   Error: Invalid checksum\r\n");

  // One damaged frame in the middle: the frames around it arrive intact.
  const std::string middle = Damaged("middle.ape", {1});
  ApeModule n(scratch, "n");
  ASSERT_EQ(n.Open(middle, kAllFlags, request), 1);
  Bytes rest;
  ASSERT_TRUE(n.DecodeAll(rest));
  const Bytes& all = Reference();
  Bytes expected(all.begin(), all.begin() + 73728 * 4);
  // The damaged frame is left out without silence in its place, so the output is 73,728 sample
  // frames shorter and the third frame follows directly on the first.
  expected.insert(expected.end(), all.begin() + 2 * 73728 * 4, all.end());
  EXPECT_TRUE(rest == expected) << rest.size() << " against " << expected.size();
  EXPECT_EQ(n.Close(), 1);
  EXPECT_EQ(n.Infos(), "1 errors whilst decoding:\r\n   Error: Invalid checksum\r\n");
}

TEST_F(ApeModuleTest, FilesCutShortEndWithoutHanging) {
  const Bytes whole = ReadBytes(Fixture("mac-399-id3v2.ape"));
  // Going by the frame offsets, the cuts fall inside the first frame, exactly at the start of the
  // second, inside the second and inside the third. The header is whole in all of them, so Open
  // succeeds and the end is met while decoding.
  for (const size_t cut : {size_t{34000}, size_t{59468}, size_t{70000}, size_t{89000}}) {
    WriteBytes(F("cut.ape"), Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    for (const uint32_t ignore : {0u, 1u}) {
      wvtest::ScopedSettings::Codec(L"ApeIgnoreErrors", ignore);
      ApeModule m(scratch, "c" + std::to_string(cut) + "-" + std::to_string(ignore));
      STDecoderOpen request{};
      ASSERT_EQ(m.Open(F("cut.ape"), kAllFlags, request), 1) << cut << m.Errors();
      Bytes pcm;
      // DecodeAll gets a limit of 1,000 blocks. A module that kept answering without a last block
      // would use it up and fail the check below when errors are ignored.
      const bool finished = m.DecodeAll(pcm, nullptr, 1000);
      EXPECT_EQ(finished, ignore == 1) << cut;
      EXPECT_LT(pcm.size(), whole.size() * 8) << cut;
      EXPECT_TRUE(pcm == Bytes(Reference().begin(), Reference().begin() + static_cast<long>(pcm.size()))) << cut;
      m.Close();
      if (ignore == 0) {
        EXPECT_NE(m.Errors().find("Error cannot decode data, audio file corrupt?  [DecodeBlock]"), std::string::npos)
            << cut << m.Errors();
      } else {
        // The missing part is passed over like a damaged frame: the decode ends normally, no error
        // line appears, and Close names the failure as information.
        EXPECT_EQ(m.Errors(), "") << cut;
        EXPECT_NE(m.Infos().find(" errors whilst decoding:\r\n   Error: "), std::string::npos) << cut << m.Infos();
      }
    }
  }
}

TEST_F(ApeModuleTest, StreamsDecodeAsLocalFilesDoWithoutTags) {
  const std::string file = CopyFixture(scratch, "sine_16s_c4000.ape", "s.ape");
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"from mutagen.apev2 import APEv2; t = APEv2(); t['Title'] = 'T'; t.save('" +
                    file + "')\""));
  LoopbackHTTPServer server(ReadBytes(file), true);
  ApeModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(server.URL("s.ape"), kAllFlags, request), 1) << m.Errors();
  // The served file does hold an APEv2 title, so a null pointer shows that tags are not read from
  // a stream even when the flags ask for them.
  EXPECT_EQ(request.Tags, nullptr);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm)) << m.Errors();
  EXPECT_TRUE(pcm == wvtest::SplitWav(Fixture("ref/sine_16s_ref.wav")).Data);
}

TEST_F(ApeModuleTest, ApeFieldsWinOverID3v1AndBothKindsAreNamed) {
  const std::string file = CopyFixture(scratch, "sine_16m_c2000.ape", "t.ape");
  // An APEv2 tag, then an ID3v1.1 block (title, artist, track 7) after it.
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"from mutagen.apev2 import APEv2; t = APEv2(); t['Title'] = 'Ape Title'; "
                    "t['REPLAYGAIN_TRACK_GAIN'] = '-3.1 dB'; t.save('" +
                    file + "')\""));
  Bytes bytes = ReadBytes(file);
  Bytes id3(128, 0);
  std::memcpy(id3.data(), "TAG", 3);
  std::memcpy(id3.data() + 3, "V1 Title", 8);
  std::memcpy(id3.data() + 33, "V1 Artist", 9);
  // Byte 125 stays zero, which is how ID3v1.1 marks byte 126 as a track number. The genre 255
  // means none.
  id3[126] = 7;
  id3[127] = 255;
  bytes.insert(bytes.end(), id3.begin(), id3.end());
  WriteBytes(file, bytes);
  ApeModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(file, kAllFlags, request), 1) << m.Errors();
  NTag tags = wvtest::BlobTags(request.Tags, request.TagsSize);
  // The two kinds are merged field by field: the title is in both and the APE one wins, while the
  // artist exists only in the ID3v1 block and is filled in from there.
  EXPECT_EQ(Value(tags, L"Title"), "Ape Title");
  EXPECT_EQ(Value(tags, L"Artist"), "V1 Artist");
  NTag props = wvtest::BlobTags(request.Properties, request.PropertiesSize);
  const std::string kind = Value(props, L"ID Tag");
  // Only the beginning and the ID3v1 part are fixed here; the text between them is left open and
  // is used again in the check of "Contains".
  EXPECT_EQ(kind.rfind("APE", 0), 0u) << kind;
  EXPECT_NE(kind.find(" & ID3v1"), std::string::npos) << kind;
  EXPECT_EQ(Value(props, L"Contains"), "ReplayGain, ID Tag [" + kind + "]");
  // The tags do not disturb the audio.
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm));
  EXPECT_TRUE(pcm == wvtest::SplitWav(Fixture("ref/sine_16m_c2000.wav")).Data);
}

// This reads the APE tag straight from the file, past the module, so ID3v1 fields cannot slip into
// the result.
NTag TagsOf(const std::string& path) {
  NTag tags;
  TagAPEv2 ape(XStr::FromUTF8(path.c_str()).p, false);
  ape.ReadTags(tags, false);
  return tags;
}

TEST_F(ApeModuleTest, IDTagsWritesApeTagsAndSkipsHiddenOnlyBlobs) {
  const std::string file = CopyFixture(scratch, "sine_16s_c1000.ape", "w.ape");
  const XStr wide = XStr::FromUTF8(file.c_str());
  ApeModule m(scratch);

  NTag hidden;
  hidden.AddTag(L"_cdtoc", L"1+96+2000");
  XMemBuffer hiddenBlob;
  ASSERT_TRUE(hidden.ToRawData(hiddenBlob));
  STModuleValue v{};
  v.Text1 = wide.p;
  v.Data = hiddenBlob.data;
  v.Choice = static_cast<int32_t>(hiddenBlob.used);
  // A blob with nothing but underscore names is a success without a write: the answer is 1 and the
  // file must keep its exact bytes.
  EXPECT_EQ(m.Set(L"IDTags", v), 1);
  EXPECT_TRUE(ReadBytes(file) == ReadBytes(Fixture("sine_16s_c1000.ape")));

  NTag tags;
  tags.AddTag(L"Title", L"Written Title");
  tags.AddTag(L"Artist", L"Written Artist");
  XMemBuffer blob;
  ASSERT_TRUE(tags.ToRawData(blob));
  // Text1 still points at the same file; only the blob and its size in Choice are exchanged.
  v.Data = blob.data;
  v.Choice = static_cast<int32_t>(blob.used);
  ASSERT_EQ(m.Set(L"IDTags", v), 1) << m.Errors();
  NTag back = TagsOf(file);
  EXPECT_EQ(Value(back, L"Title"), "Written Title");
  EXPECT_EQ(Value(back, L"Artist"), "Written Artist");

  // The file still decodes to the same audio.
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(file, kAllFlags, request), 1);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm));
  EXPECT_TRUE(pcm == wvtest::SplitWav(Fixture("ref/sine_16s_ref.wav")).Data);
  m.Close();

  // Without a path there is nothing to write to, and the call must answer 0.
  v.Text1 = nullptr;
  EXPECT_EQ(m.Set(L"IDTags", v), 0);
}

TEST_F(ApeModuleTest, IDTagsReportsAWriteThatDoesNotReachTheFile) {
  // The file opens for update, but it may not grow: the tag cannot be written, and the
  // module says so instead of answering success.
  const std::string file = CopyFixture(scratch, "sine_16s_c1000.ape", "full.ape");
  const XStr wide = XStr::FromUTF8(file.c_str());
  NTag tags;
  // 20,000 plain letters take far more room than the 1,000 bytes of growth allowed below.
  tags.AddTag(L"Comment", XStr(std::wstring(20000, L'c').c_str()).p);
  XMemBuffer blob;
  ASSERT_TRUE(tags.ToRawData(blob));
  ApeModule m(scratch);
  STModuleValue v{};
  v.Text1 = wide.p;
  v.Data = blob.data;
  v.Choice = static_cast<int32_t>(blob.used);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error instead, and the module can report it.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit tight = old;
  // Only the soft limit is lowered; it can then be raised again without special rights, which
  // lowering the hard limit would prevent.
  tight.rlim_cur = ReadBytes(file).size() + 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const int answer = m.Set(L"IDTags", v);
  // The limit holds for the whole process, so it is lifted before any check on the answer: a check
  // that returned early would leave it on for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(answer, 0);
  EXPECT_EQ(m.Errors(), "Error writing the APE tag.  [WriteIDTags]\r\n");
  // The failed write must not leave a tag that can still be read.
  EXPECT_EQ(TagsOf(file).Count(), 0);
}

TEST_F(ApeModuleTest, DeleteATagRemovesFieldsOrTheWholeApeTagAndKeepsID3v1) {
  const std::string file = CopyFixture(scratch, "sine_16m_c2000.ape", "d.ape");
  Bytes bytes = ReadBytes(file);
  Bytes id3(128, 0);
  std::memcpy(id3.data(), "TAG", 3);
  std::memcpy(id3.data() + 3, "Kept", 4);
  // From here on bytes is the state expected at the end, audio and ID3v1 block without an APE tag.
  // The file on disk does not have the block yet.
  bytes.insert(bytes.end(), id3.begin(), id3.end());
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"from mutagen.apev2 import APEv2; t = APEv2(); t['Title'] = 'A'; "
                    "t['Artist'] = 'B'; t.save('" +
                    file + "')\""));
  // The APE tag before the ID3v1 block.
  Bytes tagged = ReadBytes(file);
  tagged.insert(tagged.end(), id3.begin(), id3.end());
  WriteBytes(file, tagged);
  const XStr wide = XStr::FromUTF8(file.c_str());
  ApeModule m(scratch);
  // The names form a list in which each ends with a zero and a further zero ends the list: the one
  // written here and the one the compiler adds to the literal.
  const wchar_t names[] = L"Artist\0";
  EXPECT_EQ(m.Record.DeleteATag(m.Instance, wide.p, names), 1);
  NTag left = TagsOf(file);
  EXPECT_EQ(Value(left, L"Title"), "A");
  EXPECT_EQ(Value(left, L"Artist"), "(none)");

  // A list that ends at once names no field, and this stands for the whole APE tag.
  const wchar_t empty[] = L"\0";
  EXPECT_EQ(m.Record.DeleteATag(m.Instance, wide.p, empty), 1);
  EXPECT_EQ(TagsOf(file).Count(), 0);
  // The audio and the ID3v1 block are what they were.
  const Bytes after = ReadBytes(file);
  // Equality with bytes shows that the cut took out the APE tag alone and that the ID3v1 block
  // moved up to follow the audio directly.
  EXPECT_TRUE(after == bytes);
}

}  // namespace
