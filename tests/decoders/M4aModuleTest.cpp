// The "M4A" module through its record: the property protocol, Open and its flags, the
// Apple Lossless path (properties, blocks, seeking, damaged configurations and packets),
// and the tag write and deletion checked with mutagen.

#include <gtest/gtest.h>

#include <filesystem>

#include "decoders/M4aTestSupport.h"
#include "decoders/clM4AALACDecoder.h"
#include "formats/LoopbackHTTPServer.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XSys.h"
#include "tags/NTag.h"

using namespace wvtest;
using namespace m4atest;

namespace {

// The whole request, for tests that look at all parts of an Open. A test that narrows the mask
// does so to see one part alone, such as ReadIDTags by itself for the untouched blob.
constexpr uint32_t kAllFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                               STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

// A null text becomes "(null)", so a missing answer shows up as a readable mismatch against the
// expected string.
std::string Utf8(const wchar_t* text) {
  return text == nullptr ? std::string("(null)") : std::string(XStr(text).GetUTF8());
}

// Tags a file with mutagen: title, artist, album, the gapless item, an item of the iTunes
// name space and a purchase date (an item this system does not map).
constexpr const char* kTagProgram = R"py(
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f["\xa9nam"] = ["Old Title"]
f["\xa9ART"] = ["The Artist"]
f["\xa9alb"] = ["The Album"]
f["----:com.apple.iTunes:iTunSMPB"] = [MP4FreeForm(b" 00000000 00000840 000001CA 0000000000002000")]
f["----:com.apple.iTunes:Mood"] = [MP4FreeForm(b"calm")]
if "\xa9too" in f: del f["\xa9too"]
f["purd"] = ["2020-01-01 10:00:00"]
f.save()
)py";

// The file's items as "key=value" lines, sorted, as mutagen reads them.
constexpr const char* kListProgram = R"py(
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
for k in sorted((f.tags or {}).keys()):
    v = f.tags[k][0]
    if isinstance(v, bytes): v = v.decode()
    print("%s=%s" % (k.encode("latin-1").decode("latin-1").replace("\xa9", "(c)"), v))
)py";

// Gives each test a scratch folder with its own settings store and the two mutagen scripts, so no
// file or setting passes from one test to the next. MakeAlac, Tag and List build, tag and list
// files by running outside programs: sox, ffmpeg and python3 with mutagen must be installed, or
// the tests fail.
class M4aModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<ScopedSettings>(scratch.File("XRegistry"));
    // The programs are pointers, so strlen gives the length of the text; sizeof would give that of
    // the pointer. The closing null stays out of the script.
    WriteBytes(F("tag.py"), Bytes(kTagProgram, kTagProgram + std::strlen(kTagProgram)));
    WriteBytes(F("list.py"), Bytes(kListProgram, kListProgram + std::strlen(kListProgram)));
  }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // 2.3 s of 16-bit stereo 44.1 kHz as ALAC, movie box first; src.wav keeps the source.
  std::string MakeAlac(const std::string& name, const std::string& extra = "") {
    // EXPECT, because ASSERT cannot return from a function with a result; after a failure the
    // caller still gets the path. Each call writes src.wav anew. Its 2.3 s are 101,430 frames, or
    // 405,720 bytes of 4-byte frames, and fill 25 packets of up to 4096 frames. The -R option
    // makes sox repeat the same samples on each run.
    EXPECT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 2.3 sine 440 sine 660 gain -3"));
    // Tests build on +faststart: the atom order, the cut file whose index must survive the cut,
    // and the stream read once from its start. The extra options stand just before the output
    // name, so ffmpeg applies them to the output.
    EXPECT_TRUE(Shell("ffmpeg -v error -y -i " + F("src.wav") + " -c:a alac -movflags +faststart " + extra + " " +
                      F(name)));
    return F(name);
  }
  std::string Tag(const std::string& path) { return Output("/usr/bin/python3 " + F("tag.py") + " " + path); }
  std::string List(const std::string& path) { return Output("/usr/bin/python3 " + F("list.py") + " " + path); }

  // Declared before the settings, so it is destroyed after them: the store lives inside this
  // folder and must be let go while the folder still exists.
  ScratchFolder scratch;
  std::unique_ptr<ScopedSettings> settings;
};

