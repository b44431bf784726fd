// Monkey's Audio files through the converter: every fixture decodes to exactly the
// samples of its reference decode, tags travel to the output, and files the decoder
// cannot read (32-bit, damaged, cut short) end with an error line and no output.

#include <gtest/gtest.h>

#include "decoders/ApeTestSupport.h"

using namespace apetest;

namespace {

class ApeConversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }
  ScratchFolder scratch;
};

TEST_F(ApeConversion, FixturesDecodeToTheirReferenceFilesByteForByte) {
  // The reference WAVs come from the format's own decoder; the output WAV is written
  // with the same plain header, so the whole files match.
  struct {
    const char* Ape;
    const char* Reference;
  } const cases[] = {
      {"sine_16s_c1000.ape", "ref/sine_16s_ref.wav"}, {"sine_16s_c2000.ape", "ref/sine_16s_ref.wav"},
      {"sine_16s_c4000.ape", "ref/sine_16s_ref.wav"}, {"sine_16s_c5000.ape", "ref/sine_16s_ref.wav"},
      {"sine_16m_c2000.ape", "ref/sine_16m_c2000.wav"}, {"sine_24s_c2000.ape", "ref/sine_24s_c2000.wav"},
  };
  for (const auto& c : cases) {
    const std::string out = F(std::string(c.Ape) + ".wav");
    const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), Fixture(c.Ape), out);
    ASSERT_EQ(run.Exit, 0) << c.Ape << ": " << run.Errors;
    EXPECT_EQ(run.Errors, "") << c.Ape;
    const Bytes decoded = ReadBytes(out);
    const Bytes reference = ReadBytes(Fixture(c.Reference));
    // Without this check a reference that could not be read would match an empty output.
    ASSERT_FALSE(reference.empty());
    // The contents are compared with == inside EXPECT_TRUE, so a mismatch prints two sizes instead
    // of dumping both files.
    EXPECT_TRUE(decoded == reference) << c.Ape << ": " << decoded.size() << " bytes against " << reference.size();
  }
}

TEST_F(ApeConversion, FilesWithoutReferenceDecodeAsFfmpegDecodesThem) {
  // A 24-bit extra-high file at 48 kHz, and a high-compression file of three frames
  // behind an ID3v2 tag.
  struct {
    const char* Ape;
    const char* Format;
    uint16_t Bits;
    uint32_t Rate;
  } const cases[] = {
      {"noise-c4000-s24.ape", "s24le", 24, 48000},
      {"mac-399-id3v2.ape", "s16le", 16, 44100},
  };
  for (const auto& c : cases) {
    const std::string out = F(std::string(c.Ape) + ".wav");
    const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), Fixture(c.Ape), out);
    ASSERT_EQ(run.Exit, 0) << c.Ape << ": " << run.Errors;
    const wvtest::WavParts parts = wvtest::SplitWav(out);
    ASSERT_TRUE(parts.Valid) << c.Ape;
    // The checks below read up to byte 15 of the format chunk, so a shorter chunk has to end the
    // test here.
    ASSERT_GE(parts.Fmt.size(), 16u);
    // The bit depth is the little-endian 16-bit field at offset 14 of the format chunk, and the
    // sample rate is the 32-bit field at offset 4.
    EXPECT_EQ(parts.Fmt[14] | parts.Fmt[15] << 8, c.Bits) << c.Ape;
    EXPECT_EQ(wvtest::LE32(parts.Fmt.data() + 4), c.Rate) << c.Ape;
    // ffmpeg writes bare samples here, without a header, so they are held against the data chunk
    // alone and not against the whole WAV.
    const Bytes expected = FfmpegPCM(Fixture(c.Ape), c.Format, F(std::string(c.Ape) + ".raw"));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(parts.Data == expected) << c.Ape << ": " << parts.Data.size() << " bytes against " << expected.size();
  }
}

TEST_F(ApeConversion, ThirtyTwoBitFilesAreRefusedWithTheBitDepthError) {
  // libavcodec's Monkey's Audio decoder reads 8, 16 and 24-bit streams only.
  const std::string out = F("o32.wav");
  const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), Fixture("sine_32s_c2000.ape"), out);
  EXPECT_EQ(run.Exit, 1);
  EXPECT_NE(run.Errors.find("Error: Input file unsupported bit depth  [Open]"), std::string::npos) << run.Errors;
  // A refused input must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(wvtest::Exists(out));
}

TEST_F(ApeConversion, ApeTagsTravelIntoTheOutput) {
  // mutagen writes the tag into the file itself, so it gets a copy and the shared fixture stays as
  // it is.
  const std::string source = CopyFixture(scratch, "sine_16s_c2000.ape", "tagged.ape");
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"from mutagen.apev2 import APEv2; t = APEv2(); t['Title'] = 'Sine Title'; "
                    "t['Artist'] = 'Ape Artist'; t['Album'] = 'Tone Album'; t.save('" +
                    source + "')\""));
  const std::string out = F("tagged.wav");
  const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), source, out);
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  // The tags are read from the finished WAV by ffprobe, so the check does not lean on the
  // program's own tag reader.
  ASSERT_TRUE(Shell("ffprobe -v error -show_entries format_tags -of flat -o " + F("tags.txt") + " " + out));
  const std::string tags = wvtest::ReadText(F("tags.txt"));
  EXPECT_NE(tags.find("title=\"Sine Title\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("artist=\"Ape Artist\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("album=\"Tone Album\""), std::string::npos) << tags;
  // The samples are untouched by the tag.
  EXPECT_TRUE(wvtest::SplitWav(out).Data == wvtest::SplitWav(Fixture("ref/sine_16s_ref.wav")).Data);
}

TEST_F(ApeConversion, DamagedAndShortFilesFailWithAnErrorAndLeaveNoOutput) {
  const Bytes whole = ReadBytes(Fixture("mac-399-id3v2.ape"));
  Bytes damaged = whole;
  // These 40 bytes lie in the second of three frames, which starts at 59,468. The first frame is
  // intact, so decoding is already under way when the checksum fails.
  for (size_t i = 60000; i < 60040; ++i)
    damaged[i] ^= 0x5A;
  // A null FirstLine accepts any error text; the run must still exit with 1 and leave no output.
  // The header cut at 3,990 bytes leaves 47 bytes behind the 3,943-byte ID3v2 tag, fewer than the
  // 52 of the descriptor.
  struct {
    const char* Name;
    Bytes Data;
    const char* FirstLine;
  } const cases[] = {
      {"damaged", damaged, "Error: Invalid checksum  [DecodeBlock]"},
      {"cut-in-audio", Bytes(whole.begin(), whole.begin() + 70000), nullptr},
      {"cut-in-header", Bytes(whole.begin(), whole.begin() + 3990), "Error: Input file too small  [Open]"},
      {"empty", Bytes(), nullptr},
  };
  for (const auto& c : cases) {
    const std::string in = F(std::string(c.Name) + ".ape");
    WriteBytes(in, c.Data);
    const std::string out = F(std::string(c.Name) + ".wav");
    const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), in, out);
    EXPECT_EQ(run.Exit, 1) << c.Name;
    EXPECT_FALSE(run.Errors.empty()) << c.Name;
    if (c.FirstLine != nullptr) {
      // rfind with position 0 can match only at the very start, so this tests that the report
      // begins with the line; further lines may follow it.
      EXPECT_EQ(run.Errors.rfind(c.FirstLine, 0), 0u) << c.Name << ": " << run.Errors;
    }
    EXPECT_FALSE(wvtest::Exists(out)) << c.Name;
  }
}

}  // namespace
