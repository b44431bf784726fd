// The Monkey's Audio encoder module: its checks, estimates, error texts and file
// interface, and a conversion that fails cleanly while no compressor is available.

#include <gtest/gtest.h>

#include <memory>

#include "LibraryEncoderTestSupport.h"
#include "encoders/MonkeyFileIO_Encoder.h"
#include "encoders/clEncoder_APE.h"

using namespace libenc;

namespace {

// Each test gets a fresh scratch folder and report. The report is declared after the folder, so it
// is destroyed first and closes its files while the folder object still exists.
class APEEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report opens its files inside the folder, so the folder has to be valid first.
    ASSERT_TRUE(scratch.Valid());
    report = std::make_unique<ReportFiles>(scratch);
  }
  ScratchFolder scratch;
  std::unique_ptr<ReportFiles> report;
};

TEST_F(APEEncoderTest, LevelsEstimatesAndErrorTexts) {
  // An empty value, an unlisted number and plain text give the default level 2000. 2500 is not
  // rounded to 3000.
  const struct {
    const wchar_t* Value;
    int Level;
    const wchar_t* Mode;
    int Factor;
  } levels[] = {{L"", 2000, L"Normal", 464},        {L"1000", 1000, L"Fast", 474},   {L"2500", 2000, L"Normal", 464},
                {L"3000", 3000, L"High", 462},      {L"4000", 4000, L"Extra High", 458},
                {L"5000", 5000, L"Insane", 456},    {L"x", 2000, L"Normal", 464}};
  tWAVEFORMATEX cd = PCMInfo(2, 44100, 16).WFXEx.Format;
  for (const auto& l : levels) {
    SCOPED_TRACE(XStr(l.Value).GetUTF8());
    const int level = clEncoder_APE::Level(XStr(l.Value));
    EXPECT_EQ(level, l.Level);
    EXPECT_STREQ(clEncoder_APE::ModeName(level), l.Mode);
    const std::wstring settings = std::wstring(L"-c=") + l.Value;
    // Ten seconds of 16-bit stereo at 44100 Hz are 10 * 176400 = 1764000 bytes. Multiplying before
    // the integer division keeps the precision: at factor 464 the estimate is 1151189.
    EXPECT_EQ(clEncoder_APE::EstimateSize(settings.c_str(), 10000, &cd), int64_t(1764000) * l.Factor / 711);
  }
  const struct {
    int Code;
    const wchar_t* Text;
  } errors[] = {{1000, L"I/O read error"},      {1004, L"Input file file too large"},
                {1015, L"Unable to open file, is in use in another program"},
                {2000, L"Insufficient memory"}, {3002, L"Loading UnMAC.dll"},
                {6000, L"APE compress too much data"}, {7777, L"Undefined"},           {0, L"Undefined"}};
  for (const auto& e : errors)
    EXPECT_STREQ(clEncoder_APE::ErrorText(e.Code), e.Text) << e.Code;

  clEncoder_APE encoder(report->Report());
  STModuleValue value{};
  EXPECT_EQ(encoder.Get(L"Extension", &value), 1);
  EXPECT_STREQ(value.Text1, L".ape");
  // The record carries both the question and the answer, so it is cleared before the next query to
  // keep the old text out.
  value = {};
  value.Text1 = L"-c=5000";
  value.InValue = 10000;
  value.Data = &cd;
  EXPECT_EQ(encoder.Get(L"GetEstimatedFileSize", &value), 1);
  EXPECT_EQ(value.OutValue, int64_t(1764000) * 456 / 711);
  EXPECT_EQ(encoder.Get(L"NeedHQAudio", &value), 0);
}

