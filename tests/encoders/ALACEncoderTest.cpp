// The Apple Lossless encoder module: estimates, refusals, frames cut from blocks of any
// size, every channel count read back by ffmpeg and by our own M4A decoder, the trimmed
// sample-to-chunk table, verification, and the failures that must not pass for success;
// then whole conversions through the program, with tags.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "LibraryEncoderTestSupport.h"
#include "M4ABoxes.h"
#include "app/modules/BuiltinModules.h"
#include "encoders/clEncoder_ALAC.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XMD5.h"

using namespace libenc;
using m4abox::Be32;
using m4abox::Find;

namespace {

// Interleaved 24-bit noise-and-tone PCM, frames long.
std::vector<uint8_t> Music24(uint16_t channels, uint32_t rate, size_t frames) {
  std::vector<uint8_t> data(frames * channels * 3);
  uint32_t state = 7;
  for (size_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<int32_t>(state >> 8) - (1 << 23)) / double(1 << 23);
      const double v = 0.3 * std::sin(2 * M_PI * (180.0 + 90.0 * c) * f / rate) + 0.05 * noise;
      const auto s = static_cast<int32_t>(std::lround(v * 8388607));
      for (int b = 0; b < 3; ++b)
        data[(f * channels + c) * 3 + b] = static_cast<uint8_t>(s >> (8 * b));
    }
  return data;
}

std::string AsString(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class ALACEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    const std::string settings = scratch.File("XRegistry");
    setenv("XCLASS_XREGISTRY_LOCATION", settings.c_str(), 1);
    XRegistry::SetFileLocation(XStr(settings.c_str(), true).p, true);
    // The verification decodes through the registry's M4A decoder.
    InstallBuiltinModules();
    report = std::make_unique<ReportFiles>(scratch);
  }

  ConversionRun Encode(const std::string& out, const std::wstring& settings, STkVAudioInfo info,
                       const std::vector<uint8_t>& audio, size_t blockBytes = 36000) {
    clEncoder_ALAC encoder(report->Report());
    return Convert(encoder, W(out), settings, info, audio, nullptr, blockBytes);
  }

  std::string Probe(const std::string& path, const std::string& entries) {
    return Shell("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "'");
  }

  ScratchFolder scratch;
  std::unique_ptr<ReportFiles> report;
};

TEST_F(ALACEncoderTest, EstimatesAndProperties) {
  const STkVAudioInfo cd = PCMInfo(2, 44100, 16);
  const STkVAudioInfo wide = PCMInfo(6, 48000, 24);
  EXPECT_EQ(clEncoder_ALAC::EstimateSize(10000, &cd.WFXEx.Format), 176400LL * 10 * 474 / 711);
  EXPECT_EQ(clEncoder_ALAC::EstimateSize(1001, &wide.WFXEx.Format), 864000LL * 1001 / 1000 * 474 / 711);
  EXPECT_EQ(clEncoder_ALAC::EstimateSize(0, &cd.WFXEx.Format), 0);
  EXPECT_EQ(clEncoder_ALAC::EstimateSize(1000, nullptr), 0);

  clEncoder_ALAC encoder(report->Report());
  STModuleValue value{};
  value.InValue = 10000;
  value.Data = const_cast<tWAVEFORMATEX*>(&cd.WFXEx.Format);
  EXPECT_EQ(encoder.Get(L"GetEstimatedFileSize", &value), 1);
  EXPECT_EQ(value.OutValue, 176400LL * 10 * 474 / 711);
  value.InValue = 0;
  EXPECT_EQ(encoder.Get(L"GetEstimatedFileSize", &value), 0);
  EXPECT_EQ(encoder.Get(L"Extension", &value), 1);
  EXPECT_STREQ(value.Text1, L".m4a");
  STModuleValue untouched{};
  untouched.Choice = 42;
  for (const wchar_t* key : {L"NeedHQAudio", L"Options", L"extension", L"NoMultiCPU"}) {
    EXPECT_EQ(encoder.Get(key, &untouched), 0);
    EXPECT_EQ(untouched.Choice, 42);
  }
  EXPECT_EQ(encoder.Set(L"Extension", &untouched), 0);
}

