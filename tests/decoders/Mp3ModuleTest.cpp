// The "MP3-mpeg123" module through its record: MPEG files made by lame and ffmpeg decode
// to the samples and length mpg123 gives them, tags are read, written and removed in
// the kinds the settings choose, damaged files end cleanly, and http streams (also
// named by a playlist) decode like the local file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "decoders/Mp3TestSupport.h"
#include "decoders/clMpegFeedDecoder.h"
#include "foundation/settings/XRegistry.h"
#include "tags/STInternalTag.h"

using namespace mp3test;

namespace {

constexpr uint32_t kAll = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                          STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

// Bytes of a fixed pseudo-random sequence.
Bytes RandomBytes(size_t count, uint32_t seed) {
  Bytes bytes(count);
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// A 128-byte ID3v1.0 tag with a title.
Bytes Id3v1(const std::string& title) {
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memcpy(tag.data() + 3, title.data(), std::min<size_t>(30, title.size()));
  tag[127] = 255;
  return tag;
}

// An APEv2 tag with header and footer holding text items.
Bytes ApeTag(const std::vector<std::pair<std::string, std::string>>& items) {
  Bytes body;
  for (const auto& [key, value] : items) {
    for (const uint32_t word : {static_cast<uint32_t>(value.size()), 0u})
      for (int i = 0; i < 4; ++i)
        body.push_back(static_cast<uint8_t>(word >> (8 * i)));
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
  }
  const auto frame = [&](uint32_t flags) {
    Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    for (const uint32_t word : {2000u, static_cast<uint32_t>(body.size() + 32), static_cast<uint32_t>(items.size()), flags})
      for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(word >> (8 * i)));
    b.resize(b.size() + 8, 0);
    return b;
  };
  return Concat({frame(0xA0000000u), body, frame(0x80000000u)});
}

// A Lyrics3 v2.00 tag: its fields, then their length in six digits and "LYRICS200".
Bytes Lyrics3v2(const std::string& lyrics) {
  char size[6];
  std::string fields = "LYRICSBEGIN";
  fields += "IND00002" "10";
  std::snprintf(size, sizeof size, "%05zu", lyrics.size());
  fields += std::string("LYR") + size + lyrics;
  char total[7];
  std::snprintf(total, sizeof total, "%06zu", fields.size());
  fields += std::string(total) + "LYRICS200";
  return Bytes(fields.begin(), fields.end());
}

// The four bytes of a syncsafe integer: seven bits in each.
Bytes Syncsafe(uint32_t n) {
  return {static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
          static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

// An ID3v2.4 tag of the frames given (identifier and content). With unsynchronised, the
// tag's flag and every frame's say so, and each frame's content is unsynchronised: a
// zero byte follows every 0xFF that a byte of 0xE0 or more, or a zero, follows.
Bytes Id3v24(const std::vector<std::pair<std::string, Bytes>>& frames, bool unsynchronised) {
  Bytes body;
  for (const auto& [id, content] : frames) {
    Bytes data;
    for (size_t i = 0; i < content.size(); ++i) {
      data.push_back(content[i]);
      const bool next = i + 1 < content.size();
      if (unsynchronised && content[i] == 0xFF && (!next || content[i + 1] >= 0xE0 || content[i + 1] == 0))
        data.push_back(0);
    }
    body.insert(body.end(), id.begin(), id.end());
    const Bytes size = Syncsafe(static_cast<uint32_t>(data.size()));
    body.insert(body.end(), size.begin(), size.end());
    body.push_back(0);
    body.push_back(unsynchronised ? 0x02 : 0x00);
    body.insert(body.end(), data.begin(), data.end());
  }
  body.resize(body.size() + 64, 0);  // padding
  Bytes tag = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(unsynchronised ? 0x80 : 0x00)};
  const Bytes size = Syncsafe(static_cast<uint32_t>(body.size()));
  tag.insert(tag.end(), size.begin(), size.end());
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

// A text frame's content: UTF-8, the text.
Bytes TextContent(const std::string& text) {
  Bytes content = {3};
  content.insert(content.end(), text.begin(), text.end());
  return content;
}

// The byte offset of every frame from at on, while whole frames follow one another.
std::vector<size_t> FrameOffsets(const Bytes& bytes, size_t at) {
  std::vector<size_t> offsets;
  while (at < bytes.size()) {
    const int64_t length = clMpegFeedDecoder::TableFrameLength(bytes.data() + at, bytes.size() - at);
    if (length <= 0 || at + static_cast<size_t>(length) > bytes.size())
      break;
    offsets.push_back(at);
    at += static_cast<size_t>(length);
  }
  return offsets;
}

// A front cover through mutagen (the library under mid3v2), the tag kept at version 2.3
// as lame wrote it: mid3v2 itself would turn it into 2.4, where "A/B" is one artist.
bool AddCover(const std::string& mp3, const std::string& jpeg) {
  return Shell("/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3, APIC; t = ID3(sys.argv[1]); "
               "t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='Cover', data=open(sys.argv[2], 'rb').read())); "
               "t.save(v2_version=3)\" " + mp3 + " " + jpeg);
}

void Tagging(const wchar_t* name, uint32_t value) {
  XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
}

class Mp3ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<wvtest::ScopedSettings>(F("XRegistry"));
    // Repeatable dither: the same streams on every run. With sox's random dither, one run
    // in a few dozen cut a stream where the cut frame and the tags behind it read as a
    // stereo header; mpg123 then starts its WAV output again in the new format and leaves
    // only that last frame as the reference.
    ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 3 sine 440 sine 660 gain -3"));
  }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // The module's float decode of path equals mpg123's, sample for sample.
  void ExpectSameAsMpg123(const std::string& path, const std::string& what) {
    ExpectSameAsMpg123(path, what, Mpg123Decode(path, true));
  }
  // The same against mpg123's float decode of path made already.
  void ExpectSameAsMpg123(const std::string& path, const std::string& what, const WavParts& reference) {
    ASSERT_TRUE(reference.Valid) << what;
    Mp3Module module(scratch);
    module.AskFloat();
    ASSERT_EQ(module.Open(path, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1)
        << what << ": " << module.Errors();
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm)) << what << ": " << module.Errors();
    EXPECT_EQ(module.Errors(), "") << what;
    const auto& format = module.Request.AudioInfo.WFXEx.Format;
    EXPECT_EQ(format.wFormatTag, 3) << what;
    EXPECT_EQ(format.nChannels, wvtest::LE32(reference.Fmt.data() + 2) & 0xFFFF) << what;
    EXPECT_EQ(format.nSamplesPerSec, wvtest::LE32(reference.Fmt.data() + 4)) << what;
    EXPECT_EQ(pcm.size(), reference.Data.size()) << what;
    EXPECT_TRUE(pcm == reference.Data) << what;
    // The announced length is the decoded one, to the millisecond, for streams whose
    // headers state it.
    if (what.find("no Xing") == std::string::npos && what.find("MP2") == std::string::npos) {
      const int64_t ms = static_cast<int64_t>(pcm.size() / 4 / format.nChannels) * 1000 / format.nSamplesPerSec;
      EXPECT_NEAR(module.Request.AudioInfo.Lengthmsec, ms, 1) << what;
    }
  }

