// The Ogg Vorbis encoder: estimates, set-ups at quality and bit rate (for the sample rate
// the audio has), channel order, down-mixing and the files ogginfo reads.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "LibraryEncoderTestSupport.h"
#include "encoders/clEncoder_Vorbis.h"

using namespace libenc;

namespace {

// Each test gets a scratch folder of its own and one report shared by all the encoders the fixture
// makes. The folder is declared before the report, so the report built on it is destroyed first.
class VorbisEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    // Made here and not in the member's initialiser, because a failed check above returns from
    // SetUp at once and the report is then never built on an invalid folder.
    report = std::make_unique<ReportFiles>(scratch);
  }

  // Builds a new encoder for every call, so no encoder state passes from one conversion to the
  // next, while messages gather in the fixture's report. The channel count must not be 0, as the
  // block size is divided by the frame size.
  ConversionRun Encode(const std::string& out, const std::wstring& settings, uint16_t channels, uint32_t rate,
                       const std::vector<uint8_t>& audio) {
    clEncoder_Vorbis encoder(report->Report());
    // Blocks of whole frames, as the converter hands them over.
    const size_t frameBytes = 2u * channels;
    // Rounds 12288 bytes down to whole frames: 5 channels have 10-byte frames and give 12280,
    // while 6 channels have 12-byte frames and keep 12288.
    return Convert(encoder, W(out), settings, PCMInfo(channels, rate, 16), audio, nullptr,
                   12288 / frameBytes * frameBytes);
  }

  // Gives the first matching line with its line break, or an empty string when nothing matches.
  // The path stands in single quotes, so it must not hold one itself.
  static std::string Info(const std::string& path, const std::string& field) {
    return Shell("ogginfo '" + path + "' | grep '" + field + "' | head -1");
  }
  static double AverageKbps(const std::string& path) {
    const std::string line = Info(path, "Average bitrate:");
    const size_t colon = line.find(':');
    // atof skips the blanks after the colon and stops at the unit. A missing line counts as 0,
    // which lies outside the 25 % tolerance of the caller and so fails there.
    return colon == std::string::npos ? 0 : std::atof(line.c_str() + colon + 1);
  }

  ScratchFolder scratch;
  std::unique_ptr<ReportFiles> report;
};

