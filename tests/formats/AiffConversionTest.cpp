// Whole conversions through the built program from and to AIFF and AIFF-C: files made
// by sox and ffmpeg, files written by other programs, and damaged files, checked
// against what sox and ffmpeg decode.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/AiffTestSupport.h"
#include "fixtures/ScratchFolder.h"

using namespace aifftest;

namespace {

// Takes the bytes over unchanged, with no newline translation, so that Lines and the prefix checks
// see exactly what the program wrote.
std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Counts newline characters, so empty text gives 0 and a last line without its newline is not
// counted.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// These files belong to the source tree and are shared by the tests: use them as input only and
// write results through File instead.
std::string Fixture(const std::string& name) { return std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/aiff/" + name; }

// GoogleTest builds a new fixture object for every test, so each has its own scratch folder and
// file names may repeat between tests.
class AiffConversion : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no command runs with paths of an
  // unusable folder.
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string File(const std::string& name) const { return scratch.File(name); }
  // Converts in to out; the exit status, the error file's text in errors.
  int Convert(const std::string& in, const std::string& out, const std::string& encoder, const std::string& extra,
              std::string& errors) {
    const std::string errorFile = File("errors.txt");
    // Tests call Convert several times with the same error file. Without the removal, a run that
    // writes none would hand back the errors of the run before it. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(errorFile);
    // Each option holding a path is quoted as a whole, so spaces in it do not split it. The extra
    // text goes in unquoted and may hold several options or none.
    const int status = RunTransmuter(scratch.Path(), "'-infile=" + in + "' '-outfile=" + out + "' -convert_to=" +
                                                         encoder + " -noidtag '-errorfile=" + errorFile + "' " + extra);
    errors = ReadText(errorFile);
    return status;
  }
  ScratchFolder scratch;
};

}  // namespace

TEST_F(AiffConversion, TwentyFourBitStereoRoundTripsThroughWaveWave64AndAIFF) {
  const std::string wav = File("in.wav");
  ASSERT_TRUE(Shell("sox -n -r 48000 -c 2 -b 24 '" + wav + "' synth 2 sine 1000"));
  ASSERT_TRUE(Shell("sox '" + wav + "' '" + File("in.aiff") + "'"));
  ASSERT_TRUE(Shell("sox '" + wav + "' '" + File("in.w64") + "'"));
  const struct {
    const char* In;
    const char* Out;
    const char* Encoder;
  } legs[] = {
      {"in.aiff", "o.wav", "Wave"},
      {"in.wav", "o.aif", "AIFF"},
      {"in.w64", "o64.aif", "AIFF"},
  };
  // Hashes the decoded samples as 24-bit little-endian PCM, not the file. Containers of different
  // byte order therefore compare equal, and no bit of the 24-bit source is lost before the
  // comparison.
  auto md5 = [](const std::string& path) {
    return RunCommand("ffmpeg -v error -i '" + path + "' -map 0:a -c:a pcm_s24le -f md5 -");
  };
  const std::string expected = md5(wav);
  // If ffmpeg failed on the source, its output would have no hash, and equally empty outputs of
  // the legs would then count as a match.
  ASSERT_NE(expected.find("MD5="), std::string::npos);
  for (const auto& leg : legs) {
    SCOPED_TRACE(leg.In);
    std::string errors;
    EXPECT_EQ(Convert(File(leg.In), File(leg.Out), leg.Encoder, "", errors), 0) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(md5(File(leg.Out)), expected);
  }
}

