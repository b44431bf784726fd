/*
 * Exercises the thin system layer of XSys: bounded string copies, clocks, time conversion,
 * descriptors, file streams and standard output. Results are compared with what the C library or
 * the kernel reports directly, or with values worked out by hand. The conversion test pins the
 * time zone and the output test redirects descriptor 1, both of which affect the whole process.
 * The stream test builds its own folder under /tmp and empties it before removing it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fixtures/ScopedTimeZone.h"
#include "foundation/text/XDateTime.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XSys.h"

namespace {

TEST(XSys, StrCopySafe) {
  // Three characters and their zero fill the four bytes exactly, so "abc" is the longest text that
  // fits.
  char target[4] = "xyz";
  EXPECT_EQ(XSys::StrCopySafe(target, sizeof target, "abc"), 0);
  EXPECT_STREQ(target, "abc");

  // Four characters and their zero do not fit in four bytes.
  errno = 0;
  EXPECT_EQ(XSys::StrCopySafe(target, sizeof target, "abcd"), ERANGE);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(target, "");

  std::strcpy(target, "xyz");
  errno = 0;
  EXPECT_EQ(XSys::StrCopySafe(target, sizeof target, nullptr), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_STREQ(target, "");
  EXPECT_EQ(XSys::StrCopySafe(nullptr, 4, "a"), EINVAL);
  // A target of size zero has no room even for the terminator, so this counts as a range error,
  // while a null target is an invalid argument.
  EXPECT_EQ(XSys::StrCopySafe(target, 0, "a"), ERANGE);
}

TEST(XSys, StrCatSafe) {
  // "ab", "cde" and the zero need exactly six bytes; "cdef" would need seven. A failed append also
  // clears the text that was there before.
  char target[6] = "ab";
  EXPECT_EQ(XSys::StrCatSafe(target, sizeof target, "cde"), 0);
  EXPECT_STREQ(target, "abcde");

  std::strcpy(target, "ab");
  errno = 0;
  EXPECT_EQ(XSys::StrCatSafe(target, sizeof target, "cdef"), ERANGE);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_STREQ(target, "");

  // No terminating zero within the stated size: the target is not a text.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  errno = 0;
  EXPECT_EQ(XSys::StrCatSafe(unterminated, sizeof unterminated, "x"), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(unterminated[0], 0);

  std::strcpy(target, "ab");
  EXPECT_EQ(XSys::StrCatSafe(target, sizeof target, nullptr), EINVAL);
  EXPECT_STREQ(target, "");
}

TEST(XSys, ClocksAgreeWithTheSystem) {
  const uint64_t before = static_cast<uint64_t>(time(nullptr));
  const uint64_t ms = XSys::TickCountMs64();
  const uint64_t after = static_cast<uint64_t>(time(nullptr));
  EXPECT_GE(ms / 1000, before);
  // time() reads the kernel's coarse clock, which lags the precise one by up to a tick:
  // just after a second begins it may still give the one before.
  EXPECT_LE(ms / 1000, after + 1);

  uint64_t perSecond = 0;
  EXPECT_TRUE(XSys::CounterFrequency(perSecond));
  // The counter ticks in microseconds and, as the check against time() shows, counts from the Unix
  // epoch rather than from the start of the machine.
  EXPECT_EQ(perSecond, 1000000u);
  uint64_t us = 0;
  EXPECT_TRUE(XSys::CounterMicroseconds(us));
  EXPECT_GE(us / 1000000, before);

  const uint64_t ft = XSys::GetFileTimeNow();
  // File times count 100 ns ticks from 1601, so the offset to 1970 is taken off before dividing
  // down to Unix seconds.
  EXPECT_GE((ft - XDateTime::FileTimeEpochOffset) / XDateTime::FileTimeTicksPerSecond, before);
  EXPECT_EQ(ft % XDateTime::FileTimeTicksPerSecond, 0u);  // whole seconds
}

TEST(XSys, SystemTimeAndFileTimeRoundTrip) {
  // The system times here are local, so the expected numbers hold only in a known zone.
  ScopedTimeZone zone(ScopedTimeZone::CentralEurope);
  XSystemTime summer;
  summer.Year = 2024;
  summer.Month = 7;
  summer.Day = 1;
  summer.Hour = 12;
  summer.Minute = 34;
  summer.Second = 56;
  const uint64_t ft = XSys::SystemTimeToFileTime(summer);
  // 12:34:56 CEST is 10:34:56 UTC.
  EXPECT_EQ(ft, (1719828000ULL + 34 * 60 + 56) * 10000000ULL + 116444736000000000ULL);
  const XSystemTime back = XSys::FileTimeToSystemTime(ft);
  EXPECT_EQ(back.Year, 2024);
  EXPECT_EQ(back.Month, 7);
  EXPECT_EQ(back.Day, 1);
  // The day of the week was never set in summer; it is derived from the date, with 1 for Monday, 1
  // July 2024.
  EXPECT_EQ(back.DayOfWeek, 1);
  EXPECT_EQ(back.Hour, 12);
  EXPECT_EQ(back.Minute, 34);
  EXPECT_EQ(back.Second, 56);

  // Central Europe is two hours ahead of UTC in July and one in January. Noon survives the round
  // trip only if both directions use the same offset for the date.
  XSystemTime winter = summer;
  winter.Month = 1;
  winter.Day = 15;
  EXPECT_EQ(XSys::FileTimeToSystemTime(XSys::SystemTimeToFileTime(winter)).Hour, 12);

  const XSystemTime now = XSys::GetSystemTimeNow();
  EXPECT_GE(now.Year, 2024);
  EXPECT_EQ(now.Milliseconds, 0);
}

TEST(XSys, ProcessQueries) {
  EXPECT_EQ(XSys::GetProcessId(), static_cast<int>(getpid()));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(XSys::CloseFD(fds[0]), 0);
  EXPECT_EQ(XSys::CloseFD(fds[1]), 0);
  // Nothing opens a descriptor between the two closes, so the number has not been reused and the
  // second close must fail.
  EXPECT_EQ(XSys::CloseFD(fds[1]), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(XSys, OpenFileStreamTakesWidePaths) {
  char folderTemplate[] = "/tmp/orbisync-xsys-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string folder = folderTemplate;
  XStr path = XStr::FromUTF8(folder.c_str());
  path.Append(L"/caf\u00e9 \u266b.txt");

  FILE* file = nullptr;
  ASSERT_EQ(XSys::OpenFileStream(&file, path.p, L"wb"), 0);
  ASSERT_NE(file, nullptr);
  std::fputs("hello", file);
  std::fclose(file);
  // The name is checked through its raw UTF-8 bytes: U+00E9 becomes C3 A9 and U+266B becomes E2 99
  // AB.
  EXPECT_EQ(access((folder + "/caf\xc3\xa9 \xe2\x99\xab.txt").c_str(), F_OK), 0);

  XStr missing = XStr::FromUTF8(folder.c_str());
  missing.Append(L"/none.txt");
  // A pointer that is not null beforehand proves that a failed open resets it.
  file = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(XSys::OpenFileStream(&file, missing.p, L"rb"), ENOENT);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(XSys::OpenFileStream(nullptr, missing.p, L"rb"), EINVAL);

  // A name read from a folder need not be UTF-8; it must open that very file again.
  const std::string latin1 = folder + "/caf\xe9.txt";
  FILE* raw = std::fopen(latin1.c_str(), "wb");
  ASSERT_NE(raw, nullptr);
  std::fputs("latin", raw);
  std::fclose(raw);
  file = nullptr;
  ASSERT_EQ(XSys::OpenFileStream(&file, XNativePath::Decode(latin1).p, L"rb"), 0);
  // Reading at most seven of the eight zeroed bytes keeps a terminator for the text comparison.
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 5u);
  std::fclose(file);
  EXPECT_STREQ(text, "latin");

  unlink(latin1.c_str());
  unlink((folder + "/caf\xc3\xa9 \xe2\x99\xab.txt").c_str());
  rmdir(folder.c_str());
}

// Runs `write` with standard output sent into a pipe and returns what arrived.
template <class Write>
std::string CaptureStdout(Write write) {
  int fds[2];
  if (pipe(fds) != 0) return "(pipe failed)";
  // Text still buffered from earlier output would otherwise end up in the pipe.
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fds[1], 1);
  // Once descriptor 1 is restored below, no write end is left open here, and that is what lets the
  // read loop reach end of file. Nothing reads while write() runs, so its output must fit into the
  // pipe's buffer, and it must have left the stdio buffer by the time write() returns.
  close(fds[1]);
  write();
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(XSys, WriteStdout) {
  EXPECT_EQ(CaptureStdout([] { XSys::WriteStdout(L"caf\u00e9\n"); }), "caf\xc3\xa9\n");
  // 0xFF can never occur in UTF-8; the byte writer passes it through unconverted.
  EXPECT_EQ(CaptureStdout([] { XSys::WriteStdoutBytes("\xff raw"); }), "\xff raw");
  // Windows-1252 0x80 is the euro sign, 0xE9 is e acute.
  EXPECT_EQ(CaptureStdout([] { XSys::WriteStdoutAnsi("\x80\xe9"); }), "\xe2\x82\xac\xc3\xa9");
  EXPECT_EQ(CaptureStdout([] {
              XSys::WriteStdout(nullptr);
              XSys::WriteStdoutBytes(nullptr);
              XSys::WriteStdoutAnsi(nullptr);
            }),
            "");
}

}  // namespace
