// The report readers: pipes for a module's three streams, read on a thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/selftest/CStdReportGrabErrors.h"
#include "engine/selftest/CStdReportReader.h"
#include "foundation/text/XStr.h"

namespace {

void WriteAll(intptr_t fd, const std::string& text) {
  ASSERT_GT(fd, 0);
  ASSERT_EQ(write(static_cast<int>(fd), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::vector<std::string> Lines(const XStrList& list) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < list.Count(); ++i) out.push_back(XStr(*list.GetAt(i)).GetUTF8());
  return out;
}

// Records every chunk with its stream number.
class Recorder : public CStdReportReader {
 public:
  ~Recorder() override { Stop(); }
  void OnData(int stream, const uint8_t* bytes, size_t length) override {
    EXPECT_EQ(bytes[length], 0);  // a spare zero byte follows the chunk
    chunks.emplace_back(stream, std::string(reinterpret_cast<const char*>(bytes), length));
  }
  std::vector<std::pair<int, std::string>> chunks;
};

}  // namespace

TEST(ReportReader, HandsEachStreamOnWithItsNumber) {
  Recorder reader;
  WriteAll(reader.Report.hFileError, "e");
  WriteAll(reader.Report.hFileInfo, "i");
  WriteAll(reader.Report.hFileDebug, "d");
  reader.Stop();
  std::string error, info, debug;
  for (const auto& [stream, text] : reader.chunks) {
    if (stream == CStdReportReader::kStreamError) error += text;
    if (stream == CStdReportReader::kStreamInfo) info += text;
    if (stream == CStdReportReader::kStreamDebug) debug += text;
  }
  EXPECT_EQ(error, "e");
  EXPECT_EQ(info, "i");
  EXPECT_EQ(debug, "d");
  EXPECT_EQ(reader.Report.hFileError, 0);  // the pipes are gone after Stop
}

// More than the first buffer holds arrives whole and in order.
TEST(ReportReader, ReadsLargeChunksCompletely) {
  Recorder reader;
  std::string big;
  for (int i = 0; i < 20000; ++i) big += static_cast<char>('a' + i % 26);
  WriteAll(reader.Report.hFileInfo, big);
  reader.Stop();
  std::string got;
  for (const auto& chunk : reader.chunks) got += chunk.second;
  EXPECT_EQ(got, big);
}

TEST(ReportGrabErrors, CollectsErrorLinesOnly) {
  CStdReportGrabErrors reader;
  WriteAll(reader.Report.hFileError, "first  [Open]\r\nsecond  [Open]\r\n");
  WriteAll(reader.Report.hFileInfo, "information\r\n");
  WriteAll(reader.Report.hFileDebug, "->->Open\r\n");
  reader.Stop();
  EXPECT_EQ(Lines(reader.GetErrors()), (std::vector<std::string>{"first  [Open]", "second  [Open]"}));
}

TEST(ReportGrabErrors, KeepsDuplicatesAndALineWithoutCR) {
  CStdReportGrabErrors reader;
  WriteAll(reader.Report.hFileError, "same\r\n");
  usleep(20000);
  WriteAll(reader.Report.hFileError, "same\r\n");
  usleep(20000);
  WriteAll(reader.Report.hFileError, "unended");
  reader.Stop();
  EXPECT_EQ(Lines(reader.GetErrors()), (std::vector<std::string>{"same", "same", "unended"}));
}

// Lines written right before the reader stops are not lost to the thread's shutdown.
TEST(ReportGrabErrors, StopKeepsLinesWrittenJustBefore) {
  for (int round = 0; round < 50; ++round) {
    CStdReportGrabErrors reader;
    WriteAll(reader.Report.hFileError, "late\r\n");
    reader.Stop();
    ASSERT_EQ(reader.GetErrors().Count(), 1) << round;
  }
}