  // Set("IDTags") of a fresh module instance.
  int WriteTags(const std::string& path, const NTag& tags, std::string* errors = nullptr) {
    XMemBuffer blob;
    EXPECT_TRUE(tags.ToRawData(blob));
    const XStr name = XStr::FromUTF8(path.c_str());
    STModuleValue value{};
    value.Text1 = name.p;
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    Mp3Module module(scratch, "write");
    const int result = module.Set(L"IDTags", value);
    if (errors != nullptr)
      *errors = module.Errors();
    return result;
  }

  NTag ReadTags(const std::string& path, std::string* kinds = nullptr) {
    Mp3Module module(scratch, "read");
    EXPECT_EQ(module.Open(path, STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps), 1) << module.Errors();
    if (kinds != nullptr) {
      NTag properties = module.Properties();
      *kinds = TagValue(properties, L"ID Tag");
    }
    return module.Tags();
  }

  ScratchFolder scratch;
  std::unique_ptr<wvtest::ScopedSettings> settings;
};

}  // namespace

TEST_F(Mp3ModuleTest, StreamsOfLameAndFfmpegDecodeToMpg123sSamplesAndLength) {
  struct Case {
    const char* Name;
    const char* Make;  // IN is s.wav (or the resampled source), OUT the stream
    int Rate;          // 0: the 44.1 kHz source
  };
  const Case cases[] = {
      {"VBR -V2", "lame --quiet -V2 IN OUT", 0},
      {"CBR 128", "lame --quiet -b 128 IN OUT", 0},
      {"mono", "lame --quiet -m m -V4 IN OUT", 0},
      {"MP2", "ffmpeg -v error -i IN -c:a mp2 -b:a 192k -f mp2 OUT", 0},
      {"no Xing header", "lame --quiet -t -b 96 IN OUT", 0},
      {"8 kHz", "lame --quiet -V5 IN OUT", 8000},
      {"11.025 kHz", "lame --quiet -b 32 IN OUT", 11025},
      {"16 kHz", "lame --quiet -V5 IN OUT", 16000},
      {"22.05 kHz", "lame --quiet -V5 IN OUT", 22050},
      {"32 kHz", "lame --quiet -V5 IN OUT", 32000},
      {"48 kHz", "lame --quiet -V0 IN OUT", 48000},
  };
  for (const Case& c : cases) {
    std::string in = F("s.wav");
    if (c.Rate != 0) {
      in = F("s" + std::to_string(c.Rate) + ".wav");
      ASSERT_TRUE(Shell("sox " + F("s.wav") + " -r " + std::to_string(c.Rate) + " " + in)) << c.Name;
    }
    const std::string out = F("t.mp3");
    std::string make = c.Make;
    make.replace(make.find("IN"), 2, in);
    make.replace(make.find("OUT"), 3, out);
    ASSERT_TRUE(Shell("rm -f " + out + " && " + make)) << c.Name;
    ExpectSameAsMpg123(out, c.Name);
  }
}

// Tags at a file's end (APEv2, Lyrics3v2 and ID3v1, alone and in the orders taggers leave
// them) are no audio: the gapless decode stays mpg123's, sample for sample, and the
// untagged file's. The same holds for the first frames of a longer stream whose Xing
// header still states the whole (a cut file, tags behind the cut), where the tags'
// bytes complete the frame the cut ends in. One encoding, whole or cut, per case; the
// tails share its stream and its untagged reference.
struct EndTagsCase {
  const char* Name;
  const char* Make;  // IN the source, OUT the stream
  bool Cut;
};

// The case as ctest lists it beside the test's name.
void PrintTo(const EndTagsCase& e, std::ostream* out) {
  *out << e.Name << (e.Cut ? " cut" : " whole");
}

class Mp3EndTagsTest : public Mp3ModuleTest, public ::testing::WithParamInterface<EndTagsCase> {};

TEST_P(Mp3EndTagsTest, EndTagsLeaveTheGaplessDecodeAsMpg123s) {
  const EndTagsCase& e = GetParam();
  const Bytes ape = ApeTag({{"Title", "Song"}, {"REPLAYGAIN_TRACK_GAIN", "-4.08 dB"}, {"MP3GAIN_MINMAX", "000,179"}});
  const Bytes lyrics = Lyrics3v2("[00:01]first line\r\n[00:02]second line");
  const struct {
    const char* Name;
    Bytes Tail;
  } tails[] = {
      {"APEv2", ape},
      {"APEv2 and ID3v1", Concat({ape, Id3v1("Song")})},
      {"Lyrics3v2 and ID3v1", Concat({lyrics, Id3v1("Song")})},
      {"APEv2, Lyrics3v2 and ID3v1", Concat({ape, lyrics, Id3v1("Song")})},
      {"Lyrics3v2, APEv2 and ID3v1", Concat({lyrics, ape, Id3v1("Song")})},
  };
  // A whole stream of one second; a cut one of about the first second of three.
  std::string source = F("s.wav");
  if (!e.Cut) {
    source = F("source.wav");
    ASSERT_TRUE(Shell("sox " + F("s.wav") + " " + source + " trim 0 1"));
  }
  std::string make = e.Make;
  make.replace(make.find("IN"), 2, source);
  make.replace(make.find("OUT"), 3, F("plain.mp3"));
  ASSERT_TRUE(Shell(make));
  Bytes plain = ReadBytes(F("plain.mp3"));
  // The cut ends 100 bytes short of the end of the frame that holds byte 12000: each
  // tail is longer, so mpg123 decodes that frame whole from the tail's first bytes.
  constexpr size_t kCutNear = 12000, kShort = 100;
  if (e.Cut) {
    ASSERT_GT(plain.size(), 2 * kCutNear);
    const std::vector<size_t> frames = FrameOffsets(plain, 0);
    const auto next = std::upper_bound(frames.begin(), frames.end(), kCutNear);
    ASSERT_TRUE(next != frames.begin() && next != frames.end());
    ASSERT_GT(*next - *(next - 1), kShort + 4) << "the frame the cut ends in keeps its header";
    plain.resize(*next - kShort);
    wvtest::WriteBytes(F("plain.mp3"), plain);
  }
  const WavParts untagged = Mpg123Decode(F("plain.mp3"), true);
  ASSERT_TRUE(untagged.Valid);
  for (const auto& t : tails) {
    SCOPED_TRACE(t.Name);
    wvtest::WriteBytes(F("t.mp3"), Concat({plain, t.Tail}));
    const WavParts reference = Mpg123Decode(F("t.mp3"), true);
    ASSERT_TRUE(reference.Valid);
    if (!e.Cut) {
      ExpectSameAsMpg123(F("t.mp3"), std::string(e.Name) + ", " + t.Name, reference);
      // mpg123 itself leaves the tags out: its decode is the untagged file's.
      EXPECT_TRUE(reference.Data == untagged.Data);
      continue;
    }
    ASSERT_GT(t.Tail.size(), kShort);
    // The frame the cut ends in counts: mpg123 gives one frame more than without tags.
    EXPECT_GT(reference.Data.size(), untagged.Data.size());
    Mp3Module module(scratch);
    module.AskFloat();
    ASSERT_EQ(module.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1)
        << module.Errors();
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm)) << module.Errors();
    EXPECT_EQ(pcm.size(), reference.Data.size());
    EXPECT_TRUE(pcm == reference.Data);
    // The encoder's delay is gone at the start: the first samples are the untagged
    // file's first samples.
    ASSERT_GE(pcm.size(), 4096u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 4096, untagged.Data.begin()));
  }
}

