/*
 * Tests the helpers that encoder modules share for key lookup, memory output, block conversion and
 * messages, and the module record built without entry traces. Where a helper writes text, the test
 * hands the write end of a pipe to the report and reads the text back from the other end. The
 * report's first descriptor receives the error line and its third the trace lines, so each test
 * passes the pipe in the position it wants to observe.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "encoders/EncoderConventions.h"
#include "encoders/EncoderQuietRecord.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "foundation/os/XListElementValue.h"

using namespace EncoderConventions;

TEST(EncoderConventions, KeysCompareExactly) {
  EXPECT_TRUE(KeyIs(L"Extension", kExtension));
  EXPECT_FALSE(KeyIs(L"extension", kExtension));
  EXPECT_FALSE(KeyIs(nullptr, kExtension));
}

// The whole name has to match: "[memory].mp3" is an ordinary file even when case is ignored, and a
// null name is no memory output.
TEST(EncoderConventions, MemoryOutputName) {
  struct Case {
    const wchar_t* name;
    bool ignoreCase;
    bool memory;
  } cases[] = {{L"[memory]", false, true},   {L"[MEMORY]", false, false}, {L"[MEMORY]", true, true},
               {L"[memory].mp3", true, false}, {nullptr, true, false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsMemoryOutput(c.name, c.ignoreCase), c.memory) << (c.name ? XStr(c.name).GetUTF8() : "null");
}

TEST(EncoderConventions, RejectedMemoryOutputWritesTheErrorLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const STNStdReport report(fds[1], 0, 0);
  STkVAudioInfo info{};
  STEncoderBegin begin{};
  begin.AudioInfo = &info;
  begin.OutFile = L"out.wav";
  EXPECT_FALSE(RejectMemoryOutput(report, &begin));
  begin.OutFile = L"[memory]";
  EXPECT_TRUE(RejectMemoryOutput(report, &begin));
  // Closing the write end first lets the read return 0 instead of waiting if nothing was written.
  // The zeroed buffer, read one byte short of its size, keeps the text terminated.
  close(fds[1]);
  char text[256] = {};
  const ssize_t got = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(text), "Error unable to encode.  [BeginConversion]\r\n");
}

TEST(EncoderConventions, ConvertingLineAndAnswers) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const STNStdReport report(0, 0, fds[1]);
  STEncoderBegin begin{};
  begin.OutFile = L"/t/o.m4a";
  begin.EncoderSettings = L"-cli_cmd=\"x\"";
  TraceConverting(report, begin);
  close(fds[1]);
  char text[256] = {};
  ASSERT_GT(read(fds[0], text, sizeof text - 1), 0);
  close(fds[0]);
  EXPECT_EQ(std::string(text), "Converting to '/t/o.m4a' encoder settings '-cli_cmd=\"x\"'  [BeginConversion]\r\n");

  STModuleValue value{};
  EXPECT_EQ(AnswerExtension(&value, L".m4a"), 1);
  EXPECT_STREQ(value.Text1, L".m4a");
  // An estimate of 0 means there is nothing to answer, so the result is 0; 1234 is answered with 1
  // and stored in OutValue.
  EXPECT_EQ(AnswerEstimate(&value, 0), 0);
  EXPECT_EQ(AnswerEstimate(&value, 1234), 1);
  EXPECT_EQ(value.OutValue, 1234);
  // Starting from 7 shows that false writes a 0 rather than leaving the value alone.
  uint32_t request = 7;
  SetTagWriteRequest(&request, false);
  EXPECT_EQ(request, 0u);
  SetTagWriteRequest(&request, true);
  EXPECT_EQ(request, 1u);
  SetTagWriteRequest(nullptr, true);

  // Element names match without regard to case, the value keeps its own, and an absent element
  // reads as empty.
  const XListElementValue settings(L"-Bits=Float -nowavehdr", 1);
  EXPECT_EQ(Element(settings, L"bits"), XStr(L"Float"));
  EXPECT_TRUE(Element(settings, L"absent").IsEmpty());
}

TEST(EncoderConventions, EmptyBlocksAndConversionFlush) {
  STAudioBlock block{};
  EXPECT_TRUE(IsEmptyBlock(&block));
  // A block without data still counts when it is marked last, because it tells the encoder to
  // flush.
  block.LastBlock = 1;
  EXPECT_FALSE(IsEmptyBlock(&block));

  // 16-bit stereo to 16-bit mono: every frame becomes one sample.
  const clWaveFormat source(2, 44100, 16);
  const clWaveFormat target(1, 44100, 16);
  clPCMConverter converter;
  ASSERT_TRUE(converter.Begin(source, target, nullptr, true));
  // 2000 values are 1000 stereo frames, which become 1000 mono samples of 2 bytes, hence the 2000
  // bytes expected.
  std::vector<int16_t> samples(2000, 1000);
  STAudioBlock data{};
  data.Data = samples.data();
  data.DataLen = static_cast<uint32_t>(samples.size() * 2);
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(ConvertBlock(converter, source, target, data, bytes, length));
  EXPECT_EQ(length, 2000u);
  data.Data = nullptr;
  data.DataLen = 0;
  data.LastBlock = 1;
  EXPECT_TRUE(ConvertBlock(converter, source, target, data, bytes, length));
}

namespace {

// Writes nothing itself, so text found in the pipe during a conversion could only come from the
// record around it.
struct QuietBody {
  explicit QuietBody(const STNStdReport&) {}
  int Get(const wchar_t*, STModuleValue*) { return 0; }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int BeginConversion(STEncoderBegin*) { return 1; }
  int EncodeBlock(STAudioBlock*) { return 1; }
  int EndConversion(STEncoderBegin*, uint32_t* tags) {
    SetTagWriteRequest(tags, true);
    return 1;
  }
};

const STEncoderModule kQuiet = MakeQuietEncoderModule<QuietBody>();

}  // namespace

TEST(EncoderConventions, QuietRecordWritesNoEntryTrace) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const STNStdReport report(0, 0, fds[1]);
  tModuleInstance instance = kQuiet.Create(&report);
  ASSERT_NE(instance, nullptr);
  // Create and Destroy are traced as for every module; the conversion entries are not.
  char drain[256];
  // Takes the text of Create out of the pipe, so that the later read sees only what the conversion
  // entries wrote.
  ASSERT_GT(read(fds[0], drain, sizeof drain), 0);
  STEncoderBegin begin{};
  STAudioBlock block{};
  uint32_t tags = 0;
  EXPECT_EQ(kQuiet.BeginConversion(instance, &begin), 1);
  EXPECT_EQ(kQuiet.EncodeBlock(instance, &block), 1);
  EXPECT_EQ(kQuiet.EndConversion(instance, &begin, &tags), 1);
  EXPECT_EQ(tags, 1u);
  EXPECT_EQ(kQuiet.BeginConversion(nullptr, &begin), 0);
  // The write end must stay open for Destroy, so a blocking read on the empty pipe would hang;
  // non-blocking, it returns -1.
  const int flags = fcntl(fds[0], F_GETFL);
  fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
  EXPECT_LT(read(fds[0], drain, sizeof drain), 1);
  EXPECT_EQ(kQuiet.Destroy(instance), 1);
  close(fds[0]);
  close(fds[1]);
}
