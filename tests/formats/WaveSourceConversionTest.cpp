// Whole conversions of WAV sources whose headers other tools write in ways of their own:
// placeholder sizes of writers that cannot seek back (ffmpeg and sox writing to a pipe),
// RF64 without its ds64 record, depths that are not a whole number of bytes, samples in
// wider containers, and formats no audio can be decoded from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/WaveTestSupport.h"
#include "fixtures/ConverterChild.h"
#include "fixtures/ScratchFolder.h"

using namespace wavetest;

namespace {

struct ConversionResult {
  int Exit = -1;
  std::string Errors;  // the error file
};

std::string Text(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// One conversion through the program to a Wave file ("" bits: the source's depth), with
// the settings store and temporary files in the given folder.
ConversionResult Convert(const std::string& in, const std::string& out, const std::string& bits, const std::string& home) {
  const std::string err = home + "/err.txt";
  std::filesystem::remove(err);
  ConverterChild child;
  child.Args = {"-infile=" + in, "-outfile=" + out, "-convert_to=Wave", "-errorfile=" + err, "-silent"};
  if (!bits.empty()) child.Args.push_back("-bits=" + bits);
  ConversionResult run;
  run.Exit = child.Run(home);
  run.Errors = Text(err);
  return run;
}

// The signed samples of a packed 16- or 24-bit payload.
std::vector<int32_t> Samples(const ParsedWave& w) {
  std::vector<int32_t> out;
  const size_t bytes = w.Bits / 8;
  if (bytes != 2 && bytes != 3) return out;
  for (size_t at = 0; at + bytes <= w.Data.size(); at += bytes) {
    int32_t s = 0;
    for (size_t i = 0; i < bytes; ++i) s |= static_cast<int32_t>(w.Data[at + i]) << (8 * i);
    const int shift = 32 - static_cast<int>(bytes) * 8;
    out.push_back(static_cast<int32_t>(static_cast<uint32_t>(s) << shift) >> shift);
  }
  return out;
}

// A plain 16-byte PCM "fmt " record with the given block align, and the payload.
Bytes PlainWave(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align, const Bytes& payload) {
  RiffBytes w;
  w.Tag("RIFF").U32(0).Tag("WAVE");
  w.Tag("fmt ").U32(16).U16(1).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
  w.Tag("data").U32(static_cast<uint32_t>(payload.size())).Raw(payload);
  if (payload.size() & 1) w.Fill(1, 0);
  return w.FixRiffSize().bytes;
}

class WaveSourceConversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string File(const std::string& name) const { return scratch.File(name); }
  ConversionResult ConvertTo(const std::string& in, const std::string& out, const std::string& bits = "") {
    std::filesystem::remove(out);
    return Convert(in, out, bits, scratch.Path());
  }
  ScratchFolder scratch;
};

}  // namespace