const EndTagsCase kEndTagsCases[] = {
    {"VBR -V2", "lame --quiet -V2 IN OUT", false},
    {"CBR 128", "lame --quiet -b 128 IN OUT", false},
    {"ABR 96 mono", "lame --quiet -m m --abr 96 IN OUT", false},
    {"VBR -V2", "lame --quiet -V2 IN OUT", true},
    {"CBR 128", "lame --quiet -b 128 IN OUT", true},
    {"ABR 96 mono", "lame --quiet -m m --abr 96 IN OUT", true},
};

INSTANTIATE_TEST_SUITE_P(Encodings, Mp3EndTagsTest, ::testing::ValuesIn(kEndTagsCases),
                         [](const ::testing::TestParamInfo<EndTagsCase>& info) {
                           std::string name;
                           for (const char* p = info.param.Name; *p != 0; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p)))
                               name += *p;
                           return name + (info.param.Cut ? "_Cut" : "_Whole");
                         });

// Frames at a stream's edges, as mpg123 --gapless decodes them: the first frames (the
// Info frame among them) before junk, the last frame running into an APEv2 tag behind a
// cut (with an ID3v2 tag in front), tags of several kinds at the end, and leading ID3v2
// tags whose frames or flags the frame search must not trip over, also in front of a
// stream of three frames with bytes behind it that are no frame. Each file gives
// mpg123's samples and length, without an error line.
TEST_F(Mp3ModuleTest, FramesAtTheEdgesDecodeAsMpg123sGaplessDecode) {
  // Repeatable dither: the same streams on every run.
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("r.wav") + " synth 3.3 sine 440 sine 660 gain -3"));
  ASSERT_TRUE(Shell("lame --quiet -b 192 " + F("r.wav") + " " + F("cbr.mp3")));
  ASSERT_TRUE(Shell("lame --quiet -V2 " + F("r.wav") + " " + F("vbr.mp3")));
  ASSERT_TRUE(Shell("lame --quiet -t -b 32 " + F("r.wav") + " " + F("bare.mp3")));
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("short.wav") + " synth 0.05 sine 440 gain -3"));
  ASSERT_TRUE(Shell("lame --quiet -t -b 128 " + F("short.wav") + " " + F("short.mp3")));
  const Bytes cbr = ReadBytes(F("cbr.mp3"));
  const Bytes vbr = ReadBytes(F("vbr.mp3"));
  const Bytes bare = ReadBytes(F("bare.mp3"));
  const Bytes shortStream = ReadBytes(F("short.mp3"));
  const std::vector<size_t> cbrFrames = FrameOffsets(cbr, 0);
  ASSERT_GT(cbrFrames.size(), 100u);
  ASSERT_EQ(FrameOffsets(shortStream, 0).size(), 3u);

  std::string junkText;
  while (junkText.size() < 100)
    junkText += "not a frame, ";
  const Bytes junk(junkText.begin(), junkText.begin() + 100);
  const Bytes ape = ApeTag({{"Title", "Song"}, {"Artist", "Someone"}});
  const Bytes lyrics = Lyrics3v2("[00:01]first line\r\n[00:02]second line");
  const Bytes id3v24 = Id3v24({{"TIT2", TextContent("Song")}, {"TPE1", TextContent("Someone")}}, false);
  // The zeros and 0xFF bytes of a binary frame come out unsynchronised.
  const Bytes privateData = {'o', 'r', 'g', 0, 0xFF, 0xFB, 0x90, 0x64, 0xFF, 0x00, 0xFF, 0xE0, 0xFF};
  const Bytes unsynchronised = Id3v24({{"TIT2", TextContent("Song")}, {"PRIV", privateData}}, true);
  const auto junkAfterFrame = [&](size_t frames) {
    Bytes damaged(cbr.begin(), cbr.begin() + static_cast<long>(cbrFrames[frames]));
    damaged.insert(damaged.end(), junk.begin(), junk.end());
    damaged.insert(damaged.end(), cbr.begin() + static_cast<long>(cbrFrames[frames]), cbr.end());
    return damaged;
  };
  const auto cutBefore = [&](size_t bytes) { return Bytes(bare.begin(), bare.end() - static_cast<long>(bytes)); };

  struct Case {
    std::string Name;
    Bytes File;  // empty: made by Make
    std::string Make;  // a command that writes the file, OUT its path
  };
  const std::string sylt =
      "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3, TIT2, SYLT, Encoding; t = ID3(); "
      "t.add(TIT2(encoding=3, text='Song')); "
      "t.add(SYLT(encoding=Encoding.UTF16, lang='eng', format=2, type=1, desc='lyrics', "
      "text=[('first line', 0), ('second line', 1000)])); t.save(sys.argv[1], v2_version=3)\" OUT";
  const std::vector<Case> cases = {
      {"CBR 192, junk after frame 2", junkAfterFrame(2), ""},
      {"CBR 192, junk after frame 3", junkAfterFrame(3), ""},
      {"CBR 192, APEv2 and Lyrics3v2", Concat({cbr, ape, lyrics}), ""},
      {"VBR -V2, APEv2 and Lyrics3v2", Concat({vbr, ape, lyrics}), ""},
      {"no Xing header, cut 10 bytes before the end, APEv2 behind, ID3v2.4 in front",
       Concat({id3v24, cutBefore(10), ape}), ""},
      {"no Xing header, cut 47 bytes before the end, APEv2 behind, ID3v2.4 in front",
       Concat({id3v24, cutBefore(47), ape}), ""},
      {"no Xing header, cut 80 bytes before the end, APEv2 behind, ID3v2.4 in front",
       Concat({id3v24, cutBefore(80), ape}), ""},
      {"no Xing header, three frames, ID3v2.3 with a SYLT frame", shortStream, sylt},
      {"no Xing header, three frames, unsynchronised ID3v2.4", Concat({unsynchronised, shortStream}), ""},
      // A stream too short for a chain of four frames, with bytes behind it that the end
      // trimming does not take away.
      {"no Xing header, three frames, ID3v2.3 with a SYLT frame, Lyrics3v2 behind", Concat({shortStream, lyrics}),
       sylt},
      {"no Xing header, three frames, unsynchronised ID3v2.4, Lyrics3v2 and ID3v1 behind",
       Concat({unsynchronised, shortStream, lyrics, Id3v1("Song")}), ""},
      {"no Xing header, three frames, unsynchronised ID3v2.4, zeros behind",
       Concat({unsynchronised, shortStream, Bytes(100, 0)}), ""},
      {"no Xing header, three frames, ID3v2.4, two bytes of a fourth header behind",
       Concat({id3v24, shortStream, Bytes{0xFF, 0xFB}}), ""},
      {"no Xing header, CBR 32, unsynchronised ID3v2.4", Concat({unsynchronised, bare}), ""},
      // An ID3v1 tag whose "TAG" follows the first three bytes of a header: with it they
      // are a frame header of 32 kbit/s, whose frame the tag makes whole; or only two.
      {"no Xing header, three frames, three bytes of a header before an ID3v1 tag",
       Concat({shortStream, Bytes{0xFF, 0xFB, 0x10}, Id3v1("Song")}), ""},
      {"no Xing header, three frames, two bytes of a header before an ID3v1 tag",
       Concat({shortStream, Bytes{0xFF, 0xFB}, Id3v1("Song")}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = F("edge.mp3");
    wvtest::WriteBytes(path, c.File);
    if (!c.Make.empty()) {
      std::string make = c.Make;
      make.replace(make.find("OUT"), 3, path);
      ASSERT_TRUE(Shell(make));
    }
    ExpectSameAsMpg123(path, c.Name);
  }
}

// A public file of an Info frame (stating 7826 frames), two audio frames and 27 zero
// bytes: the last 128 bytes begin "TAG" inside the last frame's header, so the file ends
// as if an ID3v1 tag cut that frame. mpg123 reads its frames on into such a tag, and
// decodes both; so does the module, sample for sample. The file is cut short of what its
// Info frame states, and says so with the length those two frames have.
TEST_F(Mp3ModuleTest, ALastFrameWhoseHeaderAnEndTagSeemsToCutDecodesAsMpg123s) {
  const std::string path = F("tipl.mp3");
  ASSERT_TRUE(Shell("cp " + std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/tags/id3v2/v2.4-tipl.mp3 " + path));
  const WavParts reference = Mpg123Decode(path, true);
  ASSERT_TRUE(reference.Valid);
  EXPECT_EQ(reference.Data.size(), 1775u * 2 * 4);
  Mp3Module module(scratch);
  module.AskFloat();
  ASSERT_EQ(module.Open(path, STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1)
      << module.Errors();
  Bytes pcm;
  ASSERT_TRUE(module.DecodeAll(pcm)) << module.Errors();
  EXPECT_EQ(module.Errors(), "");
  EXPECT_EQ(pcm.size(), reference.Data.size());
  EXPECT_TRUE(pcm == reference.Data);
  EXPECT_NE(module.Infos().find("Warning: The audio ends 204394 ms before the length its header states (204434 ms); "
                                "the file is cut short."),
            std::string::npos)
      << module.Infos();
}

TEST_F(Mp3ModuleTest, SixteenBitOutputIsMpg123sWithinOneStepAndTheGaplessLengthOfIt) {
  ASSERT_TRUE(Shell("lame --quiet -V2 " + F("s.wav") + " " + F("t.mp3")));
  const WavParts reference = Mpg123Decode(F("t.mp3"), false);
  ASSERT_TRUE(reference.Valid);
  Mp3Module module(scratch);
  ASSERT_EQ(module.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1);
  Bytes pcm;
  ASSERT_TRUE(module.DecodeAll(pcm)) << module.Errors();
  EXPECT_EQ(module.Request.AudioInfo.WFXEx.Format.wBitsPerSample, 16);
  ASSERT_EQ(pcm.size(), reference.Data.size());
  const auto ours = Samples16(pcm);
  const auto theirs = Samples16(reference.Data);
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::abs(ours[i] - theirs[i]));
  EXPECT_LE(worst, 1);
  // 3 s at 44.1 kHz: the encoder's delay and padding are gone, once.
  EXPECT_EQ(pcm.size() / 4, 3u * 44100u);
}

TEST_F(Mp3ModuleTest, OutputChoicesGiveTheirDepths) {
  ASSERT_TRUE(Shell("lame --quiet -b 128 " + F("s.wav") + " " + F("t.mp3")));
  struct Case {
    uint32_t Setting;
    uint16_t Tag, Bits;
  };
  const Case cases[] = {{0, 1, 16}, {1, 1, 24}, {2, 1, 32}, {3, 3, 32}, {4, 1, 16}, {5, 1, 24}};
  for (const Case& c : cases) {
    wvtest::ScopedSettings::Codec(L"Mp3DecodeTo", c.Setting);
    Mp3Module module(scratch);
    ASSERT_EQ(module.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1);
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm));
    EXPECT_EQ(module.Request.AudioInfo.WFXEx.Format.wFormatTag, c.Tag) << c.Setting;
    EXPECT_EQ(module.Request.AudioInfo.WFXEx.Format.wBitsPerSample, c.Bits) << c.Setting;
    EXPECT_EQ(pcm.size(), 3u * 44100u * 2u * (c.Bits / 8u)) << c.Setting;
  }
}

TEST_F(Mp3ModuleTest, TagsAndCoverOfLameAndMid3v2AreRead) {
  ASSERT_TRUE(Shell("lame --quiet -V2 --add-id3v2 --tt T --ta \"A/B\" " + F("s.wav") + " " + F("t.mp3")));
  ASSERT_TRUE(Shell("convert -size 16x8 xc:green " + F("cover.jpg")));
  ASSERT_TRUE(AddCover(F("t.mp3"), F("cover.jpg")));
  Mp3Module module(scratch);
  ASSERT_EQ(module.Open(F("t.mp3"), kAll), 1) << module.Errors();
  NTag tags = module.Tags();
  EXPECT_EQ(TagValue(tags, L"TITLE"), "T");
  EXPECT_EQ(TagValue(tags, L"ARTIST"), "A\rB");
  XStr type, description;
  const STInternalTag* cover = tags.GetAlbumArt(1, type, description);
  ASSERT_NE(cover, nullptr);
  const Bytes jpeg = ReadBytes(F("cover.jpg"));
  ASSERT_GE(cover->Data.size, jpeg.size());
  EXPECT_EQ(0, std::memcmp(cover->Data.data + cover->Data.size - jpeg.size(), jpeg.data(), jpeg.size()));
  NTag properties = module.Properties();
  EXPECT_EQ(TagValue(properties, L"Encoder"), "LAME 3.100");
  EXPECT_EQ(TagValue(properties, L"Encoder Settings"), "Variable Bit Rate  -V 2  (Standard)");
  EXPECT_EQ(TagValue(properties, L"MPEG Version"), "MPEG 1 Layer III");
  EXPECT_EQ(TagValue(properties, L"Gapless"), "Yes");
  EXPECT_EQ(TagValue(properties, L"Sample Count"), "132,300");
  EXPECT_NE(TagValue(properties, L"Contains").find("Album Art"), std::string::npos);
  EXPECT_EQ(TagValue(properties, L"MPEG Technical").rfind("Header: Lame [delay: 576 padding: ", 0), 0u);
  Bytes pcm;
  ASSERT_TRUE(module.DecodeAll(pcm));
  EXPECT_EQ(pcm.size(), 132300u * 4u);
}

TEST_F(Mp3ModuleTest, AHeaderlessCbrFileHasNoGaplessAndADecodeErrorModeOption) {
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + F("s.wav") + " -c:a libmp3lame -b:a 128k -write_xing 0 " + F("t.mp3")));
  Mp3Module module(scratch);
  ASSERT_EQ(module.Open(F("t.mp3"), kAll), 1) << module.Errors();
  NTag properties = module.Properties();
  EXPECT_EQ(TagValue(properties, L"Gapless"), "No");
  EXPECT_EQ(TagValue(properties, L"Encoder Settings"), "Constant Bit Rate 128 kbps");
  EXPECT_EQ(TagValue(properties, L"MPEG Technical").rfind("Header: (none)", 0), 0u);
  STModuleValue value{};
  value.Index = 1;
  value.Choice = 1;
  ASSERT_EQ(module.Get(L"Options", value), 1);
  EXPECT_EQ(Narrow(XStr(value.Text1)), "Decode Errors");
  EXPECT_EQ(Narrow(XStr(value.Text2)), "CodecOptions\\Mp3DecodeErrors");
  EXPECT_EQ(Narrow(XStr(value.Text3)), "Report as Error");
  value = STModuleValue{};
  value.Index = 9;
  EXPECT_EQ(module.Get(L"Decodes", value), 0);
  value.Index = 8;
  ASSERT_EQ(module.Get(L"Decodes", value), 1);
  EXPECT_EQ(Narrow(XStr(value.Text1)), ".mpeg");
}

