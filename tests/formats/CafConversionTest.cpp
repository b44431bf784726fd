// CAF sources converted by the built program ("orbisync -transmuter") to WAV: files
// ffmpeg writes, checked against ffmpeg's own decoding, the CAF files of
// tests/fixtures/caf, and damaged files that must fail with one error line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "formats/SilentConversion.h"
#include "formats/WaveTestSupport.h"
#include "formats/caf/clDecoder_CAF.h"

using namespace wavetest;

namespace {

// Runs the built converter on CAF input and holds the resulting WAV, exit status and error text
// against outside references. Sources come from three places: files ffmpeg writes during the test,
// checked-in fixtures, and damaged copies of a good file. A successful conversion is parsed with
// ParseWaveFile and its sample bytes are compared with FfmpegRaw of the same source, so the
// expected audio does not come from the module under test. A failed one must give exit status 1,
// one exact error line and no output file. Tags and properties are read by opening clDecoder_CAF
// directly, without the converter.
class CafConversion : public SilentConversion {
 protected:
  // ffmpeg's decoding of a file as raw samples of the given sample format.
  Bytes FfmpegRaw(const std::string& in, const std::string& format) {
    const std::string out = File("ffmpeg." + format);
    // A failed ffmpeg run is recorded with EXPECT because ASSERT macros need a function that
    // returns void.
    EXPECT_TRUE(Shell("ffmpeg -v error -y -i '" + in + "' -f " + format + " '" + out + "'")) << in;
    return ReadFileBytes(out);
  }

  // The source's tags as the module reads them.
  static NTag ModuleTags(const std::string& path) {
    clDecoder_CAF decoder(STNStdReport::Silent());
    const XStr name(path.c_str(), true);
    STDecoderOpen open{};
    open.FileName = name.p;
    open.Flags = STDecoderOpen::ReadIDTags;
    NTag tags;
    // A failed Open, or one that yields no tags, gives back an empty NTag, so the caller's
    // comparisons fail on the missing values.
    if (decoder.Open(&open) && open.Tags != nullptr) tags.FromRawData(open.Tags, open.TagsSize);
    decoder.Close(nullptr);
    return tags;
  }
};

TEST_F(CafConversion, FfmpegFilesDecodeToFfmpegsSamplesWithTheirTags) {
  struct Case {
    const char* Codec;
    const char* Raw;  // the output's samples as ffmpeg names them
    uint16_t Bits;
  };
  // WAV holds little-endian samples, so the big-endian pcm_s24be source is compared with s24le: a
  // missing byte swap shows up as different data.
  const std::vector<Case> cases = {
      {"pcm_s16le", "s16le", 16},
      {"pcm_s24be", "s24le", 24},
      {"pcm_f32le", "f32le", 32},
  };
  for (const Case& c : cases) {
    const std::string in = File(std::string(c.Codec) + ".caf");
    // The title holds a non-ASCII letter, so the tag check also covers the text encoding.
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:duration=1.3,aformat=channel_layouts=stereo' "
                      "-ar 44100 -metadata title='Tëst' -metadata artist=Someone -c:a " +
                      std::string(c.Codec) + " '" + in + "'"));
    const std::string out = File(std::string(c.Codec) + ".wav");
    const ConvertResult r = Convert(in, out);
    ASSERT_EQ(r.Exit, 0) << c.Codec << ": " << r.Err;
    EXPECT_EQ(r.Err, "") << c.Codec;
    const ParsedWave w = ParseWaveFile(out);
    ASSERT_TRUE(w.Ok) << c.Codec;
    EXPECT_EQ(w.Rate, 44100u) << c.Codec;
    EXPECT_EQ(w.Channels, 2) << c.Codec;
    EXPECT_EQ(w.Bits, c.Bits) << c.Codec;
    // 1.3 s at 44,100 Hz is 57,330 frames.
    EXPECT_EQ(w.Frames(), 57330u) << c.Codec;
    EXPECT_TRUE(w.Data == FfmpegRaw(in, c.Raw)) << c.Codec;
    // The tags reach the output's LIST INFO chunk.
    ASSERT_TRUE(w.Payloads.count("LIST")) << c.Codec;
    const Bytes& list = w.Payloads.at("LIST");
    // The chunk is searched as raw bytes, so the check does not depend on where the entry stands
    // in it.
    EXPECT_NE(std::string(list.begin(), list.end()).find("Someone"), std::string::npos) << c.Codec;

    NTag tags = ModuleTags(in);
    EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "Tëst") << c.Codec;
    EXPECT_EQ(Narrow(tags.GetTag(L"Artist")), "Someone") << c.Codec;
  }
}