TEST_F(ALACEncoderTest, Refusals) {
  const std::string unwritable = scratch.File("missing/o.m4a");
  const struct {
    STkVAudioInfo Info;
    std::string Out;
    std::string Error;
  } cases[] = {
      {PCMInfo(2, 44100, 8), "o.m4a", "Error Apple Lossless accepts only 16 / 24 bit."},
      {PCMInfo(2, 44100, 20), "o.m4a", "Error Apple Lossless accepts only 16 / 24 bit."},
      {PCMInfo(2, 44100, 32), "o.m4a", "Error Apple Lossless accepts only 16 / 24 bit."},
      {PCMInfo(2, 44100, 32, 3), "o.m4a", "Error Apple Lossless accepts only 16 / 24 bit."},
      {PCMInfo(9, 44100, 16), "o.m4a", "Error Apple Lossless does not accept this channel configuration."},
      {PCMInfo(0, 44100, 16), "o.m4a", "Error Apple Lossless does not accept this channel configuration."},
      {PCMInfo(2, 44100, 16, 6), "o.m4a", "Error Apple Lossless accepts only PCM audio source."},
      {PCMInfo(2, 44100, 16), "[memory]", "Error unable to encode."},
      {PCMInfo(2, 44100, 16), unwritable, "Error unable to open File '" + unwritable + "' for writing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    ReportFiles files(scratch);
    clEncoder_ALAC encoder(files.Report());
    const std::string out = c.Out == "o.m4a" ? scratch.File("o.m4a") : c.Out;
    EXPECT_EQ(Convert(encoder, W(out), L"", c.Info, Audio(64)).Begin, 0);
    EXPECT_EQ(files.Errors(), std::vector<std::string>{c.Error + "  [BeginConversion]"});
    EXPECT_FALSE(FileExists(scratch.File("o.m4a")));
  }
  // Entries of a module that never began fail without touching anything.
  clEncoder_ALAC idle(report->Report());
  STAudioBlock block{};
  EXPECT_EQ(idle.EncodeBlock(&block), 0);
}

TEST_F(ALACEncoderTest, EveryChannelCountReadsBackBitExact) {
  const struct {
    uint16_t Channels;
    uint16_t Bits;
    uint32_t Rate;
    size_t Frames;
    size_t BlockBytes;
    const char* Format;
  } cases[] = {
      {2, 16, 44100, 10000, 100, "s16le"},  {1, 16, 22050, 7 * 4096, 4096, "s16le"},
      {3, 24, 48000, 9000, 36000, "s24le"}, {4, 16, 44100, 9000, 65536, "s16le"},
      {5, 24, 44100, 9000, 7777 * 15, "s24le"}, {6, 24, 48000, 5 * 4096, 36000, "s24le"},
      {7, 16, 32000, 3000, 1400, "s16le"},  {8, 24, 96000, 9000, 96000, "s24le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Channels) + " channels, " + std::to_string(c.Bits) + " bits");
    const std::string out = scratch.File("rt" + std::to_string(c.Channels) + ".m4a");
    const std::vector<uint8_t> audio = c.Bits == 16 ? Music16(c.Channels, c.Rate, c.Frames) : Music24(c.Channels, c.Rate, c.Frames);
    const ConversionRun run = Encode(out, L"-v", PCMInfo(c.Channels, c.Rate, c.Bits), audio, c.BlockBytes);
    EXPECT_EQ(run.Begin, 1);
    EXPECT_EQ(run.Blocks, 1);
    EXPECT_EQ(run.End, 1);
    EXPECT_EQ(run.TagsWanted, 1u);
    EXPECT_EQ(run.LastAction, L"Apple Lossless: Verifying Written File...");
    EXPECT_EQ(report->Infos().back(), "Audio File Passed Verification  [EndConversion]");
    EXPECT_TRUE(Decoded(out, c.Format) == AsString(audio));
    EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate,channels"),
              "alac," + std::to_string(c.Rate) + "," + std::to_string(c.Channels) + "\n");

    // Frames of 4096 sample frames, the last one shorter.
    const std::string file = ReadFile(out);
    const size_t frames = (c.Frames + 4095) / 4096;
    const auto stts = Find(file, "moov/trak/mdia/minf/stbl/stts");
    EXPECT_EQ(Be32(file, stts[16]), frames - 1);
    EXPECT_EQ(Be32(file, stts[20]), 4096u);
    EXPECT_EQ(Be32(file, stts[28]), c.Frames - (frames - 1) * 4096);
    EXPECT_EQ(Be32(file, Find(file, "moov/trak/mdia/minf/stbl/stsz")[16]), frames);
    EXPECT_EQ(Be32(file, Find(file, "moov/mvhd")[24]), c.Frames);
    // The configuration is libavcodec's, its bit rate the writer's, and from three
    // channels on the channel layout follows it.
    const size_t config = Find(file, "moov/trak/mdia/minf/stbl/stsd/alac/alac")[12];
    EXPECT_EQ(Be32(file, config), 4096u);
    EXPECT_EQ(static_cast<uint8_t>(file[config + 5]), c.Bits);
    EXPECT_EQ(static_cast<uint8_t>(file[config + 9]), c.Channels);
    EXPECT_GT(Be32(file, config + 16), 0u);
    EXPECT_EQ(Be32(file, config + 20), c.Rate);
    EXPECT_EQ(file.compare(config + 28, 4, "chan") == 0, c.Channels > 2);
  }
  EXPECT_TRUE(report->Errors().empty());
}

TEST_F(ALACEncoderTest, TheUnusedSampleToChunkEntryIsTrimmed) {
  const struct {
    size_t Frames;
    uint32_t StscSize;
    uint32_t Entries;
  } cases[] = {{5 * 4096, 28, 1}, {3 * 4096, 28, 1}, {7 * 4096 - 1, 40, 2}, {10 * 4096, 28, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frames);
    const std::string out = scratch.File("t.m4a");
    ASSERT_EQ(Encode(out, L"", PCMInfo(2, 44100, 16), Music16(2, 44100, c.Frames)).End, 1);
    const std::string file = ReadFile(out);
    const auto stsc = Find(file, "moov/trak/mdia/minf/stbl/stsc");
    EXPECT_EQ(stsc.Size, c.StscSize);
    EXPECT_EQ(Be32(file, stsc[12]), c.Entries);
    // Every box around it shrank with it, and the file ends with the movie.
    const size_t framesCount = (c.Frames + 4095) / 4096;
    const size_t chunks = framesCount > 4 ? (framesCount + 4) / 5 : 1;
    const uint32_t tables = static_cast<uint32_t>(20 + 4 * framesCount + 16 + 4 * chunks);
    const uint32_t trimmed = 40 - c.StscSize;
    const auto moov = Find(file, "moov");
    EXPECT_EQ(moov.Size, 520 + tables - trimmed);
    EXPECT_EQ(file.size(), moov.At + moov.Size);
    EXPECT_EQ(moov.At, 32 + Be32(file, 32));
    EXPECT_EQ(Find(file, "moov/trak").Size, 404 + tables - trimmed);
    EXPECT_EQ(Find(file, "moov/trak/mdia").Size, 304 + tables - trimmed);
    EXPECT_EQ(Find(file, "moov/trak/mdia/minf").Size, 228 + tables - trimmed);
    EXPECT_EQ(Find(file, "moov/trak/mdia/minf/stbl").Size, 168 + tables - trimmed);
    EXPECT_EQ(Be32(file, Find(file, "moov/trak/mdia/minf/stbl/stco")[12]), chunks);
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + out + "' -f null - 2>&1; echo $?"), "0\n");
  }
  // A file of another shape is left as it is.
  const std::string other = scratch.File("other.bin");
  WriteFile(other, std::string("\0\0\0\x10" "moov\0\0\0\x08" "trak", 16));
  EXPECT_TRUE(clEncoder_ALAC::TrimSampleToChunk(XStr::FromUTF8(other.c_str())));
  EXPECT_EQ(ReadFile(other).size(), 16u);
  EXPECT_TRUE(clEncoder_ALAC::TrimSampleToChunk(XStr::FromUTF8(scratch.File("none.m4a").c_str())));
}