TEST_F(VorbisEncoderTest, EstimatesAndProperties) {
  // Sizes are kbit/s times 125 bytes times 10 seconds, so 128 kbit/s gives 160000. Empty settings
  // and a bit rate of 0 both give the 128 kbit/s estimate, a quality of 0.41 has no estimate and
  // gives 0, and a bit rate wins over a quality given beside it.
  const struct {
    const wchar_t* Settings;
    int64_t Bytes;
  } cases[] = {
      {L"", 128 * 125 * 10}, {L"-q=0.425", 136 * 125 * 10}, {L"-q=0.41", 0},          {L"-q=-0.1", 48 * 125 * 10},
      {L"-q=1", 500 * 125 * 10}, {L"-q=0.825", 278 * 125 * 10}, {L"-b=0", 128 * 125 * 10}, {L"-b=96 -q=1", 96 * 125 * 10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clEncoder_Vorbis::EstimateSize(c.Settings, 10000), c.Bytes) << XStr(c.Settings).GetUTF8();
  clEncoder_Vorbis encoder(report->Report());
  STModuleValue value{};
  EXPECT_EQ(encoder.Get(L"Extension", &value), 1);
  EXPECT_STREQ(value.Text1, L".ogg");
  EXPECT_EQ(encoder.Get(L"NeedHQAudio", &value), 1);
  // Property names are matched with their case, so the lower-case spelling is unknown and answers
  // 0.
  EXPECT_EQ(encoder.Get(L"extension", &value), 0);
  // Text1 held the answer of the earlier query and now carries the settings in, so the whole value
  // is cleared first.
  value = {};
  value.Text1 = L"-q=0.41";
  value.InValue = 1000;
  EXPECT_EQ(encoder.Get(L"GetEstimatedFileSize", &value), 0);
}

TEST_F(VorbisEncoderTest, BitRateSetUpIsForTheRealSampleRate) {
  // The bit rates an encoder set up for 44100 Hz accepts are not those of other rates:
  // 24 kbit/s of 8000 Hz mono would be refused.
  const struct {
    uint16_t Channels;
    uint32_t Rate;
    const wchar_t* Settings;
    double Kbps;
  } cases[] = {
      {1, 8000, L"-b=24", 24},  {2, 22050, L"-b=64", 64},           {2, 48000, L"-b=128 -managed", 128},
      {2, 32000, L"-b=96 -managed", 96}, {2, 44100, L"-q=0.4", 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(XStr(c.Settings).GetUTF8());
    // Named by sample rate, which differs in every row, so no case reads the file of another.
    const std::string out = scratch.File("r" + std::to_string(c.Rate) + ".ogg");
    // Eight seconds of audio, for example 64000 frames at 8000 Hz. The soxi check below expects
    // exactly this count back, although Vorbis codes in blocks that need not end where the audio
    // does.
    const ConversionRun run = Encode(out, c.Settings, c.Channels, c.Rate, Music16(c.Channels, c.Rate, c.Rate * 8));
    EXPECT_EQ(run.Begin, 1);
    EXPECT_EQ(run.End, 1);
    EXPECT_EQ(run.TagsWanted, 1u);
    EXPECT_EQ(Shell("ogginfo '" + out + "' > /dev/null 2>&1; echo $?"), "0\n");
    EXPECT_EQ(Info(out, "Rate:"), "Rate: " + std::to_string(c.Rate) + "\n");
    // An average rate is only a target, so a quarter either way is allowed: 24 kbit/s passes from
    // 18 to 30.
    EXPECT_NEAR(AverageKbps(out), c.Kbps, c.Kbps * 0.25);
    EXPECT_EQ(Shell("soxi -s '" + out + "'"), std::to_string(c.Rate * 8) + "\n");
  }
  EXPECT_TRUE(report->Errors().empty());
}

// Interleaved 16-bit frames with one tone per channel: 200 Hz, 300 Hz, ...
std::vector<uint8_t> Tones(int channels, uint32_t rate, size_t frames) {
  std::vector<uint8_t> audio(frames * channels * 2);
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      // The peak of 6000 is well below the 16-bit limit of 32767, which leaves room for overshoot
      // from lossy coding.
      const auto s = static_cast<int16_t>(std::lround(std::sin(2 * M_PI * (200 + 100 * c) * f / rate) * 6000));
      // Low byte first, as in WAVE PCM: 6000 is 0x1770 and is stored as 70 17.
      audio[(f * channels + c) * 2] = static_cast<uint8_t>(s & 0xFF);
      audio[(f * channels + c) * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
  return audio;
}

// For each channel of interleaved 16-bit PCM, the tone of Tones() that is strongest in it.
std::vector<int> StrongestTones(const std::string& raw, int channels, uint32_t rate) {
  const size_t frames = raw.size() / (2 * channels);
  // A silent channel or empty input keeps -1, because a tone must score above 0 to be taken, and
  // -1 matches no expected order.
  std::vector<int> found(channels, -1);
  for (int c = 0; c < channels; ++c) {
    double best = 0;
    for (int tone = 0; tone < channels; ++tone) {
      double re = 0, im = 0;
      for (size_t f = 0; f < frames; ++f) {
        const size_t at = (f * channels + c) * 2;
        // The low byte goes through uint8_t because a negative char would set all the higher bits
        // in the OR. Bytes 90 E8 give 0xE890, which is -6000.
        const double s = static_cast<int16_t>(static_cast<uint8_t>(raw[at]) | raw[at + 1] << 8);
        re += s * std::cos(2 * M_PI * (200 + 100 * tone) * f / rate);
        im += s * std::sin(2 * M_PI * (200 + 100 * tone) * f / rate);
      }
      // The sum of both squares does not depend on phase, so a tone that the codec shifts in time
      // is still recognised.
      if (re * re + im * im > best) {
        best = re * re + im * im;
        found[c] = tone;
      }
    }
  }
  return found;
}

TEST_F(VorbisEncoderTest, SurroundOrderAndDownmix) {
  // Every channel count Vorbis gives an order for: ffmpeg reads the file back in the
  // source's (WAVE) order, and in the file itself the centre comes second and the LFE
  // last (oggdec's raw output keeps the file's order).
  const uint32_t rate = 44100;
  // One second holds a whole number of cycles of every tone, so in the correlation the other tones
  // cancel out.
  const size_t frames = rate;
  const struct {
    int Channels;
    // Entry i is the source channel expected at place i of the file. For 6 channels, the source's
    // centre (2) comes second and its LFE (3) last.
    std::vector<int> FileOrder;
  } layouts[] = {
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {4, {0, 1, 2, 3}},
      {5, {0, 2, 1, 3, 4}},
      {6, {0, 2, 1, 4, 5, 3}},
      {7, {0, 2, 1, 5, 6, 4, 3}},
      {8, {0, 2, 1, 6, 7, 4, 5, 3}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.Channels);
    const std::string out = scratch.File("surround" + std::to_string(layout.Channels) + ".ogg");
    ASSERT_EQ(Encode(out, L"-q=0.6", static_cast<uint16_t>(layout.Channels), rate, Tones(layout.Channels, rate, frames)).End,
              1);
    // The identity order: after ffmpeg has restored the source's order, channel c must hold tone
    // c.
    std::vector<int> sourceOrder(layout.Channels);
    for (int c = 0; c < layout.Channels; ++c)
      sourceOrder[c] = c;
    const std::string decoded = Decoded(out, "s16le");
    ASSERT_GE(decoded.size(), frames * layout.Channels);
    EXPECT_EQ(StrongestTones(decoded, layout.Channels, rate), sourceOrder);
    EXPECT_EQ(StrongestTones(Shell("oggdec -Q -R -o - '" + out + "'"), layout.Channels, rate), layout.FileOrder);
  }

  const std::vector<uint8_t> audio = Tones(6, rate, frames);
  const struct {
    const wchar_t* Settings;
    const char* Channels;
  } mixes[] = {{L"-downmix=1", "Channels: 1\n"}, {L"-downmix=5", "Channels: 1\n"}, {L"-downmix=2", "Channels: 2\n"}};
  for (const auto& m : mixes) {
    const std::string mixed = scratch.File("mix.ogg");
    ASSERT_EQ(Encode(mixed, m.Settings, 6, rate, audio).End, 1);
    EXPECT_EQ(Info(mixed, "Channels:"), m.Channels);
  }
  const std::string resampled = scratch.File("resampled.ogg");
  ASSERT_EQ(Encode(resampled, L"-resample=32000 -downmix=2", 6, rate, audio).End, 1);
  EXPECT_EQ(Info(resampled, "Rate:"), "Rate: 32000\n");
  EXPECT_TRUE(report->Errors().empty());
}

TEST_F(VorbisEncoderTest, EmptyConversionsAndRefusals) {
  // No audio at all: the three header packets, no end-of-stream page, and success.
  const std::string out = scratch.File("empty.ogg");
  const ConversionRun run = Encode(out, L"", 2, 44100, {});
  EXPECT_EQ(run.End, 1);
  const std::string bytes = ReadFile(out);
  // An Ogg page header takes 27 bytes plus its segment table, so anything shorter could not hold a
  // page with data.
  ASSERT_GT(bytes.size(), 28u);
  EXPECT_EQ(bytes.substr(0, 4), "OggS");
  // The three header packets start with type bytes 1, 3 and 5, each followed by "vorbis".
  EXPECT_NE(bytes.find("\x01vorbis"), std::string::npos);
  EXPECT_NE(bytes.find("\x03vorbis"), std::string::npos);
  EXPECT_NE(bytes.find("\x05vorbis"), std::string::npos);
  // Byte 5 of a page header holds its flags, and 0x04 marks the end of the stream.
  for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 4))
    EXPECT_EQ(bytes[at + 5] & 0x04, 0);

  ReportFiles files(scratch);
  clEncoder_Vorbis encoder(files.Report());
  EXPECT_EQ(Convert(encoder, L"[memory]", L"", PCMInfo(2, 44100, 16), Audio(4096)).Begin, 0);
  // Compares the whole list, so this refusal must stay the first one reported to these files; the
  // later checks look at the last entry only.
  EXPECT_EQ(files.Errors(), std::vector<std::string>{"Error unable to encode.  [BeginConversion]"});
  clEncoder_Vorbis failing(files.Report());
  EXPECT_EQ(Convert(failing, W(scratch.File("no/such/folder.ogg")), L"", PCMInfo(2, 44100, 16), Audio(4096)).Begin, 0);
  EXPECT_EQ(files.Errors().back(),
            "Error unable to open File '" + scratch.File("no/such/folder.ogg") + "' for writing.  [BeginConversion]");
  clEncoder_Vorbis tooFast(files.Report());
  EXPECT_EQ(Convert(tooFast, W(scratch.File("vbr.ogg")), L"-q=0.4", PCMInfo(2, 4000000, 16), Audio(4096)).Begin, 0);
  EXPECT_EQ(files.Errors().back(), "Error initializing Ogg Vorbis VBR: vorbis_encode_init_vbr  [BeginConversion]");
  // An average rate beyond the tables is brought to their nearest end, with one warning;
  // a sample rate without any bit-rate table falls back to quality mode, which refuses it.
  const size_t errorsBefore = files.Errors().size();
  // The count taken before this call shows that moving the rate to 500 kbit/s is reported as
  // information and adds no error.
  clEncoder_Vorbis tooMuch(files.Report());
  EXPECT_EQ(Convert(tooMuch, W(scratch.File("abr.ogg")), L"-b=5000", PCMInfo(2, 44100, 16), Audio(4096)).Begin, 1);
  EXPECT_EQ(files.Errors().size(), errorsBefore);
  ASSERT_FALSE(files.Infos().empty());
  EXPECT_EQ(files.Infos().back(),
            "Warning: Ogg Vorbis has no setting for 5000 kbit/s with 2 channels at 44100 Hz; the nearest it has, "
            "500 kbit/s, is used.  [BeginConversion]");
  clEncoder_Vorbis tooLittle(files.Report());
  EXPECT_EQ(Convert(tooLittle, W(scratch.File("low.ogg")), L"-b=1", PCMInfo(1, 44100, 16), Audio(4096)).Begin, 1);
  EXPECT_EQ(files.Infos().back(),
            "Warning: Ogg Vorbis has no setting for 1 kbit/s with 1 channel at 44100 Hz; the nearest it has, "
            "32 kbit/s, is used.  [BeginConversion]");
  clEncoder_Vorbis noTables(files.Report());
  EXPECT_EQ(Convert(noTables, W(scratch.File("fast.ogg")), L"-b=128", PCMInfo(2, 4000000, 16), Audio(4096)).Begin, 0);
  EXPECT_EQ(files.Errors().back(), "Error initializing Ogg Vorbis VBR: vorbis_encode_init_vbr  [BeginConversion]");
}

TEST_F(VorbisEncoderTest, ConversionThroughTheProgram) {
  const std::string folder = scratch.Path();
  ASSERT_TRUE(MakeToneWav(scratch.File("src.wav"), 2, 48000, "pcm_s24le", 5, "-metadata artist=Someone"));
  EXPECT_EQ(Transmute(folder, "-infile=src.wav -outfile=o.ogg -convert_to=\"Ogg Vorbis\" -errorfile=e.txt -b=128 -managed"), 0);
  EXPECT_EQ(ReadFile(scratch.File("e.txt")), "");
  const std::string out = scratch.File("o.ogg");
  EXPECT_EQ(Shell("ogginfo '" + out + "' > /dev/null 2>&1; echo $?"), "0\n");
  EXPECT_EQ(Info(out, "Rate:"), "Rate: 48000\n");
  // The search ignores case but the comparison does not, so the tag must come out spelled
  // "Artist".
  EXPECT_EQ(Shell("vorbiscomment -l '" + out + "' | grep -i '^artist='"), "Artist=Someone\n");
}

}  // namespace