TEST_F(APEEncoderTest, ChecksComeFirstAndTheMissingCompressorLeavesNoFile) {
  // The first case breaks two rules and expects two lines, so a failed check does not hide the
  // next one. The later cases each get past the checks before them, and the last reaches the
  // compressor itself.
  const struct {
    STkVAudioInfo Info;
    const char* Output;
    std::vector<std::string> Errors;
  } cases[] = {
      {PCMInfo(40, 44100, 12), "a.ape",
       {"Error Monkey accepts only upto 32 channels.  [BeginConversion]",
        "Error Monkey accepts 32, 24, 16 & 8 bit audio.  [BeginConversion]"}},
      {PCMInfo(2, 44100, 32, 3), "b.ape", {"Error Monkey accepts only PCM audio source.  [BeginConversion]"}},
      {PCMInfo(2, 44100, 16), "[memory]", {"Error unable to encode.  [BeginConversion]"}},
      {PCMInfo(2, 44100, 16), "no/folder/c.ape",
       {"Error unable to open File '" + scratch.File("no/folder/c.ape") + "' for writing.  [BeginConversion]"}},
      {PCMInfo(2, 44100, 16), "d.ape",
       {"Error: Monkey's Audio compressor is not available on this system  [BeginConversion]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    // Opening the report again truncates the files, so each case sees just its own errors.
    ReportFiles files(scratch);
    clEncoder_APE encoder(files.Report());
    // The "[memory]" name has to reach the encoder as it is, without the scratch folder in front.
    const std::string out = c.Output[0] == '[' ? c.Output : scratch.File(c.Output);
    EXPECT_EQ(Convert(encoder, W(out), L"-c=2500", c.Info, Audio(1024)).Begin, 0);
    EXPECT_EQ(files.Errors(), c.Errors);
    EXPECT_FALSE(FileExists(out));
  }
  ReportFiles files(scratch);
  clEncoder_APE encoder(files.Report());
  Convert(encoder, W(scratch.File("e.ape")), L"-c=2500", PCMInfo(2, 44100, 16), Audio(1024));
  // The mode line is written even though the conversion then fails, and 2500 shows up as Normal.
  EXPECT_NE(files.Debug().find("Monkey Audio Compression Mode: Normal"), std::string::npos);
  uint32_t tags = 9;
  STEncoderBegin begin{};
  // After a refused begin, ending reports failure, while an empty block is still accepted.
  EXPECT_EQ(encoder.EndConversion(&begin, &tags), 0);
  STAudioBlock empty{};
  EXPECT_EQ(encoder.EncodeBlock(&empty), 1);
}

TEST_F(APEEncoderTest, FileInterfaceOverTheSystemFiles) {
  MonkeyFileIO_Encoder io;
  const std::string path = scratch.File("io.bin");
  ASSERT_EQ(io.Create(W(path).c_str()), 0);
  uint32_t done = 0;
  EXPECT_EQ(io.Write("abcdefgh", 8, &done), 0);
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(io.Write("", 0, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(io.GetPosition(), 8);
  EXPECT_EQ(io.GetSize(), 8);
  // SetSeekPosition just stores the offset and its origin, and Seek does the move. Three back from
  // the end of 8 bytes is offset 5, so the read asks for 8 bytes and gets the 3 that are left.
  io.SetSeekPosition(-3, APE::SeekMethod::End);
  EXPECT_EQ(io.Seek(), 0);
  char buffer[8] = {};
  EXPECT_EQ(io.Read(buffer, 8, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "fgh");
  // The second move is relative to the first: 2 + 1 = 3. SetEOF cuts the file at that position,
  // which leaves "abc".
  io.SetSeekPosition(2, APE::SeekMethod::Begin);
  io.Seek();
  io.SetSeekPosition(1, APE::SeekMethod::Current);
  io.Seek();
  EXPECT_EQ(io.SetEOF(), 0);
  EXPECT_EQ(io.GetSize(), 3);
  int bytes = 7;
  EXPECT_EQ(io.GetBuffer(&bytes), nullptr);
  EXPECT_EQ(io.Close(), 0);
  EXPECT_EQ(ReadFile(path), "abc");

  EXPECT_EQ(io.Open(W(path).c_str(), true), 0);
  EXPECT_NE(io.Write("x", 1, &done), 0);
  // The count was 3 after the read above, so 0 proves that the refused write sets it.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(io.Delete(), 0);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(io.Delete(), -1);
  EXPECT_EQ(io.Open(W(path).c_str(), false), -1);
  EXPECT_EQ(io.Create(W(scratch.File("no/such/x")).c_str()), -1);

  // A name longer than the buffer is cut to 4095 characters.
  std::wstring longName(5000, L'n');
  // The result of opening is ignored here, because the name is kept whether or not such a file can
  // be opened.
  io.Open(longName.c_str(), true);
  // The filler characters make a missing terminator visible, since the string below is read up to
  // the first zero.
  std::vector<wchar_t> name(MonkeyFileIO_Encoder::kNameBufferChars + 10, L'#');
  EXPECT_EQ(io.GetName(name.data()), 0);
  EXPECT_EQ(std::wstring(name.data()), longName.substr(0, 4095));
}

TEST_F(APEEncoderTest, ConversionFailsWithOneLineAndNoFile) {
  const std::string folder = scratch.Path();
  ASSERT_TRUE(MakeToneWav(scratch.File("src.wav"), 2, 44100, "pcm_s16le", 1));
  EXPECT_EQ(Transmute(folder, "-infile=src.wav -outfile=o.ape -convert_to=\"Monkey's Audio\" -errorfile=e.txt"), 1);
  EXPECT_EQ(Lines(ReadFile(scratch.File("e.txt"))).size(), 1u);
  EXPECT_NE(ReadFile(scratch.File("e.txt")).find("Monkey's Audio compressor is not available"), std::string::npos);
  // The count covers names in the folder, so neither the output nor a partial file with "ape" in
  // its name may remain.
  EXPECT_EQ(Shell("ls '" + folder + "' | grep -c ape"), "0\n");
}

}  // namespace