TEST_F(M4aModule, GetAnswersItsListsAndNothingBeyondThem) {
  M4AModule m(scratch);
  const char* const decodes[][2] = {
      {".m4a", "m4a Audio"}, {".mp4", "mp4"}, {".m4b", "m4b Audio Book"}, {".aac", "AAC Audio"}};
  // The loop runs one index past the list. A caller finds the end of a list by the answer 0, so
  // index 4 must give it.
  for (int i = 0; i < 5; ++i) {
    // A fresh, zeroed record for each index, so a text left over from the previous answer cannot
    // pass for this one.
    STModuleValue v{};
    v.Index = i;
    ASSERT_EQ(m.Get(L"Decodes", v), i < 4 ? 1 : 0) << i;
    if (i < 4) {
      EXPECT_EQ(Utf8(v.Text1), decodes[i][0]);
      EXPECT_EQ(Utf8(v.Text2), decodes[i][1]);
    }
  }
  const char* const mime[] = {"audio/mp4",   "application/mp4",   "audio/m4a",   "application/m4a",
                              "audio/x-mp4", "application/x-mp4", "audio/x-m4a", "application/x-m4a",
                              "audio/mpeg4", "application/mpeg4", "audio/aacp",  "audio/aac"};
  for (int i = 0; i < 13; ++i) {
    STModuleValue v{};
    v.Index = i;
    ASSERT_EQ(m.Get(L"StreamingDecodes", v), i < 12 ? 1 : 0) << i;
    if (i < 12) {
      EXPECT_EQ(Utf8(v.Text1), mime[i]);
    }
  }
  STModuleValue v{};
  ASSERT_EQ(m.Get(L"Decoder Description", v), 1);
  EXPECT_EQ(Utf8(v.Text1), "m4a / mp4 Decoder");
  ASSERT_EQ(m.Get(L"Property Elements", v), 1);
  EXPECT_EQ(Utf8(v.Text1), "Audio Quality\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains\rAtoms");
  ASSERT_EQ(m.Get(L"Default Property Elements", v), 1);
  EXPECT_EQ(Utf8(v.Text1), "Audio Quality\rEncoder\rEncoder Settings\rContains");
  EXPECT_EQ(m.Get(L"CanStreamHTTP", v), 0);
  // Keys are compared with regard to case: "Options" is a known key in the next test, "options" is
  // not.
  EXPECT_EQ(m.Get(L"options", v), 0);
}