TEST_F(CafConversion, FixturesDecodeOrFailCleanly) {
  const std::string dir = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/caf/";
  struct Case {
    const char* File;
    const char* Raw;    // ffmpeg's name of the output samples; null: fails
    const char* Error;  // the one error line of a failure
  };
  // Each failing case names the whole error output: the text, two spaces, the function in brackets
  // and CR LF.
  const std::vector<Case> cases = {
      {"pcm-s24le.caf", "s24le", nullptr},
      {"pcm-f64be.caf", "f64le", nullptr},
      {"alac_s16_mono_8k.caf", nullptr, "Only uncompressed CAF files are supported.  [PrepareToDecodeAudio]\r\n"},
      {"opus.caf", nullptr, "Only uncompressed CAF files are supported.  [PrepareToDecodeAudio]\r\n"},
  };
  for (const Case& c : cases) {
    // The source's full name stays in the output's name, as in "opus.caf.wav", so no case finds
    // the output of another one.
    const std::string out = File(std::string(c.File) + ".wav");
    const ConvertResult r = Convert(dir + c.File, out);
    if (c.Raw == nullptr) {
      EXPECT_EQ(r.Exit, 1) << c.File;
      EXPECT_EQ(r.Err, c.Error) << c.File;
      EXPECT_FALSE(std::filesystem::exists(out)) << c.File;
      continue;
    }
    ASSERT_EQ(r.Exit, 0) << c.File << ": " << r.Err;
    const ParsedWave w = ParseWaveFile(out);
    ASSERT_TRUE(w.Ok) << c.File;
    EXPECT_EQ(w.Frames(), 4800u) << c.File;
    EXPECT_TRUE(w.Data == FfmpegRaw(dir + c.File, c.Raw)) << c.File;
  }

  // A compressed file still tells its length (from the packet table) and its kind.
  clDecoder_CAF decoder(STNStdReport::Silent());
  const XStr name((dir + "alac_s16_mono_8k.caf").c_str(), true);
  STDecoderOpen open{};
  open.FileName = name.p;
  // PrepareToDecodeAudio is left out: with it, Open refuses compressed audio.
  open.Flags = STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps;
  ASSERT_TRUE(decoder.Open(&open));
  EXPECT_NEAR(open.AudioInfo.Lengthmsec, 3070, 10);
  EXPECT_EQ(open.AudioInfo.WFXEx.Format.nSamplesPerSec, 8000u);
  NTag properties;
  properties.FromRawData(open.Properties, open.PropertiesSize);
  EXPECT_EQ(Narrow(properties.GetTag(L"Encoder Settings")), "Apple Lossless");
  decoder.Close(nullptr);
}

TEST_F(CafConversion, DamagedFilesFailWithOneErrorLineAndNoOutput) {
  const std::string good = File("good.caf");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=0.5' -ar 44100 -c:a pcm_s16le '" +
                    good + "'"));
  const Bytes bytes = ReadFileBytes(good);
  // Works on a copy and writes the size big-endian over eight bytes. At offset 12 it hits the size
  // of the first chunk, behind the 8-byte file header and the 4-byte chunk type.
  auto withSize = [&bytes](size_t at, uint64_t size) {
    Bytes b = bytes;
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
    return b;
  };
  struct Case {
    const char* Name;
    Bytes File;
    const char* Error;
  };
  // The cut at 30 bytes leaves 10 of the 32 "desc" payload bytes, because the payload starts at
  // 20. The size 0x8000000000000010 has its top bit set and is negative as a signed 64-bit number.
  const std::vector<Case> cases = {
      {"cut in the audio", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2),
       "Error Chunk is out of file.  [ScanFile]\r\n"},
      {"cut in desc", Bytes(bytes.begin(), bytes.begin() + 30), "Error Chunk is out of file.  [ScanFile]\r\n"},
      {"desc larger than the file", withSize(12, 1ull << 40), "Error Chunk is out of file.  [ScanFile]\r\n"},
      {"desc size negative", withSize(12, 0x8000000000000010ull), "Error Chunk has minus size.  [ScanFile]\r\n"},
      {"not a CAF file", Bytes(16, 'x'), "Error first chunk unknown: xxxx  [ScanFile]\r\n"},
  };
  for (const Case& c : cases) {
    const std::string in = File("damaged.caf");
    WriteFileBytes(in, c.File);
    const std::string out = File("damaged.wav");
    // All cases share one output name, so a file left by an earlier case would spoil the check
    // that this one writes nothing.
    std::filesystem::remove(out);
    const ConvertResult r = Convert(in, out);
    EXPECT_EQ(r.Exit, 1) << c.Name;
    EXPECT_EQ(r.Err, c.Error) << c.Name;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.Name;
  }
}

}  // namespace