TEST_F(WaveSourceConversion, PipeWritersPlaceholderSizesConvertEveryFrame) {
  const std::string in = File("in.wav");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 1.5 sine 440 sine 660"));
  const ParsedWave source = ParseWaveFile(in);
  ASSERT_TRUE(source.Ok);

  // A recorder that stopped before it patched its header: "data" of size 0 is the last
  // chunk by the RIFF size, and the audio follows it.
  RiffBytes unfinished;
  unfinished.Tag("RIFF").U32(4 + 24 + 8).Tag("WAVE").Fmt(2, 44100, 16).Tag("data").U32(0).Raw(source.Data);
  WriteFileBytes(File("unfinished.wav"), unfinished.bytes);

  struct Case {
    const char* Name;
    std::string Make;  // "" for a file already made
    uint32_t DataField;
  } cases[] = {
      {"ffmpeg", "ffmpeg -hide_banner -loglevel error -i '" + in + "' -f wav - > '" + File("ffmpeg.wav") + "'",
       0xFFFFFFFF},
      // A raw stream has no length that sox could write up front.
      {"sox",
       "sox '" + in + "' -t raw - | sox -t raw -r 44100 -e signed -b 16 -c 2 - -t wav - 2>/dev/null | cat > '" +
           File("sox.wav") + "'",
       0x7FFFF000},
      {"unfinished", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string piped = File(std::string(c.Name) + ".wav");
    if (!c.Make.empty()) {
      ASSERT_TRUE(Shell("(" + c.Make + ")"));
    }
    const Bytes bytes = ReadFileBytes(piped);
    // The maker did leave the placeholder this case is about.
    size_t dataAt = 12;
    while (dataAt + 8 <= bytes.size() && FourCC(bytes, dataAt) != "data") dataAt += 8 + ReadLe32(bytes, dataAt + 4);
    ASSERT_LT(dataAt + 8, bytes.size());
    ASSERT_EQ(ReadLe32(bytes, dataAt + 4), c.DataField);

    const std::string out = File("out.wav");
    const ConversionResult run = ConvertTo(piped, out);
    EXPECT_EQ(run.Exit, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    const ParsedWave ours = ParseWaveFile(out);
    EXPECT_EQ(ours.Bits, 16);
    EXPECT_EQ(ours.Channels, 2);
    EXPECT_EQ(ours.DataSize, source.Data.size());
    EXPECT_TRUE(ours.Data == source.Data);
  }
}

TEST_F(WaveSourceConversion, AnRF64FileWithoutDS64ConvertsWithItsSamples) {
  const std::string in = File("in.wav");
  ASSERT_TRUE(Shell("sox -n -r 48000 -c 2 -b 24 '" + in + "' synth 0.5 sine 440 sine 660"));
  Bytes rf64 = ReadFileBytes(in);
  ASSERT_EQ(FourCC(rf64, 0), "RIFF");
  std::copy_n("RF64", 4, rf64.begin());
  const std::string path = File("noDS64.wav");
  WriteFileBytes(path, rf64);
  const std::string out = File("out.wav");
  const ConversionResult run = ConvertTo(path, out);
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  const ParsedWave source = ParseWaveFile(in);
  const ParsedWave ours = ParseWaveFile(out);
  EXPECT_EQ(ours.Bits, 24);
  EXPECT_EQ(ours.Frames(), 24000u);
  EXPECT_TRUE(ours.Data == source.Data);
}

TEST_F(WaveSourceConversion, FormatsWithoutDecodableAudioFailWithOneErrorLineAndNoOutput) {
  const Bytes audio(4000, 0x11);
  struct Case {
    const char* Name;
    Bytes File;
    const char* Error;
  } cases[] = {
      {"sample rate 0", PlainWave(2, 0, 16, 4, audio), "Error the 'fmt ' chunk gives a sample rate of 0."},
      // No sample layout takes 5, 6 or 7 bytes: the samples would lose their low bytes.
      {"36 bits", PlainWave(1, 8000, 36, 5, audio), "Error cannot decode PCM of 36 bits per sample"},
      {"45 bits", PlainWave(2, 8000, 45, 12, audio), "Error cannot decode PCM of 45 bits per sample"},
      {"53 bits", PlainWave(1, 8000, 53, 7, audio), "Error cannot decode PCM of 53 bits per sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string in = File("in.wav");
    WriteFileBytes(in, c.File);
    for (const char* bits : {"", "16"}) {
      SCOPED_TRACE(bits);
      const std::string out = File("out.wav");
      const ConversionResult run = ConvertTo(in, out, bits);
      EXPECT_EQ(run.Exit, 1);
      EXPECT_EQ(Lines(run.Errors), 1) << run.Errors;
      EXPECT_NE(run.Errors.find(c.Error), std::string::npos) << run.Errors;
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

namespace {

struct DepthCase {
  const char* Name;
  uint16_t Channels;
  uint16_t Bits;       // as the "fmt " record states them
  uint16_t Align;
  int SourceBytes;     // bytes of each sample of the sox-made source
  int ContainerBytes;  // bytes each sample takes in the file
  uint8_t LowMask;     // bits of the lowest sample byte the depth keeps
};

// The source's samples, each in a container of the case's width: left-justified for a
// depth that is not a whole number of bytes, in the low bytes (sign-extended) for a
// container wider than the sample.
Bytes InContainers(const Bytes& packed, const DepthCase& c) {
  Bytes out;
  for (size_t at = 0; at + c.SourceBytes <= packed.size(); at += c.SourceBytes) {
    Bytes sample(packed.begin() + at, packed.begin() + at + c.SourceBytes);
    sample[0] &= c.LowMask;
    const uint8_t fill = (sample.back() & 0x80) ? 0xFF : 0x00;
    sample.resize(c.ContainerBytes, fill);
    out.insert(out.end(), sample.begin(), sample.end());
  }
  return out;
}

}  // namespace

// Every sample equals sox's own reading of the containers at the target depth, except
// that we round exact halves away from zero where sox rounds them up.
TEST_F(WaveSourceConversion, DepthsThatAreNotWholeBytesAndWideContainersConvertLikeSox) {
  const DepthCase cases[] = {
      {"12-bit mono", 1, 12, 2, 2, 2, 0xF0},
      {"20-bit stereo", 2, 20, 6, 3, 3, 0xF0},
      {"24-bit stereo in 4-byte containers", 2, 24, 8, 3, 4, 0xFF},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string made = File("made.wav");
    const std::string sine = c.Channels == 1 ? "synth 0.5 sine 440" : "synth 0.5 sine 440 sine 660";
    ASSERT_TRUE(Shell("sox -n -r 44100 -c " + std::to_string(c.Channels) + " -b " +
                      std::to_string(c.SourceBytes * 8) + " '" + made + "' " + sine));
    const ParsedWave sox = ParseWaveFile(made);
    const Bytes payload = InContainers(sox.Data, c);
    const std::string in = File("in.wav");
    WriteFileBytes(in, PlainWave(c.Channels, 44100, c.Bits, c.Align, payload));
    // What sox reads: the containers at their own width (packed, for the wide ones).
    const std::string packed = File("packed.wav");
    WriteFileBytes(packed, PlainWave(c.Channels, 44100, static_cast<uint16_t>(c.SourceBytes * 8),
                                     static_cast<uint16_t>(c.Channels * c.SourceBytes), InContainers(sox.Data, {
                                         c.Name, c.Channels, c.Bits, c.Align, c.SourceBytes, c.SourceBytes,
                                         c.LowMask})));

    for (const int bits : {16, 24}) {
      SCOPED_TRACE(bits);
      const std::string out = File("out.wav");
      const ConversionResult run = ConvertTo(in, out, std::to_string(bits));
      ASSERT_EQ(run.Exit, 0) << run.Errors;
      EXPECT_EQ(run.Errors, "");
      const std::string ref = File("ref.wav");
      ASSERT_TRUE(Shell("sox -D '" + packed + "' -b " + std::to_string(bits) + " '" + ref + "'"));
      const ParsedWave ours = ParseWaveFile(out);
      EXPECT_EQ(ours.Bits, bits);
      EXPECT_EQ(ours.BlockAlign, c.Channels * bits / 8);
      const std::vector<int32_t> mine = Samples(ours);
      const std::vector<int32_t> theirs = Samples(ParseWaveFile(ref));
      const std::vector<int32_t> exact = Samples(ParseWaveFile(packed));
      ASSERT_EQ(mine.size(), payload.size() / c.ContainerBytes);
      ASSERT_EQ(theirs.size(), mine.size());
      size_t wrong = 0;
      const int drop = c.SourceBytes * 8 - bits;  // bits the target loses
      for (size_t i = 0; i < mine.size(); ++i) {
        const bool negativeHalf = drop > 0 && exact[i] < 0 && (exact[i] & ((1 << drop) - 1)) == (1 << (drop - 1));
        const int32_t expected = negativeHalf ? theirs[i] - 1 : theirs[i];
        if (mine[i] != expected && wrong++ < 5)
          ADD_FAILURE() << "sample " << i << ": ours " << mine[i] << " sox " << theirs[i];
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}