TEST_F(AiffConversion, AIFCFromSoxAndFfmpegDecodesAsSoxDecodesIt) {
  const std::string wav = File("src.wav");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 24 '" + wav + "' synth 0.5 sine 440 sine 660 vol 0.8"));
  // IN and OUT stand for the quoted paths filled in below. Each command needs both, in capitals:
  // if one is missing, find returns npos and replace throws. The last entry makes plain AIFF,
  // though its file is also named .aifc.
  const struct {
    const char* Name;
    std::string Command;
  } makers[] = {
      {"ffmpeg sowt", "ffmpeg -v error -i IN -c:a pcm_s16le -f aiff OUT"},
      {"ffmpeg fl32", "ffmpeg -v error -i IN -c:a pcm_f32be -f aiff OUT"},
      {"ffmpeg fl64", "ffmpeg -v error -i IN -c:a pcm_f64be -f aiff OUT"},
      {"ffmpeg 8-bit", "ffmpeg -v error -i IN -c:a pcm_s8 -f aiff OUT"},
      {"sox fl32", "sox IN -e floating-point -b 32 -t aifc OUT"},
      {"sox fl64", "sox IN -e floating-point -b 64 -t aifc OUT"},
      {"sox 8-bit AIFF-C", "sox IN -b 8 -t aifc OUT"},
      {"sox 8-bit AIFF", "sox IN -b 8 -t aiff OUT"},
  };
  int n = 0;
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.Name);
    const std::string in = File("in" + std::to_string(++n) + ".aifc");
    std::string command = maker.Command;
    command.replace(command.find("IN"), 2, "'" + wav + "'");
    command.replace(command.find("OUT"), 3, "'" + in + "'");
    ASSERT_TRUE(Shell(command));
    const std::string out = File("out" + std::to_string(n) + ".wav");
    std::string errors;
    ASSERT_EQ(Convert(in, out, "Wave", "", errors), 0) << errors;
    EXPECT_EQ(errors, "");
    // The reference is the input file as sox decodes it, not the WAV source, because several
    // makers reduce the samples to 8 or 16 bits and so change them before the conversion starts.
    EXPECT_EQ(SoxSamples(out), SoxSamples(in));
  }
}

TEST_F(AiffConversion, WrittenFilesReadBackInSoxAndFfmpeg) {
  const std::string wav = File("src.wav");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 24 '" + wav + "' synth 0.5 sine 440 sine 660 vol 0.8"));
  for (const char* bits : {"8", "16", "24", "32"}) {
    SCOPED_TRACE(bits);
    // The same conversion into WAV is the reference: only the container differs.
    const std::string reference = File(std::string("ref") + bits + ".wav");
    const std::string aiff = File(std::string("out") + bits + ".aif");
    std::string errors;
    ASSERT_EQ(Convert(wav, reference, "Wave", std::string("-bits=") + bits, errors), 0) << errors;
    ASSERT_EQ(Convert(wav, aiff, "AIFF", std::string("-bits=") + bits, errors), 0) << errors;
    // Covers the AIFF run alone, since Convert starts each run with a fresh error file.
    EXPECT_EQ(errors, "");
    // sox prints the depth with a newline, hence the "\n". This checks the depth the header
    // declares; the comparisons after it check the samples, with two independent decoders.
    EXPECT_EQ(RunCommand("sox --i -b '" + aiff + "'"), std::string(bits) + "\n");
    EXPECT_EQ(SoxSamples(aiff), SoxSamples(reference));
    EXPECT_EQ(FfmpegSamples(aiff), FfmpegSamples(reference));
  }
  // Float stays float: AIFF-C with "fl32".
  const std::string floatWav = File("float.wav");
  ASSERT_TRUE(Shell("sox '" + wav + "' -e floating-point -b 32 '" + floatWav + "'"));
  std::string errors;
  ASSERT_EQ(Convert(floatWav, File("float.aif"), "AIFF", "", errors), 0) << errors;
  // Asks for the stored codec itself, so a file converted to integer samples fails here whatever
  // the sample comparison makes of it.
  EXPECT_NE(RunCommand("ffprobe -v error -show_streams '" + File("float.aif") + "'").find("codec_name=pcm_f32be"),
            std::string::npos);
  EXPECT_EQ(FfmpegSamples(File("float.aif")), FfmpegSamples(floatWav));
}

