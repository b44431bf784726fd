/*
 * Follows module report lines through the console's pipes to the error file and to the output
 * descriptor. Tests open a path through the Chatty decoder, which writes to the handles that
 * console.Report() supplies, or they call NStdReport and the print methods directly. StopPump has
 * to come before a test reads the error file or captured module lines, because it drains what is
 * still in the pipes. HasErrors then answers from the lines that came through, whatever the module
 * calls returned.
 */
#include "engine/transmuter/clTransmuterConsole.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/PipeCapture.h"
#include "engine/TestModules.h"
#include "engine/clkVDecoder.h"
#include "fixtures/ScratchFolder.h"

namespace {

using namespace testmodules;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A decoder that tells what it found: an information line on Open, an error line for a
// file it cannot read, and success from every call either way.
class ChattyDecoder {
public:
  explicit ChattyDecoder(const STNStdReport& report) : report(report) {}
  int Get(const wchar_t* key, STModuleValue* value) {
    // Index 0 is the one entry of this list; the 0 returned for index 1 tells a caller counting
    // upwards that there are no more file types.
    if (XStr::CompareStatic(key, L"Decodes") != 0 || value->Index != 0)
      return 0;
    value->Text1 = L".chat";
    value->Text2 = L"Chatty audio";
    return 1;
  }
  int Set(const wchar_t*, STModuleValue*) { return 1; }
  int Open(STDecoderOpen* open) {
    NStdReport::Information(L"Information: header padded.", report, L"Open");
    // Find gives 0 when the word is absent, so /music/fine.chat reports the information line alone
    // and /music/broken.chat reports both lines.
    if (XStr(open->FileName).Find(L"broken") != 0)
      NStdReport::Error(L"Error: Unable to read 'broken.chat'.", report, L"Open");
    return 1;
  }
  int Close(STEncoderBegin*) { return 1; }
  int DecodeBlock(STAudioBlock*, double) { return 1; }
  int SetPosition(int64_t) { return 1; }
  int DeleteATag(const wchar_t*, const wchar_t*) { return 1; }

private:
  // A copy, so the decoder does not depend on how long the caller's struct lives.
  STNStdReport report;
};

const STDecoderModule kChatty = MakeDecoderModule<ChattyDecoder>(L"Chatty");
// The null entry ends the list; the two lists below hold nothing else and are therefore empty.
const STDecoderModule* const kDecoders[] = {&kChatty, nullptr};
const STEncoderEntry kNoEncoders[] = {{nullptr, nullptr}};
const STDSPModule* const kNoDSPs[] = {nullptr};

class TransmuterConsoleTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    // No descriptor is given for errors (-1); the file opened in the next step receives them.
    ASSERT_TRUE(console.Init(output.WriteFd(), -1, 0));
    ASSERT_TRUE(console.OpenErrorFile(XStr::FromUTF8(ErrorFile().c_str()).p));
    ASSERT_TRUE(console.StartPump());
  }
  std::string ErrorFile() const { return scratch.File("errors.txt"); }
  bool OpenThroughModule(const wchar_t* path) {
    clkVDecoder decoder;
    if (!clkVDecoder::LoadForFile(path, decoder, console.Report()))
      return false;
    STDecoderOpen open{};
    open.FileName = path;
    return decoder.Open(&open) != 0;
  }

  // Members are destroyed in reverse order: the console goes first, while the capture's
  // descriptor, the folder of its error file and the module tables still exist.
  ScopedModuleTables tables{STModuleTables{kDecoders, kNoEncoders, kNoDSPs}};
  ScratchFolder scratch;
  PipeCapture output;
  clTransmuterConsole console;
};

TEST_F(TransmuterConsoleTest, ModulesReportThroughThePipesNotStandardError) {
  const STNStdReport& report = console.Report();
  EXPECT_GT(report.hFileError, 2);
  EXPECT_GT(report.hFileInfo, 2);
  EXPECT_NE(report.hFileError, report.hFileInfo);
  EXPECT_EQ(report.hFileDebug, 0);
}

// The module answers success, but its error line alone makes the run fail, and the
// line lands in the error file as written: message, two blanks, bracketed name, CR LF.
TEST_F(TransmuterConsoleTest, ErrorLineReachesTheErrorFileAndFailsTheRun) {
  ASSERT_TRUE(OpenThroughModule(L"/music/broken.chat"));
  console.StopPump();
  EXPECT_TRUE(console.HasErrors());
  EXPECT_EQ(ReadWhole(ErrorFile()), "Error: Unable to read 'broken.chat'.  [Open]\r\n");
}