// Index picks the option and Choice one of its values, and each ends in a 0 of its own. For
// "Options", 1/2 is the last output depth, 1/3 is past the choices and 2/0 past the options. The
// choice number is also what gets stored as the setting: M4aDecodeTo set to 2 yields 32 bits in
// PathIsChosenByTrackAndRawStreamsByName.
TEST_F(M4aModule, OptionTablesAreWalkedByIndexAndChoice) {
  M4AModule m(scratch);
  struct {
    const wchar_t* Key;
    int Index, Choice, Result;
    const char *Title, *Setting, *Text;
  } const cases[] = {
      {L"Options", 0, 1, 1, "Corrupt m4a File", "CodecOptions\\m4aIgnoreErrors",
       "Continue Decoding (show error as information)"},
      {L"Options", 1, 2, 1, "Output (AAC)", "CodecOptions\\M4aDecodeTo", "32 bit"},
      {L"Options", 1, 3, 0, nullptr, nullptr, nullptr},
      {L"Options", 2, 0, 0, nullptr, nullptr, nullptr},
      {L"ID Tag Options", 0, 0, 1, "M4A Layout", "Tagging\\M4aFileOrder", "Optimized for Streaming (Fast Start)"},
      {L"ID Tag Options", 1, 7, 1, "Tag Padding", "Tagging\\M4aTagPadding", "64 KB"},
      {L"ID Tag Options", 1, 8, 0, nullptr, nullptr, nullptr},
      {L"ID Tag Options", 2, 1, 1, "Compatibility", "Tagging\\M4aTagCompatible", "Sony / Nokia (id3)"},
      {L"ID Tag Options", 3, 2, 1, "Multi Tagging", "Tagging\\M4aMultiTagHandling", "As a single tag '/' separated"},
      {L"ID Tag Options", 4, 0, 0, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    STModuleValue v{};
    v.Index = c.Index;
    v.Choice = c.Choice;
    // The answer is asserted before the texts are read, and the texts are compared for answered
    // cases alone, as the others have null expectations.
    ASSERT_EQ(m.Get(c.Key, v), c.Result) << Utf8(c.Key) << " " << c.Index << "/" << c.Choice;
    if (c.Result == 1) {
      EXPECT_EQ(Utf8(v.Text1), c.Title);
      EXPECT_EQ(Utf8(v.Text2), c.Setting);
      EXPECT_EQ(Utf8(v.Text3), c.Text);
    }
  }
}

TEST_F(M4aModule, OpenRefusesWhatItCannotRead) {
  WriteBytes(F("empty.m4a"), Bytes());
  // Not empty, yet no box structure either: read as a box size, the first four bytes 0x5A5A5A5A
  // claim about 1.5 billion bytes in a file of 5000.
  WriteBytes(F("noise.m4a"), Bytes(5000, 0x5A));
  // A well-formed MP4 whose one track has an unsupported codec. It passes the tag reader that
  // stops the noise file, and fails later, in the search for a track.
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a ac3 " + F("ac3.mp4")));
  struct {
    std::string Path;
    uint32_t Flags;
    const char* Errors;
  } const cases[] = {
      {F("missing.m4a"), STDecoderOpen::ExternalPackets | STDecoderOpen::FillAudioInfo,
       "Error cannot decode external-packet data.  [Open]\r\n"},
      // Neither an empty nor a missing file gets a line of its own.
      {F("empty.m4a"), kAllFlags, ""},
      {F("missing.m4a"), kAllFlags, ""},
      {F("noise.m4a"), kAllFlags, "Error opening tag reader.  [Open]\r\n"},
      {F("ac3.mp4"), kAllFlags, "Unable to decode m4a file (no supported audio track found).\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    // A new module for each case, so that the error text compared below holds the lines of this
    // one Open.
    M4AModule m(scratch);
    STDecoderOpen request{};
    EXPECT_EQ(m.Open(c.Path, c.Flags, request), 0);
    EXPECT_EQ(m.Errors(), c.Errors);
  }
  M4AModule m(scratch);
  STModuleValue range{};
  range.InValue = 10;
  range.OutValue = 100;
  EXPECT_EQ(m.Set(L"Set Decode Range", range), 0);
}

TEST_F(M4aModule, AlacOpenDescribesTheStreamItsTagsAndAtoms) {
  const std::string path = MakeAlac("t.m4a", "-metadata title=Tt -metadata artist=Ar");
  M4AModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(path, kAllFlags, request), 1) << m.Errors();
  const clWaveFormat format(&request.AudioInfo.WFXEx, sizeof request.AudioInfo.WFXEx);
  EXPECT_EQ(format.GetChannels(), 2);
  EXPECT_EQ(format.GetSampleRate(), 44100u);
  EXPECT_EQ(format.GetBitsPerSample(), 16);
  EXPECT_EQ(int64_t{request.AudioInfo.Lengthmsec}, 2300);
  // The rate of the decoded samples, not of the compressed file: 44100 frames of 4 bytes and 8
  // bits each make 1,411,200 bits per second.
  EXPECT_EQ(int64_t{request.AudioInfo.bps}, 44100 * 4 * 8);
  EXPECT_EQ(int64_t{request.AudioInfo.FileSize}, static_cast<int64_t>(std::filesystem::file_size(path)));

  NTag tags = BlobTags(request.Tags, request.TagsSize);
  EXPECT_EQ(Utf8(tags.GetTag(L"Title").p), "Tt");
  EXPECT_EQ(Utf8(tags.GetTag(L"Artist").p), "Ar");

  NTag properties = BlobTags(request.Properties, request.PropertiesSize);
  const char* const expected[][2] = {
      {"Encoder", "Apple Lossless (ALAC)"}, {"Audio Quality", "Perfect (Lossless)"},
      {"Sample Count", "101,430"},          {"ID Tag", "Apple iTunes"},
      {"Contains", "ID Tag [Apple iTunes]"}, {"Gapless", "Yes"},
  };
  // The count is asserted first because GetAt below goes by position, which also pins the order.
  // The seventh property, "Atoms", is compared in pieces further down, since its box sizes depend
  // on what the encoder wrote.
  ASSERT_EQ(properties.Count(), 7);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Utf8(properties.GetAt(i)->Name.p), expected[i][0]);
    EXPECT_EQ(Utf8(properties.GetAt(i)->Value.p), expected[i][1]);
  }
  const std::string atoms = Utf8(properties.GetTag(L"Atoms").p);
  // With a start position of 0, rfind looks at the beginning of the text alone, so this is a test
  // for a prefix. It stops before the size of "moov", which is not fixed.
  EXPECT_EQ(atoms.rfind("'ftyp' 28 bytes,  'moov' ", 0), 0u) << atoms;
  EXPECT_NE(atoms.find("  [\"mvhd\" 108 bytes, \"trak\" "), std::string::npos) << atoms;
  EXPECT_NE(atoms.find("],  'free' 8 bytes,  'mdat' "), std::string::npos) << atoms;
  EXPECT_EQ(m.Close(), 1);
  EXPECT_EQ(m.Errors(), "");
}

TEST_F(M4aModule, TagsOnlyOpenOfAnUntaggedFileLeavesTheBlobAlone) {
  // Dropping the metadata is not enough: ffmpeg would still write an item naming itself as the
  // encoder, and the file would have a tag. The bitexact flag keeps that item out.
  const std::string path = MakeAlac("plain.m4a", "-map_metadata -1 -fflags +bitexact");
  M4AModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(path, STDecoderOpen::ReadIDTags, request), 1) << m.Errors();
  // The request was zeroed, so a null pointer and a size of 0 show that Open handed out no blob at
  // all, not even an empty one.
  EXPECT_EQ(static_cast<void*>(request.Tags), nullptr);
  EXPECT_EQ(int64_t{request.TagsSize}, 0);
}