TEST_F(ALACEncoderTest, VerificationComparesTheDecodedAudio) {
  const std::vector<uint8_t> audio = Music16(2, 44100, 30000);
  const std::string out = scratch.File("v.m4a");
  ASSERT_EQ(Encode(out, L"", PCMInfo(2, 44100, 16), audio).End, 1);
  uint8_t digest[16];
  XMD5::Digest(digest, audio.data(), audio.size());
  const XStr path = XStr::FromUTF8(out.c_str());
  EXPECT_TRUE(clEncoder_ALAC::VerifyFile(path, digest, STNStdReport::Silent()));
  digest[7] ^= 1;
  EXPECT_FALSE(clEncoder_ALAC::VerifyFile(path, digest, STNStdReport::Silent()));
  // A file the decoder cannot read fails.
  WriteFile(scratch.File("bad.m4a"), "not an mp4 file at all");
  XMD5::Digest(digest, audio.data(), audio.size());
  EXPECT_FALSE(clEncoder_ALAC::VerifyFile(XStr::FromUTF8(scratch.File("bad.m4a").c_str()), digest, STNStdReport::Silent()));

  // Without "-v" nothing is verified.
  EXPECT_EQ(Encode(out, L"", PCMInfo(2, 44100, 16), audio).LastAction, L"");
  EXPECT_TRUE(report->Infos().empty());
}