TEST_F(AiffConversion, DamagedFilesFailWithOneErrorLineAndNoOutput) {
  const std::string good = File("good.aiff");
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 '" + good + "' synth 1 sine 440"));
  const Bytes file = ReadFileBytes(good);
  const std::string truncated = File("truncated.aiff");
  // One second of 16-bit stereo is 44100 * 4 = 176400 bytes of samples, so the cut at half falls
  // inside them: the SSND header is still there, but its size runs past the end of the file.
  WriteFileBytes(truncated, Bytes(file.begin(), file.begin() + file.size() / 2));
  // SSND and the FORM size both claim far more than the file holds.
  Bytes lying = file;
  // The chunks start behind "FORM", its size and "AIFF", 12 bytes in all. Each step skips an
  // 8-byte chunk header plus the size it gives. No pad byte is added, so chunks ahead of SSND must
  // have even sizes.
  size_t ssnd = 12;
  while (ssnd + 8 < lying.size() && FourCC(lying, ssnd) != "SSND") ssnd += 8 + ReadBe32(lying, ssnd + 4);
  // The search also ends when it runs out of file; going on then would alter bytes of something
  // other than the SSND size.
  ASSERT_EQ(FourCC(lying, ssnd), "SSND");
  // Sizes are big-endian, so this sets the highest byte and makes the size at least 0x7F000000,
  // about 2 GB, while it stays positive as a signed 32-bit number.
  lying[ssnd + 4] = 0x7F;
  lying[4] = 0x7F;
  const std::string liar = File("lying.aiff");
  WriteFileBytes(liar, lying);
  // A COMM that names no rate at all.
  AiffBytes nan;
  // The rate is the one bad value: 10 frames of 2 channels at 16 bits need just the 40 bytes
  // given. The FORM size of 0 is filled in by FixFormSize when the file is written.
  nan.Tag("FORM").U32(0).Tag("AIFF").Comm(2, 10, 16, Extended(NAN)).Ssnd(Bytes(40, 1));
  const std::string noRate = File("nan.aiff");
  WriteFileBytes(noRate, nan.FixFormSize().bytes);

  const struct {
    const char* Name;
    std::string In;
    const char* Error;
  } cases[] = {
      {"truncated", truncated, "Error Chunk is out of file."},
      {"lying sizes", liar, "Error Chunk is out of file."},
      {"not-a-number rate", noRate, "Error 'COMM' chunk gives an invalid sample rate."},
      {"too small", Fixture("malformed/segfault.aif"), "Error Chunk is out of file."},
      {"built to loop", Fixture("malformed/CWE-835-01.aiff"), "Error Chunk is out of file."},
      {"no SSND", Fixture("edge/Pnossnd.aif"), "Error cannot find 'SSND' chunk."},
      {"A-law", Fixture("alaw.aifc"), "Error - file has compressed audio (not supported)."},
      {"mu-law, name without NUL", Fixture("edge/Fnonull.aif"), "Error - file has compressed audio (not supported)."},
      {"mu-law, chunks in odd order", Fixture("edge/Porder.aif"),
       "Error - file has compressed audio (not supported)."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The output gets a folder to itself, and the error file lies outside it, so the emptiness
    // check below also catches a partial file left under another name.
    const std::string folder = File("out" + std::to_string(++n));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::string errors;
    EXPECT_EQ(Convert(c.In, folder + "/out.wav", "Wave", "", errors), 1);
    EXPECT_EQ(Lines(errors), 1) << errors;
    // rfind with position 0 tests for a prefix, so the program may add details behind the expected
    // message.
    EXPECT_EQ(errors.rfind(c.Error, 0), 0u) << errors;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

TEST_F(AiffConversion, FilesOfOtherProgramsDecodeAsFfmpegDecodesThem) {
  for (const char* name : {"golden-s16.aiff", "noise.aif", "empty.aiff", "aiff-id3-bad-chunksize.aif"}) {
    SCOPED_TRACE(name);
    const std::string out = File(std::string(name) + ".wav");
    std::string errors;
    ASSERT_EQ(Convert(Fixture(name), out, "Wave", "", errors), 0) << errors;
    EXPECT_EQ(errors, "");
    // A plain PCM WAV header takes 44 bytes, so the output must hold more than that. Otherwise two
    // decodes without samples could agree and pass.
    EXPECT_GT(ReadFileBytes(out).size(), 44u);
    EXPECT_EQ(FfmpegSamples(out), FfmpegSamples(Fixture(name)));
  }
}
