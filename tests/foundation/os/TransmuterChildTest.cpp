/*
 * Checks how a command line is handed to a converter child through a file, and how the child's end
 * is judged. Options are quoted and appended to one string, written as UTF-32, then read back the
 * way the converter would. The process tests go through a helper program that launches itself as
 * the converter, so output and verdict pass through two process levels before they are compared as
 * text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/ChildProgram.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/os/TransmuterChild.h"
#include "foundation/os/XEvent.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/os/XProcess.h"
#include "foundation/text/XStr.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  // Binary mode and a vector keep the zero bytes that fill most of a UTF-32 file of plain text.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The converter reads its command file as name/value options through the command-line
// tokeniser, then turns "{qt}" in a value back into a double quote.
std::vector<std::pair<std::wstring, std::wstring>> ReadOptions(const wchar_t* text) {
  const XListElementValue parsed(text, 1);
  std::vector<std::pair<std::wstring, std::wstring>> options;
  for (int64_t i = 0; i < parsed.Count(); ++i) {
    XStr name, value;
    parsed.GetAt(i, name, value);
    value.Replace(L"{qt}", L"\"");
    options.emplace_back(name.p, value.p);
  }
  return options;
}

TEST(TransmuterChild, CommandFileIsLittleEndianUtf32WithoutTerminator) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string path = scratch.File("command.kvcmd");
  const XStr wide = XStr::FromUTF8(path.c_str());
  // Ten characters at four bytes each make 40. A byte order mark or a terminator would make it 44.
  ASSERT_TRUE(TransmuterChild::WriteCommandFile(wide.p, L"-infile=ab"));  // 10 characters
  EXPECT_EQ(FileBytes(path).size(), 40u);

  ASSERT_TRUE(TransmuterChild::WriteCommandFile(wide.p, L"A\u00E9\U0001F3B5"));  // rewrites
  // U+1F3B5 takes a single unit, B5 F3 01 00, not a surrogate pair. The 12 bytes also show that
  // the earlier 40 were truncated and not just overwritten at the start.
  const std::vector<uint8_t> expected = {0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0xB5, 0xF3, 0x01, 0};
  EXPECT_EQ(FileBytes(path), expected);

  const XStr unwritable = XStr::FromUTF8(scratch.File("no/such/folder/x").c_str());
  EXPECT_FALSE(TransmuterChild::WriteCommandFile(unwritable.p, L"x"));
}

TEST(TransmuterChild, ValuesWithBackslashesAndQuotesSurviveTheTokeniser) {
  const wchar_t* values[] = {
      L"/Music/AC\\DC/Back in Black.flac",
      L"end\\",
      L"say \"hi\"",
      L"\\\"",
      L"\"\\\\\"",
      L"",
      L"plain",
  };
  XStr command;
  // Every value goes under the same name. Repeated names are kept in order, so the results can be
  // matched to the inputs by index.
  for (const wchar_t* value : values)
    TransmuterChild::AppendOption(command, L"infile", value);
  // Through the command file, as the converter gets it.
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string path = scratch.File("values.kvcmd");
  ASSERT_TRUE(TransmuterChild::WriteCommandFile(XStr::FromUTF8(path.c_str()).p, command.p));
  const std::vector<uint8_t> bytes = FileBytes(path);
  ASSERT_EQ(bytes.size() % 4, 0u);
  std::wstring text;
  for (size_t i = 0; i < bytes.size(); i += 4)
    text.push_back(static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                        static_cast<uint32_t>(bytes[i + 3]) << 24));
  // The file must give back the exact command text, so a mismatch further down can only come from
  // quoting or parsing.
  EXPECT_EQ(text, std::wstring(command.p));
  const auto options = ReadOptions(text.c_str());
  ASSERT_EQ(options.size(), std::size(values));
  for (size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(options[i].first, L"infile");
    EXPECT_EQ(options[i].second, values[i]) << i;
  }
  // Two escapes are at work: backslashes are doubled, which the tokeniser undoes, and quotes
  // become {qt}, which the converter turns back after tokenising.
  EXPECT_STREQ(TransmuterChild::QuoteValue(L"AC\\DC \"x\"").p, L"\"AC\\\\DC {qt}x{qt}\"");
}

// The helper starts itself as the converter through TransmuterChild and tells what
// arrived and how the wait judged the child.
std::string Drive(const ScratchFolder& scratch, const wchar_t* command) {
  const std::string path = scratch.File("job.kvcmd");
  const XStr wide = XStr::FromUTF8(path.c_str());
  // Each step that fails returns its own bracketed text, so a failed comparison shows how far the
  // run got.
  if (!TransmuterChild::WriteCommandFile(wide.p, command))
    return "<not written>";
  XProcess driver;
  if (!driver.SpawnWithPipes(ChildArgs({"drive-converter", path.c_str()}), XProcess::kPipeStdout))
    return "<not started>";
  // The pipe is read to its end before the wait, because a driver blocked on a full pipe would
  // never exit.
  const std::string text = ReadToEnd(static_cast<int>(driver.StdoutReader));
  int code = 99;
  driver.WaitForExit(-1, &code);
  return code == 0 ? text : "<driver failed>";
}

TEST(TransmuterChild, StartsItsOwnExecutableOnTheCommandFile) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  XStr command;
  TransmuterChild::AppendOption(command, L"infile", L"/a b/AC\\DC.wav");
  TransmuterChild::AppendOption(command, L"convert_to", L"FLAC");
  XStr expected(command);
  // The helper echoes the command file's text and then adds the verdict line, so the whole command
  // is expected in front of it.
  EXPECT_EQ(Drive(scratch, command.p), std::string(expected.GetUTF8()) + "\nok=1 code=0");
}

TEST(TransmuterChild, CrashedOrFailedChildIsAFailure) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  EXPECT_EQ(Drive(scratch, L"fail"), "fail\nok=0 code=1");
  // The helper writes its echo before it raises the signal, so the text still arrives. A death by
  // signal has no exit status and is reported as -1.
  EXPECT_EQ(Drive(scratch, L"crash"), "crash\nok=0 code=-1");
}

TEST(TransmuterChild, ModeArgumentAndExecutable) {
  EXPECT_STREQ(TransmuterChild::ModeArgument().p, L"-transmuter");
  XStr executable = TransmuterChild::GetExecutable();
  ASSERT_FALSE(executable.IsEmpty());
  struct stat info;
  EXPECT_EQ(stat(executable.GetUTF8(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
}

TEST(TransmuterChild, StopEventEndsTheWaitWithoutAVerdict) {
  XProcess process;
  // The child sleeps for 60 seconds, so it can't have ended by itself when the wait returns.
  ASSERT_TRUE(process.Spawn(ChildArgs({"sleep", "60000"}), -1, -1, -1));
  XEvent stop;
  // Set before the wait begins, so the result doesn't depend on timing.
  stop.Set();
  int code = 99;
  EXPECT_FALSE(TransmuterChild::WaitForExit(process, &code, &stop));
  EXPECT_EQ(code, -1);
  EXPECT_NE(process.ProcessId, 0);  // still running, for the caller to cancel
  // Terminate ends the sleeper and also resets ProcessId to 0.
  process.Terminate(0);
  EXPECT_EQ(process.ProcessId, 0);
}

TEST(TransmuterChild, WaitWithoutAChildFails) {
  XProcess none;
  int code = 99;
  EXPECT_FALSE(TransmuterChild::WaitForExit(none, &code));
  // The code is overwritten with -1 even though there was no child to wait for.
  EXPECT_EQ(code, -1);
}

}  // namespace