TEST_F(M4aModule, BlocksCarryWholePacketsAndSeekingDropsToTheFrame) {
  const std::string path = MakeAlac("t.m4a");
  const Bytes source = SplitWav(F("src.wav")).Data;
  {
    M4AModule m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(path, STDecoderOpen::PrepareToDecodeAudio, request), 1) << m.Errors();
    Bytes pcm;
    std::vector<STAudioBlock> blocks;
    ASSERT_TRUE(m.DecodeAll(pcm, &blocks));
    EXPECT_TRUE(pcm == source);
    // With a single block the loop below would check no position but 0.
    ASSERT_GE(blocks.size(), 2u);
    int64_t frames = 0;
    for (const STAudioBlock& block : blocks) {
      // Positions are whole milliseconds, rounded down from the total of frames so far. A block
      // that starts after 4096 frames stands at 92, from 92.88. Adding up rounded block lengths
      // instead would drift from this. The braces make a copy, since the macros take references
      // and a packed member cannot be bound to one.
      EXPECT_EQ(int64_t{block.Position}, frames * 1000 / 44100);
      EXPECT_EQ(int64_t{block.Info.bps}, 44100 * 4 * 8);
      frames += block.DataLen / 4;
    }
    // After the end: an empty last block, still a success.
    STAudioBlock after{};
    EXPECT_EQ(m.Record.DecodeBlock(m.Instance, &after, 0.0), 1);
    EXPECT_EQ(int64_t{after.DataLen}, 0);
    EXPECT_EQ(int64_t{after.LastBlock}, 1);
  }
  // The seek is made on a freshly opened module, before any block has been decoded.
  M4AModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(path, STDecoderOpen::PrepareToDecodeAudio, request), 1);
  // Frame 5000 lies 904 frames into the second 4096-frame packet.
  ASSERT_EQ(m.SetPosition(5000), 1);
  Bytes pcm;
  std::vector<STAudioBlock> blocks;
  ASSERT_TRUE(m.DecodeAll(pcm, &blocks));
  // 5000 * 1000 / 44100 is 113: the block reports the frame asked for, not the start of its
  // packet, which would be 92.
  EXPECT_EQ(int64_t{blocks.front().Position}, 5000 * 1000 / 44100);
  // The output is short by exactly 20,000 bytes, leaving 385,720. Had decoding begun at the
  // packet's start, it would hold 904 * 4 = 3616 bytes more. The size must be asserted before
  // std::equal, which reads as many bytes from the source as pcm has.
  ASSERT_EQ(pcm.size(), source.size() - 5000 * 4);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), source.begin() + 5000 * 4));
}

// Each case patches one field of a good file's cookie in place and leaves all box sizes valid, so
// that Open gets as far as the decoder's setup and the refusal comes from there. The offsets used
// are 0 for the frame length (four bytes, big-endian), 5 for the bit depth, 9 for the channels and
// 20 for the rate.
TEST_F(M4aModule, ConfigurationsTheDecoderCannotTakeAreNamed) {
  const std::string path = MakeAlac("t.m4a");
  const Bytes original = ReadBytes(path);
  const size_t cookie = CookieAt(original);
  ASSERT_NE(cookie, std::string::npos);
  struct {
    const char* Name;
    int Field;  // byte offset in the cookie; -1: no cookie at all
    uint32_t Value;
    const char* Line;
  } const cases[] = {
      {"empty cookie", -1, 0, "ALAC: ALAC decoder initialization failure.  [Open]\r\n"},
      {"nine channels", 9, 9, "ALAC: Unsupported channel configuration.  [Open]\r\n"},
      {"no channels", 9, 0, "ALAC: Malformed stream specifications.  [Open]\r\n"},
      {"frame length 32769", 0, 32769, "ALAC: Malformed frame length.  [Open]\r\n"},
      {"bit depth 8", 5, 8, "ALAC: ALAC decoder initialization failure.  [Open]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes bytes = original;
    if (c.Field < 0) {
      // The configuration box keeps only its version and flags; a free box takes the
      // cookie's place, so that every size around it stays right.
      PutBE32(bytes.data() + cookie - 12, 12);
      // The box had 36 bytes: 12 for size, type and version, and 24 for the cookie. It now claims
      // 12, and the free box claims the remaining 24.
      PutBE32(bytes.data() + cookie, 24);
      std::memcpy(bytes.data() + cookie + 4, "free", 4);
    } else if (c.Field == 0) {
      PutBE32(bytes.data() + cookie, c.Value);
    } else {
      bytes[cookie + static_cast<size_t>(c.Field)] = static_cast<uint8_t>(c.Value);
    }
    WriteBytes(F("bad.m4a"), bytes);
    M4AModule m(scratch);
    STDecoderOpen request{};
    EXPECT_EQ(m.Open(F("bad.m4a"), kAllFlags, request), 0);
    // These refusals are reported as information while the error text stays empty, unlike a file
    // without a supported track, whose line is an error.
    EXPECT_EQ(m.Infos(), c.Line);
    EXPECT_EQ(m.Errors(), "");
  }
  // A cookie without a rate takes the sample entry's.
  Bytes bytes = original;
  // The rate is the cookie's last field, bytes 20 to 23 of 24.
  PutBE32(bytes.data() + cookie + 20, 0);
  WriteBytes(F("norate.m4a"), bytes);
  M4AModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(F("norate.m4a"), STDecoderOpen::FillAudioInfo, request), 1) << m.Infos();
  const clWaveFormat format(&request.AudioInfo.WFXEx, sizeof request.AudioInfo.WFXEx);
  EXPECT_EQ(format.GetSampleRate(), 44100u);
}