TEST_F(Mp3ModuleTest, LameReplayGainBecomesATagWhenTheFileHasNone) {
  ASSERT_TRUE(Shell("lame --quiet -V2 --replaygain-accurate " + F("s.wav") + " " + F("t.mp3")));
  Mp3Module module(scratch);
  ASSERT_EQ(module.Open(F("t.mp3"), kAll), 1) << module.Errors();
  NTag tags = module.Tags();
  const std::string gain = TagValue(tags, L"replaygain_track_gain");
  ASSERT_NE(gain, "(none)");
  EXPECT_EQ(gain.substr(gain.size() - 3), " dB");
  EXPECT_NE(gain.find('.'), std::string::npos);
}

TEST_F(Mp3ModuleTest, SeekingLandsWhereADecodeFromTheStartIs) {
  ASSERT_TRUE(Shell("lame --quiet -V2 " + F("s.wav") + " " + F("t.mp3")));
  Mp3Module whole(scratch, "whole");
  whole.AskFloat();
  ASSERT_EQ(whole.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1);
  Bytes all;
  ASSERT_TRUE(whole.DecodeAll(all));
  Mp3Module module(scratch);
  module.AskFloat();
  ASSERT_EQ(module.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1);
  EXPECT_EQ(module.SetPosition(0), 1);
  ASSERT_EQ(module.SetPosition(100000), 1);
  Bytes tail;
  ASSERT_TRUE(module.DecodeAll(tail)) << module.Errors();
  const size_t offset = 100000u * 8u;
  ASSERT_EQ(tail.size(), all.size() - offset);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + static_cast<long>(offset)));
  // Past the end lands at the end.
  ASSERT_EQ(module.SetPosition(10000000), 1);
  Bytes none;
  ASSERT_TRUE(module.DecodeAll(none));
  EXPECT_TRUE(none.empty());
}

