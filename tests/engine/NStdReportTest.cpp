/*
 * Checks how report lines are put together and which descriptors they reach. Expected text is
 * compared byte for byte, either from FormatLine directly or from pipes that take the place of the
 * error, information and debug descriptors. Take empties a pipe, so each later check sees only
 * what was written since the last one. Two tests change process-wide state, descriptor 0 and an
 * environment variable, and put it back before they end.
 */
#include "engine/NStdReport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "engine/PipeCapture.h"

namespace {

// GetUTF8 is called on a local copy because the argument is const; the returned string is built
// before that copy is destroyed.
std::string Utf8(const XStr& text) {
  XStr copy(text);
  return copy.GetUTF8();
}

TEST(NStdReportTest, FormatLineJoinsPrefixMessageAndBracketedName) {
  struct Case {
    const wchar_t* prefix;
    const wchar_t* message;
    const wchar_t* function;
    bool endOfLine;
    const char* expected;
  };
  // Two spaces part the message from the bracketed name, and they stay when the message is null: "
  // [Close]". A null name drops the spaces and brackets but keeps the line end.
  const Case cases[] = {
      {nullptr, L"Error opening file.", L"Open", true, "Error opening file.  [Open]\r\n"},
      {L"*** Error: ", L"Bad header", L"ReadHeader", true, "*** Error: Bad header  [ReadHeader]\r\n"},
      {nullptr, L"plain", nullptr, true, "plain\r\n"},
      // Without the line end the text stands alone, name and all left out, so that a
      // line can be built from several calls.
      {L"p: ", L"part", L"Open", false, "p: part"},
      {nullptr, nullptr, L"Close", true, "  [Close]\r\n"},
      {nullptr, L"->->", L"Open", true, "->->  [Open]\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8(NStdReport::FormatLine(c.prefix, c.message, c.function, c.endOfLine)), c.expected)
        << c.expected;
}

TEST(NStdReportTest, ErrorGoesToErrorDescriptorWithACopyOnTheDebugDescriptor) {
  PipeCapture error, info, debug;
  const STNStdReport report(error.WriteFd(), info.WriteFd(), debug.WriteFd());

  NStdReport::Error(L"Error: Unable to load encoder 'x'.", report, L"KVTransmuter");
  EXPECT_EQ(error.Take(), "Error: Unable to load encoder 'x'.  [KVTransmuter]\r\n");
  // The debug copy puts its own prefix before the unchanged message, so a message that already
  // starts with "Error: " shows the word twice.
  EXPECT_EQ(debug.Take(), "*** Error: Error: Unable to load encoder 'x'.  [KVTransmuter]\r\n");
  EXPECT_EQ(info.Take(), "");

  NStdReport::Information(L"Information: short tail.", report, L"KVTransmuter");
  EXPECT_EQ(info.Take(), "Information: short tail.  [KVTransmuter]\r\n");
  EXPECT_EQ(debug.Take(), "*** Information: Information: short tail.  [KVTransmuter]\r\n");
  // The error pipe was emptied above, so an empty result means that Information wrote nothing to
  // it.
  EXPECT_EQ(error.Take(), "");

  // The first call leaves the line open and the second closes it, giving one line from two calls.
  NStdReport::Debug(L"Setting Priority: ", report, nullptr, false);
  NStdReport::Debug(L"low", report, nullptr, true);
  EXPECT_EQ(debug.Take(), "Setting Priority: low\r\n");
}

TEST(NStdReportTest, TraceMarkersCarryTheOperationName) {
  PipeCapture debug;
  const STNStdReport report(0, 0, debug.WriteFd());
  NStdReport::TraceIn(report, L"EndConversion");
  NStdReport::TraceOut(report, L"EndConversion");
  EXPECT_EQ(debug.Take(), "->->  [EndConversion]\r\n<-<-  [EndConversion]\r\n");
}

TEST(NStdReportTest, LinesAreWrittenAsUTF8) {
  PipeCapture error;
  const STNStdReport report(error.WriteFd(), 0, 0);
  NStdReport::Error(L"Caf\u00e9 \u20ac \U0001F600", report, L"Open");
  // The characters take two, three and four bytes in UTF-8, so U+00E9 becomes c3 a9 and U+1F600
  // becomes f0 9f 98 80.
  EXPECT_EQ(error.Take(), "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80  [Open]\r\n");
}

// Descriptors 0 and -1 mean "nowhere": with a pipe standing in for descriptor 0, a
// record of zeros must not leave a byte in it.
TEST(NStdReportTest, SilentRecordWritesNothingAnywhere) {
  PipeCapture standIn;
  // Keeps the real standard input under another number, since dup2 is about to replace descriptor
  // 0.
  const int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(standIn.WriteFd(), 0), 0);

  for (const STNStdReport& report : {STNStdReport::Silent(), STNStdReport(-1, -1, -1)}) {
    NStdReport::Error(L"e", report, L"F");
    NStdReport::Information(L"i", report, L"F");
    NStdReport::Debug(L"d", report, L"F", true);
    NStdReport::TraceIn(report, L"F");
    // Writing to nowhere counts as success, so a silent record does not look like a failed write.
    EXPECT_TRUE(NStdReport::WriteHandle(report.hFileError, L"x"));
  }

  // Standard input is restored before the check; the bytes would still wait in the pipe, whose
  // read end is untouched.
  dup2(savedStdin, 0);
  close(savedStdin);
  EXPECT_EQ(standIn.Take(), "");
}

// Modules trace every entry; outside a debug run that trace must not reach standard
// error, so the default record only points the debug descriptor there with the switch.
TEST(NStdReportTest, DefaultRecordTracesOnlyWithTheDebugSwitch) {
  const char* saved = getenv("KAVORA_DEBUG");
  // Copied into a string because the pointer from getenv may no longer be valid once the
  // environment is changed. After that, saved serves only to tell whether the variable existed.
  const std::string savedValue = saved ? saved : "";

  unsetenv("KAVORA_DEBUG");
  // The record takes its debug descriptor when it is constructed, so quiet and tracing must each
  // be built after the environment has been set for them.
  STNStdReport quiet;
  EXPECT_EQ(quiet.hFileError, 2);
  EXPECT_EQ(quiet.hFileInfo, 2);
  EXPECT_EQ(quiet.hFileDebug, 0);
  EXPECT_FALSE(NStdReport::DebugSwitchOn());

  setenv("KAVORA_DEBUG", "", 1);
  STNStdReport tracing;
  EXPECT_EQ(tracing.hFileDebug, 2);
  EXPECT_TRUE(NStdReport::DebugSwitchOn());

  if (saved)
    setenv("KAVORA_DEBUG", savedValue.c_str(), 1);
  else
    unsetenv("KAVORA_DEBUG");
}

}  // namespace