// A file whose index (at the front) names packets past its end is cut short, not
// damaged: the packets that are there decode under either setting, with one warning.
TEST_F(M4aModule, ACutFileDecodesWhatIsThereAndSaysSo) {
  const std::string path = MakeAlac("t.m4a");
  Bytes bytes = ReadBytes(path);
  // The index is small and stands in front, so a cut at 60 percent falls into the audio data and
  // leaves the index whole.
  bytes.resize(bytes.size() * 6 / 10);
  WriteBytes(F("cut.m4a"), bytes);
  const Bytes source = SplitWav(F("src.wav")).Data;
  for (const uint32_t ignore : {0u, 1u}) {
    // Set before the module opens the file, so that the whole round runs under one value.
    ScopedSettings::Codec(L"m4aIgnoreErrors", ignore);
    M4AModule m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(F("cut.m4a"), kAllFlags, request), 1) << m.Errors();
    Bytes pcm;
    EXPECT_TRUE(m.DecodeAll(pcm)) << m.Errors();
    // Loose bounds, because the cut falls on some byte of the file and not on a packet's edge. A
    // little under 60 percent of the audio is left, as the index takes its share of the bytes.
    EXPECT_GT(pcm.size(), source.size() / 2);
    EXPECT_LT(pcm.size(), source.size());
    // What there is, is the source's start.
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), source.begin()));
    EXPECT_EQ(m.Close(), 1);
    EXPECT_EQ(m.Errors(), "");
    const std::string infos = m.Infos();
    EXPECT_EQ(infos.find("corrupt"), std::string::npos) << infos;
    // A result of 0 means the information text starts with the warning, so no other line came
    // before it. The time in the middle is left open, since it depends on the packet sizes.
    EXPECT_EQ(infos.find("Warning: The audio ends "), 0u) << infos;
    EXPECT_NE(infos.find(" ms); the file is cut short.  [DecodeBlock]\r\n"), std::string::npos) << infos;
  }
}

TEST_F(M4aModule, DamagedPacketIsAnErrorNotSilence) {
  const std::string path = MakeAlac("t.m4a");
  Bytes bytes = ReadBytes(path);
  // FindType gives the place of the four type letters, so the box's content, and with it the first
  // packet, starts 4 bytes on.
  const size_t mdat = FindType(bytes, "mdat");
  ASSERT_NE(mdat, std::string::npos);
  // The first packet's header: an element tag of 7 ends the frame at once.
  for (size_t i = mdat + 4; i < mdat + 12; ++i)
    bytes[i] = 0xFF;
  WriteBytes(F("bad.m4a"), bytes);
  M4AModule m(scratch);
  STDecoderOpen request{};
  // Open must still succeed: the damage lies in the audio data, and it comes to light when the
  // packet is decoded.
  ASSERT_EQ(m.Open(F("bad.m4a"), STDecoderOpen::PrepareToDecodeAudio, request), 1);
  Bytes pcm;
  EXPECT_FALSE(m.DecodeAll(pcm));
  EXPECT_EQ(m.Errors(), "Error m4a audio file is corrupt.  [DecodeBlock]\r\n");
}

// The packets of a block are decoded side by side when the conversion may have threads:
// with damage here and there and errors ignored, the blocks are those of one thread's
// decode, byte for byte, and so is every error line.
TEST_F(M4aModule, SeveralThreadsDecodeWhatOneDecodes) {
  const std::string path = MakeAlac("t.m4a");
  Bytes bytes = ReadBytes(path);
  const size_t mdat = FindType(bytes, "mdat");
  ASSERT_NE(mdat, std::string::npos);
  const size_t span = bytes.size() - mdat;
  // The places are shares of the data and pay no regard to packet edges. 50 and 52 lie close
  // together and the others far apart, so both neighbouring and scattered damage is covered.
  for (const size_t percent : {30, 50, 52, 75})
    for (size_t i = 0; i < 8; ++i) bytes[mdat + span * percent / 100 + i] = 0xFF;
  WriteBytes(F("bad.m4a"), bytes);
  ScopedSettings::Codec(L"m4aIgnoreErrors", 1);
  Bytes pcm[2];
  std::vector<STAudioBlock> blocks[2];
  std::string infos[2];
  // The value is both the thread limit and the index of the results: [1] holds the decode by one
  // thread and [0] the one without a limit. Zero comes last, so the loop ends with the limit
  // lifted.
  for (int threads : {1, 0}) {
    XSys::LimitConversionThreads(threads);
    M4AModule m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(F("bad.m4a"), kAllFlags, request), 1);
    EXPECT_TRUE(m.DecodeAll(pcm[threads], &blocks[threads]));
    EXPECT_EQ(m.Close(), 1);
    infos[threads] = m.Infos();
  }
  XSys::LimitConversionThreads(0);
  // On a machine with one thread both rounds would run alike and prove nothing, so the test fails
  // there instead of passing.
  ASSERT_GT(XSys::ConversionThreads(), 1) << "this machine runs one thread: nothing compared";
  // With errors ignored the line is information and lacks the "[DecodeBlock]" ending of the real
  // error. The four damaged places together give a single line.
  EXPECT_EQ(infos[0], "Error m4a audio file is corrupt.\r\n");
  EXPECT_EQ(infos[1], infos[0]);
  EXPECT_GT(pcm[0].size(), 0u);
  EXPECT_TRUE(pcm[0] == pcm[1]);
  ASSERT_EQ(blocks[0].size(), blocks[1].size());
  for (size_t i = 0; i < blocks[0].size(); ++i) {
    // Copies: the block record is packed.
    const uint32_t lengths[2] = {blocks[0][i].DataLen, blocks[1][i].DataLen};
    const int64_t positions[2] = {blocks[0][i].Position, blocks[1][i].Position};
    EXPECT_EQ(lengths[0], lengths[1]) << i;
    EXPECT_EQ(positions[0], positions[1]) << i;
  }
}