TEST_F(TransmuterConsoleTest, InformationLinesNeverFailTheRun) {
  ASSERT_TRUE(OpenThroughModule(L"/music/fine.chat"));
  console.StopPump();
  EXPECT_FALSE(console.HasErrors());
  EXPECT_EQ(ReadWhole(ErrorFile()), "");
  // Console mode: an empty line, then the text (which brings its own line end).
  EXPECT_EQ(output.Take(), "\r\nInformation: header padded.  [Open]\r\n\r\n");
}

TEST_F(TransmuterConsoleTest, CommandFileModePassesInformationThroughByteForByte) {
  // The expected text is that of the console mode test above without the CR LF pair before and
  // after it.
  console.CommandFileMode = true;
  ASSERT_TRUE(OpenThroughModule(L"/music/fine.chat"));
  console.StopPump();
  EXPECT_EQ(output.Take(), "Information: header padded.  [Open]\r\n");
}

TEST_F(TransmuterConsoleTest, SilentRunPrintsNoInformation) {
  console.Silent = true;
  ASSERT_TRUE(OpenThroughModule(L"/music/fine.chat"));
  console.StopPump();
  EXPECT_EQ(output.Take(), "");
}

// An error written by a module thread moments before the end is still drained by the
// stop, in the order the lines were written.
TEST_F(TransmuterConsoleTest, LateErrorsFromOtherThreadsAreStillCollected) {
  // The thread captures this copy by value. Joining it before StopPump means all 50 lines are
  // written when the final drain begins.
  const STNStdReport report = console.Report();
  std::thread worker([report] {
    for (int i = 0; i < 50; ++i)
      NStdReport::Error(XStr::PrintFStatic(L"Error: frame %d lost.", i).p, report, L"EncodeBlock");
  });
  worker.join();
  console.StopPump();
  EXPECT_TRUE(console.HasErrors());
  std::string expected;
  for (int i = 0; i < 50; ++i)
    expected += "Error: frame " + std::to_string(i) + " lost.  [EncodeBlock]\r\n";
  EXPECT_EQ(ReadWhole(ErrorFile()), expected);
}

TEST_F(TransmuterConsoleTest, StatusLinesCarryThePrefix) {
  // PrintStatus adds the prefix and CR LF, while PrintLine with false adds no line end, so the
  // last two texts join up. The accented letter leaves as its two UTF-8 bytes.
  console.PrintStatus(L"msLen: 1234");
  console.PrintStatus(L"Action: Encoding 'Caf\u00e9'");
  console.PrintLine(L" 0%---", false);
  console.PrintLine(L"*", false);
  EXPECT_EQ(output.Take(), "MSGTO: kVC: msLen: 1234\r\nMSGTO: kVC: Action: Encoding 'Caf\xc3\xa9'\r\n 0%---*");
}

TEST_F(TransmuterConsoleTest, UnwritableErrorFileKeepsTheOldStream) {
  // The folder "missing" was never made, so the open fails and errors.txt from SetUp has to remain
  // the target.
  EXPECT_FALSE(console.OpenErrorFile(XStr::FromUTF8(scratch.File("missing/errors.txt").c_str()).p));
  NStdReport::Error(L"Error: still counted.", console.Report(), L"Open");
  console.StopPump();
  EXPECT_TRUE(console.HasErrors());
  EXPECT_EQ(ReadWhole(ErrorFile()), "Error: still counted.  [Open]\r\n");
}

TEST(TransmuterConsoleStopTest, StopWithoutPumpStillDrains) {
  // StartPump is not called here, so StopPump itself has to read the pipe and pass the line to the
  // error descriptor given to Init.
  PipeCapture output, errors;
  clTransmuterConsole console;
  ASSERT_TRUE(console.Init(output.WriteFd(), errors.WriteFd(), 0));
  NStdReport::Error(L"Error: early.", console.Report(), L"ParseCommandLine");
  console.StopPump();
  EXPECT_TRUE(console.HasErrors());
  EXPECT_EQ(errors.Take(), "Error: early.  [ParseCommandLine]\r\n");
}

}  // namespace