TEST_F(ALACEncoderTest, NoAudioAndFailedConversions) {
  // No audio at all gives no movie: the conversion fails instead of leaving a file
  // that no player can open.
  const std::string empty = scratch.File("empty.m4a");
  const ConversionRun run = Encode(empty, L"-v", PCMInfo(2, 44100, 16), {});
  EXPECT_EQ(run.Begin, 1);
  EXPECT_EQ(run.End, 0);
  EXPECT_EQ(report->Errors(), std::vector<std::string>{"Error Apple Lossless file has no audio '" + empty +
                                                       "'.  [EndConversion]"});

  // A conversion the engine marks failed is finished but not verified.
  ReportFiles files(scratch);
  clEncoder_ALAC encoder(files.Report());
  STkVAudioInfo info = PCMInfo(2, 44100, 16);
  const std::wstring out = W(scratch.File("failed.m4a"));
  STEncoderBegin begin{};
  begin.OutFile = out.c_str();
  begin.EncoderSettings = L"-v";
  begin.AudioInfo = &info;
  ASSERT_EQ(encoder.BeginConversion(&begin), 1);
  std::vector<uint8_t> audio = Music16(2, 44100, 5000);
  STAudioBlock block{};
  block.Data = audio.data();
  block.DataLen = static_cast<uint32_t>(audio.size());
  EXPECT_EQ(encoder.EncodeBlock(&block), 1);
  begin.Failed = 1;
  uint32_t tags = 0;
  EXPECT_EQ(encoder.EndConversion(&begin, &tags), 1);
  EXPECT_TRUE(files.Errors().empty());
  EXPECT_TRUE(files.Infos().empty());
}

TEST_F(ALACEncoderTest, BlocksWithoutData) {
  // Audio held back for a whole frame, an empty block in between, and a last block
  // without data that still ends the stream with the short frame.
  clEncoder_ALAC encoder(report->Report());
  STkVAudioInfo info = PCMInfo(2, 44100, 16);
  const std::string out = scratch.File("e.m4a");
  const std::wstring name = W(out);
  STEncoderBegin begin{};
  begin.OutFile = name.c_str();
  begin.EncoderSettings = L"-v";
  begin.AudioInfo = &info;
  ASSERT_EQ(encoder.BeginConversion(&begin), 1);
  std::vector<uint8_t> audio = Music16(2, 44100, 6000);
  const auto feed = [&](uint8_t* data, uint32_t length, uint32_t last) {
    STAudioBlock block{};
    block.Data = data;
    block.DataLen = length;
    block.LastBlock = last;
    return encoder.EncodeBlock(&block);
  };
  EXPECT_EQ(feed(audio.data(), 4000 * 4, 0), 1);
  EXPECT_EQ(feed(nullptr, 0, 0), 1);
  EXPECT_EQ(feed(audio.data() + 4000 * 4, 2000 * 4, 0), 1);
  EXPECT_EQ(feed(nullptr, 0, 1), 1);
  uint32_t tags = 0;
  EXPECT_EQ(encoder.EndConversion(&begin, &tags), 1);
  EXPECT_EQ(report->Infos().back(), "Audio File Passed Verification  [EndConversion]");
  EXPECT_TRUE(Decoded(out, "s16le") == AsString(audio));
  const std::string file = ReadFile(out);
  const auto stsz = Find(file, "moov/trak/mdia/minf/stbl/stsz");
  EXPECT_EQ(Be32(file, stsz[16]), 2u);
  EXPECT_EQ(Be32(file, Find(file, "moov/trak/mdia/minf/stbl/stts")[28]), 6000u - 4096u);
}