// One source converted twice with the same tags and settings gives the same bytes: the
// stream serial is drawn from what the file is made of, not at random. Other tags give
// another serial.
TEST_F(VorbisEncoderTest, OneSourceGivesTheSameBytesTwice) {
  std::vector<uint8_t> audio(44100 * 4);
  for (size_t i = 0; i + 1 < audio.size(); i += 2) {
    // The integer division gives the frame number, so both channels get the same sample: offsets 4
    // and 6 are both frame 1.
    const auto sample = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i / 4) * 0.05));
    audio[i] = static_cast<uint8_t>(sample & 0xFF);
    audio[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
  }
  const XMemBuffer one = Blob({{L"artist", L"A"}, {L"title", L"One"}});
  const XMemBuffer two = Blob({{L"artist", L"A"}, {L"title", L"Two"}});
  const auto encode = [&](const std::string& name, const XMemBuffer& tags) {
    const std::string out = scratch.File(name);
    clEncoder_Vorbis encoder(report->Report());
    const ConversionRun run = Convert(encoder, W(out), L"-q=0.3", PCMInfo(2, 44100, 16), audio, &tags, 12288);
    EXPECT_EQ(run.End, 1) << name;
    return ReadFile(out);
  };
  const std::string first = encode("a.ogg", one);
  // Makes sure that the serial number can be read: substr throws when its start lies beyond the
  // end of the string.
  ASSERT_GT(first.size(), 18u);
  EXPECT_EQ(encode("b.ogg", one), first);
  const std::string other = encode("c.ogg", two);
  ASSERT_GT(other.size(), 18u);
  // Bytes 14 to 17 of an Ogg page header are the stream serial. Comparing them alone shows that
  // the serial itself changed, since the differing title would change the file anyway.
  EXPECT_NE(other.substr(14, 4), first.substr(14, 4));
}