// Set("IDTags") with a blob of the given items.
int SetTags(M4AModule& m, const std::string& path, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> items,
            XMemBuffer& blob) {
  // The blob belongs to the caller, because the record handed to Set just points at it and a test
  // may use the same bytes again. The record carries the target path in Text1 and the blob's size
  // in bytes in Choice. The XStr made from the path must likewise live until Set returns.
  NTag tags;
  for (const auto& [name, value] : items)
    tags.AddTag(name, value);
  EXPECT_TRUE(tags.ToRawData(blob));
  const XStr name = XStr::FromUTF8(path.c_str());
  STModuleValue value{};
  value.Text1 = name.p;
  value.Data = blob.data;
  value.Choice = static_cast<int32_t>(blob.size);
  return m.Set(L"IDTags", value);
}

TEST_F(M4aModule, OneItemBlobKeepsEveryOtherItem) {
  const std::string path = MakeAlac("t.m4a", "-map_metadata -1");
  Tag(path);
  const std::string before = List(path);
  // What Tag prints is not looked at, so this is the proof that the script ran. Without it a
  // failed tagging would show up later as items lost by the write.
  ASSERT_NE(before.find("----:com.apple.iTunes:iTunSMPB="), std::string::npos) << before;
  M4AModule m(scratch);
  XMemBuffer blob;
  ASSERT_EQ(SetTags(m, path, {{L"Title", L"New Title"}}, blob), 1) << m.Errors();
  EXPECT_EQ(List(path),
            "----:com.apple.iTunes:Mood=calm\n"
            "----:com.apple.iTunes:iTunSMPB= 00000000 00000840 000001CA 0000000000002000\n"
            "purd=2020-01-01 10:00:00\n"
            "(c)ART=The Artist\n"
            "(c)alb=The Album\n"
            "(c)nam=New Title\n");
  // The audio is untouched.
  STDecoderOpen request{};
  // A tag write may move the audio when the boxes before it change size, and the packet offsets
  // must then follow. Decoding the file again and comparing it with the source would show a wrong
  // offset.
  ASSERT_EQ(m.Open(path, STDecoderOpen::PrepareToDecodeAudio, request), 1);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm));
  EXPECT_TRUE(pcm == SplitWav(F("src.wav")).Data);
}

TEST_F(M4aModule, HiddenItemsAloneLeaveTheFileUntouched) {
  const std::string path = MakeAlac("t.m4a");
  const Bytes before = ReadBytes(path);
  M4AModule m(scratch);
  XMemBuffer blob;
  // Both names begin with an underscore. With nothing else to write the call counts as a success,
  // and the file must stay the same byte for byte.
  EXPECT_EQ(SetTags(m, path, {{L"_cdtoc", L"1+96+1000"}, {L"_crc", L"ABCD"}}, blob), 1);
  EXPECT_TRUE(ReadBytes(path) == before);
  // A blob without a target names nothing to write.
  STModuleValue value{};
  value.Data = blob.data;
  value.Choice = static_cast<int32_t>(blob.size);
  EXPECT_EQ(m.Set(L"IDTags", value), 0);
}