// A stream whose frames change kind without changing the output format (MPEG-2 Layer III
// frames of 576 samples, Layer II frames of 1152, both 24 kHz mono): every move, back or
// forward, into either part lands where a decode from the start is, with its samples.
// (The library's own seek lost or added frames here, and set up for one kind of frame it
// decoded the other into a buffer too small for it.)
TEST_F(Mp3ModuleTest, SeekingInAStreamWhoseFramesChangeKindLandsWhereADecodeFromTheStartIs) {
  ASSERT_TRUE(Shell("sox -R -n -r 24000 -c 1 -b 16 " + F("m.wav") + " synth 2 sine 440 gain -3"));
  ASSERT_TRUE(Shell("lame --quiet -t -m m -b 32 --resample 24 " + F("m.wav") + " " + F("l3.mp3")));
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + F("m.wav") + " -c:a mp2 -b:a 64k -f mp2 " + F("l2.mp2")));
  const Bytes layer3 = ReadBytes(F("l3.mp3"));
  const Bytes layer2 = ReadBytes(F("l2.mp2"));
  ASSERT_GT(layer3.size(), 4u);
  ASSERT_GT(layer2.size(), 4u);
  // Version, layer and rate index: MPEG-2 Layer III and Layer II at 24 kHz.
  ASSERT_EQ(layer3[1] & 0x1E, 0x12);
  ASSERT_EQ(layer2[1] & 0x1E, 0x14);
  ASSERT_EQ(layer3[2] & 0x0C, layer2[2] & 0x0C);
  wvtest::WriteBytes(F("joined.mp3"), Concat({layer3, layer2, layer3}));

  Mp3Module whole(scratch, "whole");
  whole.AskFloat();
  ASSERT_EQ(whole.Open(F("joined.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1) << whole.Errors();
  Bytes all;
  ASSERT_TRUE(whole.DecodeAll(all)) << whole.Errors();
  const size_t frames = all.size() / 4;
  ASSERT_GT(frames, 5u * 24000u);

  Mp3Module module(scratch);
  module.AskFloat();
  ASSERT_EQ(module.Open(F("joined.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1);
  for (int i = 0; i < 3; ++i) {
    STAudioBlock block{};
    ASSERT_EQ(module.DecodeBlock(block), 1);
  }
  // Forward into the Layer II part, back into the first part, forward into the last.
  for (const int64_t position : {int64_t{60000}, int64_t{100}, int64_t{30000}, int64_t{100000}, int64_t{60000}}) {
    ASSERT_EQ(module.SetPosition(position), 1) << position;
    Bytes part;
    ASSERT_TRUE(module.DecodeAll(part)) << position << ": " << module.Errors();
    ASSERT_EQ(part.size(), all.size() - static_cast<size_t>(position) * 4) << position;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + position * 4)) << position;
  }
  EXPECT_EQ(module.Errors(), "");
}

TEST_F(Mp3ModuleTest, ADecodeRangeCutsTheTrimmedSamples) {
  ASSERT_TRUE(Shell("lame --quiet -V2 " + F("s.wav") + " " + F("t.mp3")));
  Mp3Module whole(scratch, "whole");
  whole.AskFloat();
  ASSERT_EQ(whole.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1);
  Bytes all;
  ASSERT_TRUE(whole.DecodeAll(all));
  Mp3Module module(scratch);
  module.AskFloat();
  STModuleValue range{};
  range.InValue = 1000;
  range.OutValue = 45100;
  ASSERT_EQ(module.Set(L"Set Decode Range", range), 1);
  ASSERT_EQ(module.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo), 1);
  EXPECT_EQ(module.Request.AudioInfo.Lengthmsec, 1000);
  Bytes part;
  ASSERT_TRUE(module.DecodeAll(part));
  ASSERT_EQ(part.size(), 44100u * 8u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + 8000));
}

TEST_F(Mp3ModuleTest, DamagedFilesEndCleanly) {
  ASSERT_TRUE(Shell("lame --quiet -b 128 " + F("s.wav") + " " + F("t.mp3")));
  const Bytes good = ReadBytes(F("t.mp3"));
  // Cut in the middle of a frame.
  wvtest::WriteBytes(F("cut.mp3"), Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2 + 77)));
  // Garbage of 5000 bytes between frames.
  Bytes garbage(good.begin(), good.begin() + 20000);
  for (int i = 0; i < 5000; ++i)
    garbage.push_back(static_cast<uint8_t>(i * 131 + 7));
  garbage.insert(garbage.end(), good.begin() + 20000, good.end());
  wvtest::WriteBytes(F("garbage.mp3"), garbage);
  wvtest::WriteBytes(F("random.mp3"), RandomBytes(100000, 11));
  ASSERT_TRUE(Shell(": > " + F("empty.mp3")));

  struct Case {
    const char* Name;
    bool Opens;
    size_t MinBytes;  // decoded at least (16-bit stereo)
    size_t MaxBytes;
  };
  const Case cases[] = {
      {"cut.mp3", true, 3 * 44100 * 4 / 2 - 4 * 1152 * 4, 3 * 44100 * 4 / 2 + 4 * 1152 * 4},
      // The gapless length of the stream still holds: the garbage is stepped over.
      {"garbage.mp3", true, 3 * 44100 * 4, 3 * 44100 * 4},
      {"random.mp3", false, 0, 0},
      {"empty.mp3", false, 0, 0},
  };
  for (const Case& c : cases) {
    Mp3Module module(scratch, "damaged");
    const int opened = module.Open(F(c.Name), STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo);
    if (!c.Opens) {
      // Random bytes hold a header by chance now and then, but no chain of frames.
      EXPECT_EQ(opened, 0) << c.Name;
      EXPECT_FALSE(module.Errors().empty()) << c.Name;
      continue;
    }
    ASSERT_EQ(opened, 1) << c.Name << ": " << module.Errors();
    Bytes pcm;
    const bool ended = module.DecodeAll(pcm, 10000);
    EXPECT_TRUE(ended || !module.Errors().empty()) << c.Name;
    EXPECT_GE(pcm.size(), c.MinBytes) << c.Name;
    EXPECT_LE(pcm.size(), c.MaxBytes) << c.Name;
  }
  Mp3Module empty(scratch, "empty");
  EXPECT_EQ(empty.Open(F("empty.mp3"), STDecoderOpen::PrepareToDecodeAudio), 0);
  EXPECT_EQ(empty.Errors(), "Error valid mp3 frame not found.  [Init]\r\n");
}

