// The "DSD-sacd" decoder body driven as the engine drives it, on DSF and DSDIFF files
// made by the test's own modulator and writers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/DsdTestSupport.h"
#include "formats/WaveTestSupport.h"
#include "formats/dsd/DSDToPCMFilter.h"
#include "formats/dsd/clDecoder_DSD.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XFormat.h"
#include "tags/NTag.h"

using namespace dsdtest;

namespace {

// Builds DSF and DSDIFF files in memory, writes them to a scratch folder and checks what the DSD
// decoder makes of them. Tests of headers and audio go through the fixture's Decode, which runs a
// new decoder from Open to Close and returns the format, messages, tags and PCM as one value, so
// the checks run when the decoder is already gone. Settings live as long as the fixture, so a
// value set in a test also holds for the later Decode calls of that test. The tests of module
// keys, tag edits and the bare filter call their objects directly.
struct Decoded {
  bool Opened = false;
  std::string Errors;
  std::string Infos;
  uint32_t Rate = 0;
  uint16_t Channels = 0;
  uint16_t Bits = 0;
  int64_t LengthMs = 0;
  int64_t FileSize = 0;
  int64_t TotalFrames = 0;
  Bytes Pcm;
  NTag Properties;
  // Joins each three little-endian bytes into one signed sample, channels still interleaved; one
  // or two bytes left over at the end are dropped.
  std::vector<int32_t> Samples() const {
    std::vector<int32_t> out;
    for (size_t i = 0; i + 2 < Pcm.size(); i += 3) {
      int32_t s = Pcm[i] | Pcm[i + 1] << 8 | Pcm[i + 2] << 16;
      // Bit 23 is the sign of a 24-bit sample: bytes 00 00 80 give 0x800000, and taking off
      // 0x1000000 makes that -8388608.
      if (s & 0x800000) s -= 0x1000000;
      out.push_back(s);
    }
    return out;
  }
};

class DsdDecoder : public testing::Test {
 protected:
  // Gives every test its own settings folder inside its scratch folder, so neither the user's
  // settings nor another test's can change a result.
  void SetUp() override { settings_ = std::make_unique<wavetest::ScopedSettings>(scratch_.Path() + "/XRegistry"); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = scratch_.Path() + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  // mode: "" from the settings, "dop" or "pcm" forced.
  Decoded Decode(const std::string& path, const std::string& mode = "", int64_t rangeStart = 0,
                 int64_t rangeEnd = -1) {
    // Declared before the decoder, so the capture outlives the decoder that reports to it.
    ReportCapture capture;
    clDecoder_DSD decoder(capture.Report());
    STModuleValue value{};
    if (mode == "dop") decoder.Set(L"ForceDOP", &value);
    if (mode == "pcm") decoder.Set(L"ForceNoneDOP", &value);
    // The range is sent only when the caller asks for one, so a plain call also tests the decoder
    // with no range set at all.
    if (rangeStart != 0 || rangeEnd != -1) {
      value.InValue = rangeStart;
      value.OutValue = rangeEnd;
      decoder.Set(L"Set Decode Range", &value);
    }
    // Held in a variable because open.FileName is a bare pointer into it and has to stay valid
    // after this statement.
    const XStr name(path.c_str(), true);
    STDecoderOpen open{};
    open.FileName = name.p;
    open.Flags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps;
    Decoded d;
    d.Opened = decoder.Open(&open) != 0;
    if (d.Opened) {
      const tWAVEFORMATEX& wfx = open.AudioInfo.WFXEx.Format;
      d.Rate = wfx.nSamplesPerSec;
      d.Channels = wfx.nChannels;
      d.Bits = wfx.wBitsPerSample;
      d.LengthMs = open.AudioInfo.Lengthmsec;
      d.FileSize = open.AudioInfo.FileSize;
      d.TotalFrames = decoder.TotalFrames;
      // Parsed into the result's own tag object while the decoder is still open, before Close can
      // touch what open.Properties points at.
      d.Properties.FromRawData(open.Properties, open.PropertiesSize);
      // The bound ends the test with a failed check rather than a hang if a decoder never reports
      // its last block.
      for (int guard = 0; guard < 100000; ++guard) {
        STAudioBlock block{};
        if (!decoder.DecodeBlock(&block, 0.0)) break;
        const uint8_t* p = static_cast<const uint8_t*>(block.Data);
        // Data is taken before LastBlock is looked at, since the last block may carry audio too.
        // An empty block adds nothing but does not end the loop.
        if (block.DataLen) d.Pcm.insert(d.Pcm.end(), p, p + block.DataLen);
        if (block.LastBlock) break;
      }
    }
    decoder.Close(nullptr);
    // Read only after Close, so that messages from opening, decoding and closing are all in the
    // result.
    d.Errors = capture.Errors();
    d.Infos = capture.Infos();
    return d;
  }

  ScratchFolder scratch_;
  // Declared after scratch_ and so destroyed before it: the settings are let go while their folder
  // still exists.
  std::unique_ptr<wavetest::ScopedSettings> settings_;
};

// One 1 kHz tone of amplitude 0.5 per channel; only the last argument differs, 0 for the first
// channel and 0.5 for the second.
std::vector<Bytes> Tone(uint32_t rate, double seconds, int channels = 2) {
  std::vector<Bytes> out;
  for (int c = 0; c < channels; ++c) out.push_back(Modulate(1000.0, 0.5, rate, seconds, c * 0.5));
  return out;
}

// Error is a part of the expected message, looked for anywhere in the captured errors, so the text
// around it may change.
struct HeaderCase {
  const char* Name;
  Bytes File;
  const char* Error;
};

TEST_F(DsdDecoder, DamagedAndUnsupportedHeadersFailWithTheirMessage) {
  // Sound audio of two channels, 8192 bytes each. Each option below then spoils one header field
  // or the chunk order, so a failure can be traced to that one change.
  const std::vector<Bytes> two = {Pattern(0x69, 8192), Pattern(0x69, 8192)};
  DsfOptions formatId;
  formatId.FormatId = 1;
  DsfOptions bits8;
  bits8.BitsPerSample = 8;
  DsfOptions dataFirst;
  dataFirst.FmtBeforeData = false;
  DsfOptions noChannels;
  noChannels.ChannelsField = 0;
  DsfOptions noRate;
  noRate.DsdRate = 0;
  DsfOptions lowRate;
  lowRate.DsdRate = 1000;
  DsfOptions hugeBlock;
  hugeBlock.BlockSize = 32768;
  DsfOptions manyChannels;
  manyChannels.ChannelsField = 40;
  DffOptions dst;
  dst.Compression = "DST ";
  DffOptions dffNoChannels;
  dffNoChannels.ChannelsField = 0;
  DffOptions dffNoRate;
  dffNoRate.DsdRate = 0;
  // A size whose low 32 bits are small: only an unsigned 64-bit comparison sees that
  // it is larger than the form.
  DffOptions dffHugeData;
  dffHugeData.DataSizeField = 0x8000000000000400ull;
  DffOptions dsd256;
  dsd256.DsdRate = 11289600;
  Bytes truncated = MakeDsf(two);
  // Shorter than the 28-byte DSF header, so reading the header itself has to fail.
  truncated.resize(20);
  // 64 bytes are enough for a header, so this case fails on its content and not on its length.
  Bytes notDsd(64, 'x');

  const std::vector<HeaderCase> cases = {
      {"format id 1", MakeDsf(two, formatId), "Error Only format id: 0 (raw) supported"},
      {"8 bits", MakeDsf(two, bits8), "Error Only 1 bits per sample supported"},
      {"data before fmt", MakeDsf(two, dataFirst), "Error DSF format chunk missing"},
      {"DSF 0 channels", MakeDsf(two, noChannels), "channel count of 0"},
      {"DSF rate 0", MakeDsf(two, noRate), "DSD rate of 0 Hz"},
      {"DSF rate 1000", MakeDsf(two, lowRate), "DSD rate of 1000 Hz"},
      {"DSF block 32768", MakeDsf(two, hugeBlock), "block size per channel of 32768 bytes"},
      {"DSF 40 channels", MakeDsf(two, manyChannels), "40 channels"},
      {"DST", MakeDff(two, dst), "DSD is not uncompressed, cannot decode"},
      {"DSDIFF 0 channels", MakeDff(two, dffNoChannels), "channel count of 0"},
      {"DSDIFF rate 0", MakeDff(two, dffNoRate), "DSD rate of 0 Hz"},
      {"DSDIFF data size beyond the form", MakeDff(two, dffHugeData), "Cannot find DSD data chunk"},
      {"truncated DSF header", truncated, "Error reading Riff Chunk"},
      {"not a DSD file", notDsd, "Error Format Chunk Invalid"},
  };
  for (const HeaderCase& c : cases) {
    // Both formats are written under the same name with a neutral extension, so the decoder has to
    // tell them apart by content. PCM is forced to keep the DoP settings out of these cases.
    Decoded d = Decode(Write("case.dsd", c.File), "pcm");
    EXPECT_FALSE(d.Opened) << c.Name;
    EXPECT_NE(d.Errors.find(c.Error), std::string::npos) << c.Name << ": " << d.Errors;
  }
  // Tested apart from the table because the refusal belongs to DoP: this header is valid, but four
  // times the DSD64 rate is more than the decoder embeds.
  Decoded d = Decode(Write("dsd256.dff", MakeDff(two, dsd256)), "dop");
  EXPECT_FALSE(d.Opened);
  EXPECT_NE(d.Errors.find("DSD256 is not supported for DoP embed"), std::string::npos) << d.Errors;
}

// Distinct bytes per channel and position, so that any mix-up shows.
std::vector<Bytes> CountingChannels(size_t perChannel) {
  std::vector<Bytes> out(2, Bytes(perChannel));
  for (size_t i = 0; i < perChannel; ++i) {
    // The casts keep the low byte: channel 0 runs 1, 8, 15 and channel 1 runs 255, 252, 249. Both
    // steps are odd, so each pattern goes through all 256 values before it repeats.
    out[0][i] = static_cast<uint8_t>(i * 7 + 1);
    out[1][i] = static_cast<uint8_t>(255 - i * 3);
  }
  return out;
}

TEST_F(DsdDecoder, DoPPacksTwoDsdBytesPerSampleBehindAlternatingMarkers) {
  // 50152 bytes per channel is not a multiple of 4096, so the DSF files end in a padded block, and
  // the length spans several blocks. As each frame takes two bytes of a channel, 25076 frames are
  // expected.
  const std::vector<Bytes> channels = CountingChannels(3 * 16384 + 1000);
  struct Case {
    const char* Name;
    Bytes File;
    uint32_t Rate;
  };
  DffOptions dff128;
  dff128.DsdRate = 5644800;
  DsfOptions dsf128;
  dsf128.DsdRate = 5644800;
  // A DoP frame carries 16 DSD bits per channel, so the PCM rate is the DSD rate divided by 16:
  // 2822400 / 16 = 176400 and 5644800 / 16 = 352800.
  const std::vector<Case> cases = {
      {"DSDIFF DSD64", MakeDff(channels), 176400},
      {"DSF DSD64", MakeDsf(channels), 176400},
      {"DSDIFF DSD128", MakeDff(channels, dff128), 352800},
      {"DSF DSD128", MakeDsf(channels, dsf128), 352800},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(Write("dop.dsd", c.File), "dop");
    ASSERT_TRUE(d.Opened) << c.Name << d.Errors;
    EXPECT_EQ(d.Rate, c.Rate) << c.Name;
    EXPECT_EQ(d.Bits, 24);
    // Two channels of three bytes each make a frame of 6 bytes.
    const size_t frames = d.Pcm.size() / 6;
    // The pairs of the stated samples come out; the padding of DSF's last block does not.
    EXPECT_EQ(frames, channels[0].size() / 2) << c.Name;
    EXPECT_EQ(static_cast<int64_t>(frames), d.TotalFrames) << c.Name;
    for (size_t k = 0; k < channels[0].size() / 2; ++k) {
      for (int ch = 0; ch < 2; ++ch) {
        // Samples are interleaved and little-endian: frame 1, channel 1 is sample 3 and starts at
        // byte 9. The marker is its top byte, then comes the earlier DSD byte, and the later one
        // is lowest.
        const uint8_t* s = &d.Pcm[(k * 2 + ch) * 3];
        // The marker depends on the frame number alone: both channels of a frame carry the same
        // one, and the alternation must run on unbroken across the decoder's blocks.
        ASSERT_EQ(s[2], k % 2 == 0 ? 0x05 : 0xFA) << c.Name << " frame " << k;
        ASSERT_EQ(s[1], channels[ch][2 * k]) << c.Name << " frame " << k;
        ASSERT_EQ(s[0], channels[ch][2 * k + 1]) << c.Name << " frame " << k;
      }
    }
    EXPECT_EQ(d.Properties.GetTag(L"DSD Passthrough"), XStr(L"Yes"));
  }
}

TEST_F(DsdDecoder, OutputRateFollowsTheSettingAndLengthFollowsWholeMilliseconds) {
  const Bytes file = MakeDff(Tone(2822400, 1.0));
  const std::string path = Write("tone.dff", file);
  struct Case {
    int Setting;  // -1: unset
    uint32_t Rate;
  };
  // The unset case has to come first: each later case writes the setting, and nothing in the loop
  // removes it again.
  for (const Case& c : {Case{-1, 96000}, Case{1, 44100}, Case{2, 48000}, Case{5, 192000}, Case{6, 352800}}) {
    if (c.Setting >= 0) wavetest::ScopedSettings::Codec(L"DSDDownSample1", static_cast<uint32_t>(c.Setting));
    Decoded d = Decode(path, "pcm");
    ASSERT_TRUE(d.Opened) << d.Errors;
    EXPECT_EQ(d.Rate, c.Rate);
    EXPECT_EQ(d.Bits, 24);
    EXPECT_EQ(d.LengthMs, 1000);
    EXPECT_EQ(d.TotalFrames, static_cast<int64_t>(c.Rate));
    // FileSize is the size of the decoded PCM, not of the file on disk: 96000 frames x 2 channels
    // x 3 bytes = 576000 for the default rate.
    EXPECT_EQ(d.FileSize, static_cast<int64_t>(c.Rate) * 2 * 3);
    EXPECT_EQ(d.Pcm.size(), static_cast<size_t>(c.Rate) * 6) << c.Rate;
    EXPECT_EQ(d.Properties.GetTag(L"Sample Count"), XFormat::UInt64Grouped(c.Rate));
    EXPECT_EQ(d.Properties.GetTag(L"DSD Type"), XStr(L"DSD64   2.8224 MHz"));
    EXPECT_EQ(d.Properties.GetTag(L"DSD Passthrough"), XStr(L"No"));
    // The 1 kHz tone keeps its level through decimation and resampling.
    std::vector<double> left;
    const std::vector<int32_t> s = d.Samples();
    // Leaves out 100 ms at both ends, where the filters start and run out. The start index is even
    // and the step is 2, so only the left channel is taken; dividing by 2^23 scales it to -1..1.
    for (size_t i = c.Rate / 10 * 2; i < s.size() - c.Rate / 10 * 2; i += 2) left.push_back(s[i] / 8388608.0);
    // A tolerance of 0.03 around 0.5 is about half a decibel.
    EXPECT_NEAR(ToneAmplitude(left, 1000.0, c.Rate), 0.5, 0.03) << c.Rate;
  }
}

TEST_F(DsdDecoder, IdleFullScaleAndZeroPadding) {
  // Setting 6 gives 352800 Hz, an eighth of the DSD64 rate, so one DSD byte makes one output frame
  // and byte counts can be read as frame counts.
  wavetest::ScopedSettings::Codec(L"DSDDownSample1", 6);
  const size_t n = 20000;
  Decoded ones = Decode(Write("ones.dff", MakeDff({Pattern(0xFF, n), Pattern(0xFF, n)})), "pcm");
  ASSERT_TRUE(ones.Opened) << ones.Errors;
  const std::vector<int32_t> high = ones.Samples();
  ASSERT_GT(high.size(), 10000u);
  // The first 1000 samples, 500 frames, are skipped while the filter fills with ones. After that
  // only 108 steps below full scale are allowed.
  for (size_t i = 1000; i < 10000; ++i) ASSERT_GE(high[i], 8388500) << i;

  // 0x69 is 01101001, as many ones as zeros, so its average is silence; what is left must stay
  // below 1% of full scale.
  Decoded idle = Decode(Write("idle.dff", MakeDff({Pattern(0x69, n), Pattern(0x69, n)})), "pcm");
  ASSERT_TRUE(idle.Opened) << idle.Errors;
  const std::vector<int32_t> quiet = idle.Samples();
  for (size_t i = 1000; i < 10000; ++i) ASSERT_LT(std::abs(quiet[i]), 8388608 / 100) << i;

  // 1 s is not a whole number of 4096-byte blocks: the last block ends in zeros behind
  // the stated samples, which are not decoded (as a full-scale negative step they would
  // be heard).
  Decoded padded = Decode(Write("padded.dsf", MakeDsf(Tone(2822400, 1.0))), "pcm");
  ASSERT_TRUE(padded.Opened) << padded.Errors;
  EXPECT_EQ(padded.LengthMs, 1000);
  const std::vector<int32_t> all = padded.Samples();
  // 1 s is 352800 bytes per channel, which fills 87 blocks with 3552 bytes of padding; decoded
  // padding would show up here as extra samples.
  ASSERT_EQ(all.size(), static_cast<size_t>(352800 * 2));
  const int32_t lowest = *std::min_element(all.begin() + 2000, all.end());
  // The tone goes down to about -0.5 of full scale, while zero bytes would pull the signal towards
  // -1, so a limit of -0.7 tells the two apart.
  EXPECT_GT(lowest, -8388608 * 0.7);
  // Padding is normal in a DSF file and must not set off the cut-short warning.
  EXPECT_EQ(padded.Infos, "");
}

TEST_F(DsdDecoder, TheStatedSampleCountIsTheLength) {
  // 5.000 s of DSD64 in DSF (its last block padded) is 480000 frames at 96 kHz. A signal
  // of zero bytes is audio like any other (full scale negative): every byte within the
  // stated length decodes, in both channels alike.
  Decoded five = Decode(Write("five.dsf", MakeDsf({Pattern(0x69, 1764000), Pattern(0x69, 1764000)})), "pcm");
  // 1764000 bytes x 8 bits / 2822400 Hz = 5 s, which at 96 kHz is 480000 frames.
  ASSERT_TRUE(five.Opened) << five.Errors;
  EXPECT_EQ(five.LengthMs, 5000);
  EXPECT_EQ(five.TotalFrames, 480000);
  EXPECT_EQ(five.Pcm.size(), 480000u * 6);
  for (const bool dsf : {true, false}) {
    SCOPED_TRACE(dsf ? "DSF" : "DSDIFF");
    // 80 ms of DSD64.
    const std::vector<Bytes> zeros = {Pattern(0x00, 28224), Pattern(0x00, 28224)};
    // In the DSF file the last block's padding is zeros just like the audio before it, so only the
    // stated sample count can tell where the audio ends.
    Decoded d = Decode(Write(dsf ? "zero.dsf" : "zero.dff", dsf ? MakeDsf(zeros) : MakeDff(zeros)), "pcm");
    ASSERT_TRUE(d.Opened) << d.Errors;
    EXPECT_EQ(d.LengthMs, 80);
    const std::vector<int32_t> s = d.Samples();
    // 28224 bytes x 8 / 2822400 Hz = 0.08 s, or 7680 frames of two samples.
    ASSERT_EQ(s.size(), 7680u * 2);
    for (size_t i = 0; i + 1 < s.size(); i += 2)
      ASSERT_EQ(s[i], s[i + 1]) << i;
    // Past the filter's start the signal stands at full negative scale.
    EXPECT_LT(s[s.size() / 2], -8388608 * 0.9);
  }
}

TEST_F(DsdDecoder, ACutFileDecodesWhatIsThereAndSaysSo) {
  const std::vector<Bytes> tone = Tone(2822400, 1.0);
  const Bytes dsf = MakeDsf(tone);
  const Bytes dff = MakeDff(tone);
  // The header of each file: up to its first sample byte.
  const size_t dsfHeader = 28 + 52 + 12;
  // Taking both channels' bytes off the file size leaves the part in front of them; this holds
  // only while the samples are the last thing MakeDff writes.
  const size_t dffHeader = dff.size() - 2 * tone[0].size();
  const struct {
    const char* Name;
    Bytes File;
    size_t MinFrames, MaxFrames;  // at 96 kHz
  } cases[] = {
      // A DSF cut inside a block group keeps what its first channel has there: up to one
      // block (4096 bytes, about 1115 frames) more than the second channel has.
      {"half a DSF", Bytes(dsf.begin(), dsf.begin() + static_cast<long>(dsf.size() / 2)), 46000, 50200},
      {"half a DSDIFF", Bytes(dff.begin(), dff.begin() + static_cast<long>(dff.size() / 2)), 46000, 49000},
      {"a DSF header only", Bytes(dsf.begin(), dsf.begin() + static_cast<long>(dsfHeader)), 0, 0},
      {"a DSDIFF header only", Bytes(dff.begin(), dff.begin() + static_cast<long>(dffHeader)), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Decoded d = Decode(Write("cut.dsd", c.File), "pcm");
    // A cut file still opens, even with no sample byte left: the loss is reported as a warning and
    // not as an error.
    ASSERT_TRUE(d.Opened) << d.Errors;
    EXPECT_GE(d.Pcm.size() / 6, c.MinFrames);
    EXPECT_LE(d.Pcm.size() / 6, c.MaxFrames);
    // The message is matched in two pieces because the number of milliseconds between them depends
    // on where the file was cut.
    EXPECT_NE(d.Infos.find("Warning: The audio ends "), std::string::npos) << d.Infos;
    EXPECT_NE(d.Infos.find(" ms before the length its header states (1000 ms); the file is cut short."),
              std::string::npos)
        << d.Infos;
  }
}

TEST_F(DsdDecoder, DecodeRangeCutsThePcmOutput) {
  const std::string path = Write("tone.dff", MakeDff(Tone(2822400, 1.0)));
  Decoded whole = Decode(path, "pcm");
  // The range counts output frames and leaves out its end: 48000 to 72000 at 96 kHz is 0.5 s to
  // 0.75 s, so 24000 frames.
  Decoded part = Decode(path, "pcm", 48000, 72000);
  ASSERT_TRUE(part.Opened) << part.Errors;
  EXPECT_EQ(part.Pcm.size(), static_cast<size_t>(24000 * 6));
  // The part starts half a second in: same tone, same level.
  std::vector<double> left;
  const std::vector<int32_t> s = part.Samples();
  // Skips the first 2000 frames of the part, so the level is measured away from the start of
  // decoding.
  for (size_t i = 4000; i < s.size(); i += 2) left.push_back(s[i] / 8388608.0);
  EXPECT_NEAR(ToneAmplitude(left, 1000.0, 96000), 0.5, 0.03);
  EXPECT_EQ(whole.Pcm.size(), static_cast<size_t>(96000 * 6));
}

TEST_F(DsdDecoder, ModuleAnswersItsKeys) {
  // Get is used here without opening a file: these answers describe the module itself.
  clDecoder_DSD decoder(STNStdReport::Silent());
  STModuleValue v{};
  ASSERT_TRUE(decoder.Get(L"Decodes", &v));
  EXPECT_EQ(XStr(v.Text1), XStr(L".dff"));
  EXPECT_EQ(XStr(v.Text2), XStr(L"DSDIFF (DFF)"));
  // v carries both the question (Index, Choice) and the answer, so it is cleared before each new
  // question to keep an old text from passing a check.
  v = {};
  v.Index = 1;
  ASSERT_TRUE(decoder.Get(L"Decodes", &v));
  EXPECT_EQ(XStr(v.Text1), XStr(L".dsf"));
  v = {};
  // Two file types are listed, so index 2 is past the end; callers can count up until Get returns
  // false.
  v.Index = 2;
  EXPECT_FALSE(decoder.Get(L"Decodes", &v));
  v = {};
  ASSERT_TRUE(decoder.Get(L"StreamingDecodes", &v));
  EXPECT_EQ(XStr(v.Text1), XStr(L"audio/x-dff"));
  v = {};
  v.Index = 1;
  // The choice number is the value stored in the setting: choice 6 is the 352800 Hz that the
  // output rate test gets by setting 6.
  v.Choice = 6;
  ASSERT_TRUE(decoder.Get(L"Options", &v));
  EXPECT_EQ(XStr(v.Text2), XStr(L"CodecOptions\\DSDDownSample1"));
  EXPECT_EQ(XStr(v.Text3), XStr(L"352 kHz (contains ultra-sonic noise)"));
  v = {};
  v.Choice = 1;
  ASSERT_TRUE(decoder.Get(L"Options", &v));
  EXPECT_EQ(XStr(v.Text3), XStr(L"Embed as DoP"));
  v = {};
  v.Choice = 2;
  EXPECT_FALSE(decoder.Get(L"Options", &v));
  v = {};
  ASSERT_TRUE(decoder.Get(L"Decoder Description", &v));
  EXPECT_EQ(XStr(v.Text1), XStr(L"DSD Decoder"));
  EXPECT_FALSE(decoder.Get(L"Nothing", &v));
  EXPECT_EQ(clDecoder_DSD::OutputRateForSetting(0), 96000u);
  EXPECT_EQ(clDecoder_DSD::OutputRateForSetting(3), 88200u);
  EXPECT_EQ(clDecoder_DSD::OutputRateForSetting(4), 176400u);
  // A value outside the known settings falls back to the default rate, the same as setting 0.
  EXPECT_EQ(clDecoder_DSD::OutputRateForSetting(7), 96000u);
}

TEST_F(DsdDecoder, Dsd128TypeText) {
  DffOptions o;
  // The rate is given twice: Tone uses it to make the bits and the options put it in the header.
  // The type text is built from the header's rate.
  o.DsdRate = 5644800;
  Decoded d = Decode(Write("128.dff", MakeDff(Tone(5644800, 0.1), o)), "pcm");
  ASSERT_TRUE(d.Opened) << d.Errors;
  EXPECT_EQ(d.Properties.GetTag(L"DSD Type"), XStr(L"DSD128   5.6448 MHz"));
}

TEST_F(DsdDecoder, TagEditsOfDsfAndDsdiffFiles) {
  ReportCapture capture;
  clDecoder_DSD decoder(capture.Report());
  const XMemBuffer blob = wavetest::TagBlob({{L"Title", L"A"}});
  // DSDIFF files carry no tags of ours: nothing changes, and that is success.
  const Bytes dff = MakeDff({Pattern(0x69, 400), Pattern(0x69, 400)});
  const std::string dffPath = Write("t.dff", dff);
  EXPECT_TRUE(decoder.WriteIDTags(XStr(dffPath.c_str(), true).p, blob.data, static_cast<int64_t>(blob.used)));
  // Success alone would not show that the file was left alone, so its bytes are compared as well.
  EXPECT_EQ(ReadFileBytes(dffPath), dff);

  const Bytes plain = MakeDsf({Pattern(0x69, 400), Pattern(0x69, 400)});
  const std::string dsfPath = Write("t.dsf", plain);
  const XStr dsfName(dsfPath.c_str(), true);
  // Without a tag there is nothing to delete.
  EXPECT_FALSE(decoder.DeleteATag(dsfName.p, nullptr));
  EXPECT_EQ(ReadFileBytes(dsfPath), plain);
  // A tag goes behind the audio; the header points at it and states the new size.
  EXPECT_TRUE(decoder.WriteIDTags(dsfName.p, blob.data, static_cast<int64_t>(blob.used)));
  EXPECT_EQ(capture.Errors(), "");
  const Bytes withTag = ReadFileBytes(dsfPath);
  ASSERT_GT(withTag.size(), plain.size());
  // In the 28-byte DSF header the total file size is the 64-bit little-endian number at byte 12
  // and the tag offset the one at byte 20. The tag starts where the untagged file ended.
  EXPECT_EQ(ReadLe64(withTag, 20), plain.size());
  EXPECT_EQ(ReadLe64(withTag, 12), withTag.size());
  EXPECT_EQ(std::string(withTag.begin() + plain.size(), withTag.begin() + plain.size() + 3), "ID3");
  // Only the header may change: everything from byte 28 to the old end must be the same as before.
  EXPECT_TRUE(std::equal(plain.begin() + 28, plain.end(), withTag.begin() + 28));

  // A tag at the end: deleting the whole tag cuts it off and clears the offset.
  Bytes tagged = plain;
  const uint64_t offset = tagged.size();
  // The smallest tag there is: a 10-byte ID3 header whose size field is 0. The array also holds
  // the literal's closing null, so exactly 10 bytes are copied.
  const char tag[] = "ID3\x03\x00\x00\x00\x00\x00\x00";
  tagged.insert(tagged.end(), tag, tag + 10);
  // Writes both numbers lowest byte first. The tag is already in place, so tagged.size() is the
  // final file size.
  for (int i = 0; i < 8; ++i) {
    tagged[20 + i] = static_cast<uint8_t>(offset >> (8 * i));
    tagged[12 + i] = static_cast<uint8_t>(tagged.size() >> (8 * i));
  }
  WriteFileBytes(dsfPath, tagged);
  EXPECT_TRUE(decoder.DeleteATag(dsfName.p, nullptr));
  const Bytes after = ReadFileBytes(dsfPath);
  ASSERT_EQ(after.size(), plain.size());
  EXPECT_EQ(ReadLe64(after, 20), 0u);
  EXPECT_EQ(ReadLe64(after, 12), plain.size());
  EXPECT_EQ(after, plain);

  // An offset that points into the audio is refused by deletes and writes alike, and the
  // file keeps every byte.
  Bytes wrong = plain;
  // Sets the low byte of the offset, the others being 0, so it says 100. The audio starts at byte
  // 92 (28 + 52 + 12), which puts the supposed tag 8 bytes into it; cutting there would destroy
  // the audio.
  wrong[20] = 100;
  WriteFileBytes(dsfPath, wrong);
  EXPECT_FALSE(decoder.DeleteATag(dsfName.p, nullptr));
  EXPECT_EQ(ReadFileBytes(dsfPath), wrong);
  EXPECT_FALSE(decoder.WriteIDTags(dsfName.p, blob.data, static_cast<int64_t>(blob.used)));
  EXPECT_EQ(ReadFileBytes(dsfPath), wrong);
}

TEST(DSDToPCMFilter, IdleContextGivesSilenceAndOnesGiveFullScale) {
  DSDToPCMFilter* filter = DSDToPCMFilter::Create();
  ASSERT_NE(filter, nullptr);
  float out[64];
  const Bytes idle(64, DSDToPCMFilter::kIdle);
  // The filter keeps its history between calls, so the three Translate calls act as one stream of
  // idle, ones and zeros. A new filter starts out idle, which is why even the first output value
  // must be quiet.
  DSDToPCMFilter::Translate(filter, 64, idle.data(), 1, false, out, 1);
  for (float v : out) EXPECT_LT(std::fabs(v), 0.01f);
  const Bytes ones(64, 0xFF);
  DSDToPCMFilter::Translate(filter, 64, ones.data(), 1, false, out, 1);
  // Only the last value is checked, since the earlier ones still mix in the idle bytes of the call
  // before.
  EXPECT_NEAR(out[63], 1.0f, 1e-4f);
  DSDToPCMFilter::Translate(filter, 64, Bytes(64, 0x00).data(), 1, true, out, 1);
  EXPECT_NEAR(out[63], -1.0f, 1e-4f);
  // Cloned before the reset, so the copy keeps the old state; it is an object of its own and needs
  // its own Destroy.
  DSDToPCMFilter* copy = DSDToPCMFilter::Clone(filter);
  DSDToPCMFilter::Reset(filter);
  EXPECT_EQ(filter->Position, 0u);
  EXPECT_EQ(filter->Fifo[3], DSDToPCMFilter::kIdle);
  EXPECT_EQ(copy->Position, filter->Position);  // 3 x 64 bytes: back at slot 0
  DSDToPCMFilter::Destroy(copy);
  DSDToPCMFilter::Destroy(filter);
  // Mirrors the bits of a byte: 00000001 becomes 10000000, and 10100000 (0xA0) becomes 00000101
  // (0x05).
  EXPECT_EQ(DSDToPCMFilter::Reverse(0x01), 0x80);
  EXPECT_EQ(DSDToPCMFilter::Reverse(0xA0), 0x05);
}

}  // namespace