TEST_F(ALACEncoderTest, AFullDiskFailsTheConversion) {
  // While frames are written: the stream's buffer fills and is refused.
  {
    ReportFiles files(scratch);
    clEncoder_ALAC encoder(files.Report());
    const ConversionRun run = Convert(encoder, L"/dev/full", L"", PCMInfo(2, 44100, 16), Music16(2, 44100, 44100), nullptr, 40000);
    EXPECT_EQ(run.Blocks, 0);
    EXPECT_EQ(run.End, 0);
    ASSERT_FALSE(files.Errors().empty());
    EXPECT_EQ(files.Errors().front(), "Error Writing To File (disk full?): /dev/full  [EncodeBlock]");
  }
  // When the movie is written: a little silence stays in the buffer until the end.
  {
    ReportFiles files(scratch);
    clEncoder_ALAC encoder(files.Report());
    const ConversionRun run = Convert(encoder, L"/dev/full", L"", PCMInfo(2, 44100, 16), std::vector<uint8_t>(4000));
    EXPECT_EQ(run.Blocks, 1);
    EXPECT_EQ(run.End, 0);
    EXPECT_EQ(files.Errors(), std::vector<std::string>{"Error Writing To File (disk full?): /dev/full  [EndConversion]"});
  }
}

// The program, run with its file-size limit at limitKb (0: none) and the signal of that
// limit ignored, so that a write beyond it fails as a full disk does.
int TransmuteLimited(const std::string& folder, const std::string& args, int limitKb) {
  const std::string home = folder + "/home";
  Shell("mkdir -p '" + home + "'");
  const std::string limit = limitKb > 0 ? "trap '' XFSZ; ulimit -f " + std::to_string(limitKb) + "; " : "";
  const std::string command = "cd '" + folder + "' && " + limit + "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME='" +
                              home + "' TMPDIR='" + home + "' XCLASS_XREGISTRY_LOCATION='" + home +
                              "/settings.json' '" ORBISYNC_PROGRAM_PATH "' -transmuter " + args +
                              " > /dev/null 2>&1; echo $?";
  return std::atoi(Shell(command).c_str());
}

TEST_F(ALACEncoderTest, ConversionsThroughTheProgram) {
  const struct {
    int Channels;
    int Rate;
    const char* Codec;
    const char* Format;
  } cases[] = {{6, 48000, "pcm_s24le", "s24le"}, {2, 44100, "pcm_s16le", "s16le"}};
  const std::string folder = scratch.Path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    ASSERT_TRUE(MakeToneWav(scratch.File("src.wav"), c.Channels, c.Rate, c.Codec, 20,
                            "-metadata artist=Someone -metadata title='A Song'"));
    std::remove(scratch.File("o.m4a").c_str());
    EXPECT_EQ(Transmute(folder, "-infile=src.wav -outfile=o.m4a \"-convert_to=Apple Lossless\" -errorfile=e.txt -v"),
              0);
    EXPECT_EQ(ReadFile(scratch.File("e.txt")), "");
    const std::string out = scratch.File("o.m4a");
    EXPECT_TRUE(Decoded(out, c.Format) == Decoded(scratch.File("src.wav"), c.Format));
    EXPECT_EQ(Probe(out, "format=duration"), "20.000000\n");
    EXPECT_EQ(Probe(out, "format_tags=artist"), "Someone\n");
    EXPECT_EQ(Probe(out, "format_tags=title"), "A Song\n");
    // Read back by our own M4A decoder.
    EXPECT_EQ(Transmute(folder, "-infile=o.m4a -outfile=back.wav -convert_to=Wave -errorfile=e2.txt"), 0);
    EXPECT_EQ(ReadFile(scratch.File("e2.txt")), "");
    EXPECT_TRUE(Decoded(scratch.File("back.wav"), c.Format) == Decoded(scratch.File("src.wav"), c.Format));
  }

  // A write that fails half way leaves no file behind.
  std::remove(scratch.File("o.m4a").c_str());
  EXPECT_EQ(TransmuteLimited(folder, "-infile=src.wav -outfile=o.m4a \"-convert_to=Apple Lossless\" -errorfile=e.txt", 256),
            1);
  EXPECT_NE(ReadFile(scratch.File("e.txt")).find("Error Writing To File (disk full?): "), std::string::npos);
  EXPECT_FALSE(FileExists(scratch.File("o.m4a")));
}

}  // namespace