TEST_F(M4aModule, TagWriteThatFailsInAnyStepAnswersFailure) {
  const std::string path = MakeAlac("t.m4a");
  Tag(path);
  // Bytes behind the last box: the writer will not guess what they are and refuses.
  Bytes bytes = ReadBytes(path);
  // Five bytes are too few even for a box header, which takes eight, so they cannot be read as one
  // more box.
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  WriteBytes(F("tail.m4a"), bytes);
  M4AModule m(scratch);
  XMemBuffer blob;
  EXPECT_EQ(SetTags(m, F("tail.m4a"), {{L"Title", L"New"}}, blob), 0);
  // A refused write must not leave a half-changed file, so the bytes are compared after the failed
  // write, and again after both deletions.
  EXPECT_TRUE(ReadBytes(F("tail.m4a")) == bytes);
  EXPECT_NE(m.Errors(), "");
  // A file that is not there has no tags to merge with.
  EXPECT_EQ(SetTags(m, F("missing.m4a"), {{L"Title", L"New"}}, blob), 0);
  // The deletions fail alike.
  const XStr name = XStr::FromUTF8(F("tail.m4a").c_str());
  // The list of names ends with an empty name, that is, with two nulls in a row. The literal adds
  // one null of its own, so a single written "\0" completes the list.
  const wchar_t names[] = L"Artist\0";
  EXPECT_EQ(m.Record.DeleteATag(m.Instance, name.p, names), 0);
  EXPECT_EQ(m.Record.DeleteATag(m.Instance, name.p, nullptr), 0);
  EXPECT_TRUE(ReadBytes(F("tail.m4a")) == bytes);
}

TEST_F(M4aModule, DeletingNamedItemsOrTheWholeTag) {
  const std::string path = MakeAlac("t.m4a", "-map_metadata -1");
  Tag(path);
  M4AModule m(scratch);
  const XStr name = XStr::FromUTF8(path.c_str());
  // Two names, each with its null, and the literal's own null as the empty name that ends the
  // list. Without the last "\0" there would be no such end, and a reader would run past the array.
  const wchar_t names[] = L"Artist\0Album\0";
  ASSERT_EQ(m.Record.DeleteATag(m.Instance, name.p, names), 1);
  EXPECT_EQ(List(path),
            "----:com.apple.iTunes:Mood=calm\n"
            "----:com.apple.iTunes:iTunSMPB= 00000000 00000840 000001CA 0000000000002000\n"
            "purd=2020-01-01 10:00:00\n"
            "(c)nam=Old Title\n");
  // No names: everything but the gapless item goes, unmapped items too.
  ASSERT_EQ(m.Record.DeleteATag(m.Instance, name.p, L"\0"), 1);
  // The gapless item describes the audio rather than the music's title or artist. Without it a
  // decoder would no longer know how many frames to drop at the start and how many to give out.
  EXPECT_EQ(List(path), "----:com.apple.iTunes:iTunSMPB= 00000000 00000840 000001CA 0000000000002000\n");
}

}  // namespace

namespace {

// Adds nothing to the fixture; the name of its own lets the AAC tests be run and listed as a
// separate suite.
class M4aAacModule : public M4aModule {};

TEST_F(M4aAacModule, GaplessItemGivesExactlyItsFrameCount) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 1 sine 440 sine 660 gain -3"));
  // ffmpeg's encoder primes with 1024 frames; the item states that and the length.
  for (const uint64_t frames : {44100u, 40000u}) {
    SCOPED_TRACE(frames);
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + F("src.wav") + " -c:a aac -b:a 128k " + F("t.m4a")));
    char item[64];
    // The fields are hexadecimal: 400 is 1024 frames of priming, and 44100 frames become
    // 000000000000AC44. The text takes 44 characters and a null, which fits the 64.
    std::snprintf(item, sizeof item, " 00000000 00000400 00000000 %016llX", static_cast<unsigned long long>(frames));
    const std::string program = std::string("import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n") +
                                "f[\"----:com.apple.iTunes:iTunSMPB\"] = [MP4FreeForm(b\"" + item + "\")]\nf.save()\n";
    WriteBytes(F("smpb.py"), Bytes(program.begin(), program.end()));
    ASSERT_TRUE(Shell("/usr/bin/python3 " + F("smpb.py") + " " + F("t.m4a")));
    const RunResult run = RunConverter(scratch.Path(), F("t.m4a"), F("o.wav"));
    EXPECT_EQ(run.Exit, 0) << run.Errors;
    const WavParts out = SplitWav(F("o.wav"));
    ASSERT_TRUE(out.Valid);
    // 176,400 bytes for 44100 frames and 160,000 for 40000, at 4 bytes a frame.
    EXPECT_EQ(out.Data.size(), frames * 4);
  }
}