TEST_F(Mp3ModuleTest, ChanceHeadersInJunkBetweenFramesAreNotDecoded) {
  // Repeatable dither: the same stream on every run.
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("r.wav") + " synth 3 sine 440 sine 660 gain -3"));
  ASSERT_TRUE(Shell("lame --quiet -b 128 " + F("r.wav") + " " + F("t.mp3")));
  const Bytes good = ReadBytes(F("t.mp3"));
  // The start of frame 40 (the Info frame is frame 0).
  size_t frame = 0;
  for (int i = 0; i < 40; ++i) {
    const int64_t length = clMpegFeedDecoder::TableFrameLength(good.data() + frame, good.size() - frame);
    ASSERT_GT(length, 0) << i;
    frame += static_cast<size_t>(length);
  }
  const int64_t frameLength = clMpegFeedDecoder::TableFrameLength(good.data() + frame, good.size() - frame);
  ASSERT_GT(frameLength, 100);
  const uint8_t* header = good.data() + frame;

  Mp3Module clean(scratch, "clean");
  ASSERT_EQ(clean.Open(F("t.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1);
  Bytes reference;
  ASSERT_TRUE(clean.DecodeAll(reference));
  ASSERT_EQ(reference.size(), 3u * 44100u * 4u);

  struct Case {
    const char* Name;
    uint8_t Header[4];  // planted in the junk, where no frame follows it
  };
  const Case cases[] = {
      {"the stream's own header", {header[0], header[1], header[2], header[3]}},
      {"a Layer I header", {0xFF, 0xFF, header[2], header[3]}},
      {"a mono header", {header[0], header[1], header[2], static_cast<uint8_t>(header[3] | 0xC0)}},
      {"a 48 kHz header", {header[0], header[1], static_cast<uint8_t>((header[2] & 0xF3) | 0x04), header[3]}},
  };
  for (const Case& c : cases) {
    // Frame 40 ends after 100 of its bytes; junk follows, then frame 41 and the rest.
    Bytes junk(3000, 0x55);
    for (size_t at : {size_t{900}, size_t{1700}})
      std::memcpy(junk.data() + at, c.Header, 4);
    Bytes damaged(good.begin(), good.begin() + static_cast<long>(frame + 100));
    damaged.insert(damaged.end(), junk.begin(), junk.end());
    damaged.insert(damaged.end(), good.begin() + static_cast<long>(frame) + frameLength, good.end());
    wvtest::WriteBytes(F("junk.mp3"), damaged);

    Mp3Module module(scratch, "junk");
    ASSERT_EQ(module.Open(F("junk.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1) << c.Name << ": " << module.Errors();
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm)) << c.Name << ": " << module.Errors();
    // Every frame of the stream counts once, the cut one included, and no other.
    EXPECT_EQ(pcm.size(), reference.size()) << c.Name;
    if (pcm.size() != reference.size())
      continue;
    // A second after the damage the samples are the clean stream's again.
    const long tail = 44100 * 4;
    EXPECT_TRUE(std::equal(pcm.end() - tail, pcm.end(), reference.end() - tail)) << c.Name;

    // Positions after the junk and before it are found again in the same file.
    for (int64_t position : {100000, 1000}) {
      ASSERT_EQ(module.SetPosition(position), 1) << c.Name;
      Bytes part;
      ASSERT_TRUE(module.DecodeAll(part)) << c.Name << " from " << position;
      ASSERT_EQ(part.size(), pcm.size() - static_cast<size_t>(position) * 4) << c.Name << " from " << position;
      EXPECT_TRUE(std::equal(part.begin(), part.end(), pcm.begin() + position * 4)) << c.Name << " from " << position;
    }
  }
}

TEST_F(Mp3ModuleTest, TagKindsWrittenFollowWhatTheFileHasAndTheSettings) {
  ASSERT_TRUE(Shell("lame --quiet -b 64 " + F("s.wav") + " " + F("plain.mp3")));
  const std::string longTitle(40, 'x');
  NTag tags;
  tags.AddTag(L"TITLE", XStr::FromUTF8(longTitle.c_str()).p);
  tags.AddTag(L"ARTIST", L"Someone");
  struct Case {
    const char* Name;
    bool Id3v1First;  // the file has an ID3v1 tag before the write
    uint32_t Default;
    const char* Kinds;  // the kinds the reader then finds
  };
  const Case cases[] = {
      {"ID3v1 only, long title, default ID3v2", true, 3, "ID3v2.3 & ID3v1.0"},
      {"ID3v1 only, long title, default ID3v1", true, 2, "ID3v1.0"},
      {"no tags, default APE & ID3v1", false, 0, "APEv2 & ID3v1.0"},
      {"no tags, default ID3v2 & ID3v1", false, 4, "ID3v2.3 & ID3v1.0"},
  };
  for (const Case& c : cases) {
    const std::string f = F("f.mp3");
    Bytes file = ReadBytes(F("plain.mp3"));
    if (c.Id3v1First) {
      const Bytes tag = Id3v1("short");
      file.insert(file.end(), tag.begin(), tag.end());
    }
    wvtest::WriteBytes(f, file);
    Tagging(L"Mp3TagDefault", c.Default);
    std::string errors;
    EXPECT_EQ(WriteTags(f, tags, &errors), 1) << c.Name << ": " << errors;
    std::string kinds;
    NTag back = ReadTags(f, &kinds);
    EXPECT_EQ(kinds, c.Kinds) << c.Name;
    const std::string title = TagValue(back, L"TITLE");
    const std::string expected = std::string(c.Kinds) == "ID3v1.0" ? longTitle.substr(0, 30) : longTitle;
    EXPECT_EQ(title, expected) << c.Name;
    // The audio is untouched.
    const WavParts before = Mpg123Decode(F("plain.mp3"), true);
    const WavParts after = Mpg123Decode(f, true);
    EXPECT_TRUE(before.Data == after.Data) << c.Name;
  }
}

TEST_F(Mp3ModuleTest, AFileWithApeAndId3v1GetsBothRewrittenAndNoId3v2) {
  ASSERT_TRUE(Shell("lame --quiet -b 64 " + F("s.wav") + " " + F("f.mp3")));
  Tagging(L"Mp3TagDefault", 0);
  NTag first;
  first.AddTag(L"TITLE", L"One");
  ASSERT_EQ(WriteTags(F("f.mp3"), first), 1);
  Tagging(L"Mp3TagDefault", 3);
  NTag second;
  second.AddTag(L"TITLE", L"Two");
  second.AddTag(L"ALBUM", L"Album");
  ASSERT_EQ(WriteTags(F("f.mp3"), second), 1);
  std::string kinds;
  NTag back = ReadTags(F("f.mp3"), &kinds);
  EXPECT_EQ(kinds, "APEv2 & ID3v1.0");
  EXPECT_EQ(TagValue(back, L"TITLE"), "Two");
  EXPECT_EQ(TagValue(back, L"ALBUM"), "Album");
  // Removing the whole tags leaves the bare stream.
  Mp3Module module(scratch, "delete");
  EXPECT_EQ(kDecoderModule_MP3.DeleteATag(module.Instance, XStr::FromUTF8(F("f.mp3").c_str()).p, nullptr), 1);
  std::string none;
  ReadTags(F("f.mp3"), &none);
  EXPECT_EQ(none, "(none)");
}

TEST_F(Mp3ModuleTest, ATagWriteThatFailsReportsFailure) {
  ASSERT_TRUE(Shell("lame --quiet -b 64 " + F("s.wav") + " " + F("f.mp3")));
  Tagging(L"Mp3TagDefault", 3);
  NTag tags;
  tags.AddTag(L"TITLE", L"Title");
  const size_t size = ReadBytes(F("f.mp3")).size();
  // The file may not grow: the ID3v2 tag in front cannot be written. (Root ignores
  // permissions, not the file-size limit.)
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit capped = old;
  capped.rlim_cur = size;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
  std::string errors;
  const int result = WriteTags(F("f.mp3"), tags, &errors);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_NE(errors.find("Error writing the ID3v2 tag."), std::string::npos) << errors;
  EXPECT_EQ(ReadBytes(F("f.mp3")).size(), size);
}

TEST_F(Mp3ModuleTest, TagsExceedingId3v1) {
  struct Case {
    const wchar_t* Name;
    const wchar_t* Value;
    bool Exceeds;
  };
  const Case cases[] = {
      {L"TITLE", L"short", false},
      {L"ARTIST", L"1234567890123456789012345678901", true},
      {L"COMMENT", L"12345678901234567890123456789", true},
      {L"GENRE", L"rock", false},
      {L"GENRE", L"Neo-Baroque Polka", true},
      {L"YEAR", L"1999", false},
      {L"ALBUM ARTIST", L"x", true},
      {L"TITLE", L"\x4E2D\x6587", true},
  };
  for (const Case& c : cases) {
    NTag tags;
    tags.AddTag(c.Name, c.Value);
    EXPECT_EQ(clDecoder_MP3::TagsExceedID3v1(tags, false), c.Exceeds) << Narrow(XStr(c.Name));
  }
  NTag comment;
  comment.AddTag(L"COMMENT", L"12345678901234567890123456789");
  EXPECT_FALSE(clDecoder_MP3::TagsExceedID3v1(comment, true));
}

// --- http streams, from a loopback server ---
namespace {

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& folder) {
    port_ = 20000 + static_cast<int>(getpid() % 20000);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/python3", "python3", "-m", "http.server", std::to_string(port_).c_str(), "--bind", "127.0.0.1",
             "--directory", folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !Shell("/usr/bin/python3 -c \"import socket; socket.create_connection(('127.0.0.1', " +
                                      std::to_string(port_) + "), 1)\"");
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~LoopbackServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string URL(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

TEST_F(Mp3ModuleTest, HttpStreamsAndPlaylistsDecodeLikeTheLocalFile) {
  ASSERT_TRUE(Shell("mkdir -p " + F("www")));
  ASSERT_TRUE(Shell("lame --quiet -V2 --add-id3v2 --tt T " + F("s.wav") + " " + F("www/t.mp3")));
  LoopbackServer server(F("www"));
  const auto writeText = [&](const std::string& name, const std::string& text) {
    wvtest::WriteBytes(F("www/" + name), Bytes(text.begin(), text.end()));
  };
  writeText("one.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + server.URL("t.mp3") + "\n");
  writeText("two.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + server.URL("one.pls") + "\n");
  writeText("list.m3u", "#EXTM3U\n" + server.URL("t.mp3") + "\n");
  writeText("a.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + server.URL("b.pls") + "\n");
  writeText("b.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + server.URL("c.pls") + "\n");
  writeText("c.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + server.URL("d.pls") + "\n");
  writeText("d.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + server.URL("t.mp3") + "\n");
  writeText("local.pls", "[playlist]\nNumberOfEntries=1\nFile1=/etc/passwd\n");

  Mp3Module local(scratch, "local");
  local.AskFloat();
  ASSERT_EQ(local.Open(F("www/t.mp3"), STDecoderOpen::PrepareToDecodeAudio), 1);
  Bytes reference;
  ASSERT_TRUE(local.DecodeAll(reference));

  for (const char* name : {"t.mp3", "one.pls", "two.pls", "list.m3u"}) {
    Mp3Module module(scratch, "http");
    module.AskFloat();
    ASSERT_EQ(module.Open(server.URL(name), STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::ReadIDTags |
                                                STDecoderOpen::FillAudioInfo),
              1)
        << name << ": " << module.Errors();
    Bytes pcm;
    ASSERT_TRUE(module.DecodeAll(pcm)) << name;
    EXPECT_TRUE(pcm == reference) << name << ": " << pcm.size() << " against " << reference.size();
    // A stream's tags come from the captured leading ID3v2 tag.
    NTag tags = module.Tags();
    EXPECT_EQ(TagValue(tags, L"TITLE"), "T") << name;
  }
  for (const char* name : {"a.pls", "local.pls"}) {
    Mp3Module module(scratch, "refused");
    EXPECT_EQ(module.Open(server.URL(name), STDecoderOpen::PrepareToDecodeAudio), 0) << name;
    EXPECT_FALSE(module.Errors().empty()) << name;
  }
}

// What an open for the headers alone tells (format, length, bit rate, properties, tags)
// is what the library's set-up tells, for every kind of stream start; a file without a
// stream fails either way.
TEST_F(Mp3ModuleTest, AHeadersOnlyOpenTellsWhatTheLibrarysSetUpTells) {
  ASSERT_TRUE(Shell("sox -n -r 22050 -c 1 -b 16 " + F("m.wav") + " synth 2 sine 300 gain -3"));
  ASSERT_TRUE(Shell("sox -n -r 48000 -c 2 -b 16 " + F("h.wav") + " synth 2 sine 500 gain -3"));
  const Bytes junk = RandomBytes(3000, 7);
  struct Case {
    const char* Name;
    std::string Make;     // shell command writing the file
    uint32_t DecodeTo;    // the "Mp3DecodeTo" setting
    bool Opens;
  };
  const Case cases[] = {
      {"cbr.mp3", "lame --quiet -b 128 --add-id3v2 --tt T --ta A " + F("s.wav") + " " + F("cbr.mp3"), 0, true},
      {"vbr.mp3", "lame --quiet -V2 --replaygain-accurate " + F("s.wav") + " " + F("vbr.mp3"), 0, true},
      {"vbr24.mp3", "lame --quiet -V5 " + F("s.wav") + " " + F("vbr24.mp3"), 1, true},
      {"float.mp3", "lame --quiet -b 96 " + F("h.wav") + " " + F("float.mp3"), 3, true},
      {"mono22.mp3", "lame --quiet -b 32 " + F("m.wav") + " " + F("mono22.mp3"), 0, true},
      {"noxing.mp3", "ffmpeg -v error -i " + F("s.wav") + " -c:a libmp3lame -b:a 160k -write_xing 0 " + F("noxing.mp3"),
       0, true},
      {"layer2.mp2", "ffmpeg -v error -i " + F("h.wav") + " -c:a mp2 -b:a 192k " + F("layer2.mp2"), 0, true},
      {"endtags.mp3", "lame --quiet -b 128 --id3v1-only --tt End " + F("s.wav") + " " + F("endtags.mp3"),
       0, true},
      {"notaudio.mp3", "head -c 20000 /dev/zero > " + F("notaudio.mp3"), 0, false},
      {"flac.mp3", "flac -s -f -o " + F("flac.mp3") + " " + F("s.wav"), 0, false},
  };
  // One more: junk in front of a CBR stream, where the search must find the start.
  for (const Case& c : cases) {
    ASSERT_TRUE(Shell(c.Make)) << c.Name;
    std::vector<std::string> paths = {F(c.Name)};
    if (std::string(c.Name) == "cbr.mp3") {
      wvtest::WriteBytes(F("junk.mp3"), Concat({junk, ReadBytes(F("cbr.mp3"))}));
      paths.push_back(F("junk.mp3"));
    }
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      wvtest::ScopedSettings::Codec(L"Mp3DecodeTo", c.DecodeTo);
      constexpr uint32_t kInfo = STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
      Mp3Module full(scratch, "full");
      Mp3Module headers(scratch, "headers");
      const int fullOpened = full.Open(path, kInfo);
      const int headersOpened = headers.Open(path, kInfo | STDecoderOpen::HeadersOnly);
      ASSERT_EQ(fullOpened, c.Opens ? 1 : 0) << full.Errors();
      ASSERT_EQ(headersOpened, fullOpened) << headers.Errors();
      if (!c.Opens) {
        EXPECT_FALSE(headers.Errors().empty());
        continue;
      }
      const STkVAudioInfo& a = full.Request.AudioInfo;
      const STkVAudioInfo& b = headers.Request.AudioInfo;
      EXPECT_EQ(0, std::memcmp(&a.WFXEx, &b.WFXEx, sizeof a.WFXEx));
      EXPECT_EQ(a.bps, b.bps);
      EXPECT_EQ(a.Lengthmsec, b.Lengthmsec);
      EXPECT_EQ(a.FileSize, b.FileSize);
      for (const auto& [fullTags, headerTags] :
           {std::pair{full.Properties(), headers.Properties()}, std::pair{full.Tags(), headers.Tags()}}) {
        ASSERT_EQ(fullTags.Count(), headerTags.Count());
        for (int64_t i = 0; i < fullTags.Count(); ++i) {
          EXPECT_EQ(Narrow(fullTags.GetAt(i)->Name), Narrow(headerTags.GetAt(i)->Name));
          EXPECT_EQ(Narrow(fullTags.GetAt(i)->Value), Narrow(headerTags.GetAt(i)->Value));
        }
      }
    }
  }
  wvtest::ScopedSettings::Codec(L"Mp3DecodeTo", 0);
}