TEST_F(M4aAacModule, PathIsChosenByTrackAndRawStreamsByName) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 1 sine 440"));
  // The ALAC track comes first, so a decoder that simply took the first track would fail the case
  // below.
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + F("src.wav") + " -i " + F("src.wav") +
                    " -map 0 -map 1 -c:a:0 alac -c:a:1 aac " + F("both.m4a")));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + F("src.wav") + " -c:a aac -f adts " + F("adts.AAC")));
  // The same bytes under another name, so the name is all that can make the two cases differ.
  ASSERT_TRUE(Shell("cp " + F("adts.AAC") + " " + F("adts.m4a")));
  // Choice 2 of the option table, "32 bit". The depth reported by Open then tells which path was
  // taken: 32 for AAC in an MP4, 16 for the raw stream and for Apple Lossless.
  ScopedSettings::Codec(L"M4aDecodeTo", 2);
  struct {
    std::string Path;
    int Result;
    int Bits;
    const char* Errors;
  } const cases[] = {
      // An "mp4a" track wins over an "alac" one, and takes the output depth setting.
      {F("both.m4a"), 1, 32, ""},
      // Capitals or not, ".aac" is a raw stream (with the raw decoder's own settings).
      {F("adts.AAC"), 1, 16, ""},
      // An ".m4a" name goes to the MP4 path even when it holds ADTS frames.
      {F("adts.m4a"), 0, 0, "Error opening tag reader.  [Open]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    M4AModule m(scratch);
    STDecoderOpen request{};
    ASSERT_EQ(m.Open(c.Path, kAllFlags, request), c.Result);
    EXPECT_EQ(m.Errors(), c.Errors);
    if (c.Result == 1) {
      const clWaveFormat format(&request.AudioInfo.WFXEx, sizeof request.AudioInfo.WFXEx);
      EXPECT_EQ(format.GetBitsPerSample(), c.Bits);
      Bytes pcm;
      EXPECT_TRUE(m.DecodeAll(pcm));
      // A lower bound rather than an exact size, as the AAC paths may give out more or fewer
      // frames than the 44100 of the source. For 32 bits it comes to 320,000 bytes, for 16 bits to
      // 160,000.
      EXPECT_GT(pcm.size(), 40000u * 2 * static_cast<unsigned>(c.Bits / 8));
      EXPECT_EQ(m.Close(), 1);
    }
  }
  // The depth setting leaves Apple Lossless at its own depth.
  const std::string alac = MakeAlac("alac.m4a");
  M4AModule m(scratch);
  STDecoderOpen request{};
  ASSERT_EQ(m.Open(alac, STDecoderOpen::FillAudioInfo, request), 1);
  const clWaveFormat format(&request.AudioInfo.WFXEx, sizeof request.AudioInfo.WFXEx);
  EXPECT_EQ(format.GetBitsPerSample(), 16);
}

}  // namespace

namespace {

// Files the fuzz target found.
TEST_F(M4aModule, FuzzFindingsEndCleanly) {
  const std::string folder = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/fuzz/";
  // A sample table that gives one packet nearly a gigabyte: the packet is damage, and no
  // buffer grows to the size the table claims.
  const Bytes huge = ReadBytes(folder + "m4a_module-packet-size-of-a-gigabyte-in-the-sample-table.bin");
  ASSERT_GT(huge.size(), 1u);
  // The file proper starts at the fixture's second byte, hence the check above that there is more
  // than one.
  WriteBytes(F("huge.m4a"), Bytes(huge.begin() + 1, huge.end()));
  // The decoder is used directly and not through the module record, because the test has to look
  // at the packet buffer of its ALAC member.
  clDecoder_M4A decoder(STNStdReport::Silent());
  STDecoderOpen request{};
  const XStr name = XStr::FromUTF8(F("huge.m4a").c_str());
  request.FileName = name.p;
  request.Flags = kAllFlags;
  ASSERT_EQ(decoder.Open(&request), 1);
  // The limit of 100 blocks keeps a decoder that never reports an end from hanging the test. A
  // failed block and a last block are both accepted, as the size of the buffer is what counts
  // here.
  for (int i = 0; i < 100; ++i) {
    STAudioBlock block{};
    if (decoder.DecodeBlock(&block, 0.0) == 0 || block.LastBlock)
      break;
  }
  // Read before Close, while the open file's decoder is still there to be asked.
  EXPECT_LE(decoder.ALAC->PacketBufferSize(), clM4AALACDecoder::kPacketBufferBytes);
  decoder.Close(nullptr);
}

}  // namespace

namespace {

TEST_F(M4aModule, StreamOverHttpDecodesWithoutTagsOrProperties) {
  const std::string path = MakeAlac("t.m4a", "-metadata title=Tt");
  LoopbackHTTPServer server(ReadBytes(path), true);
  M4AModule m(scratch);
  STDecoderOpen request{};
  // The flags ask for tags and properties and the file does have a title, so the null pointers
  // below show that they were passed over, not that there was nothing to read.
  ASSERT_EQ(m.Open(server.URL("s.m4a"), kAllFlags, request), 1) << m.Errors();
  // A stream is read once, from its start: no tags and no properties.
  EXPECT_EQ(static_cast<void*>(request.Tags), nullptr);
  EXPECT_EQ(static_cast<void*>(request.Properties), nullptr);
  EXPECT_EQ(int64_t{request.AudioInfo.Lengthmsec}, 2300);
  Bytes pcm;
  ASSERT_TRUE(m.DecodeAll(pcm)) << m.Errors();
  EXPECT_TRUE(pcm == SplitWav(F("src.wav")).Data);
}

}  // namespace
