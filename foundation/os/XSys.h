#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/text/XSystemTime.h"

class XStr;

// Process-level queries and small system shims: clocks, sleeping, bounded string
// copies, standard output. Failures are returned as the platform's error numbers.
class XSys {
 public:
  // --- clocks (file times: 100-ns ticks since 1601-01-01 UTC) ---
  static XSystemTime GetSystemTimeNow();
  // The record is taken as local time.
  static uint64_t SystemTimeToFileTime(const XSystemTime& st);
  static XSystemTime FileTimeToSystemTime(uint64_t fileTime);
  static uint64_t GetFileTimeNow();
  // Milliseconds of the wall clock; the 32-bit form wraps about every 49 days.
  static uint32_t TickCountMs();
  static uint64_t TickCountMs64();
  // Microseconds of the wall clock; always succeeds.
  static bool CounterMicroseconds(uint64_t& microseconds);
  // Counts per second of CounterMicroseconds: 1000000.
  static bool CounterFrequency(uint64_t& perSecond);
  static void SleepMs(uint32_t milliseconds);

  static int GetProcessId();
  static int CloseFD(int fd);

  // --- bounded narrow-string copies ---
  // 0 on success; 34 (ERANGE) when the result does not fit, 22 (EINVAL) for a null
  // pointer or a target without a zero byte within size. On failure the target is
  // emptied and errno holds the result.
  static int StrCopySafe(char* target, size_t size, const char* source);
  static int StrCatSafe(char* target, size_t size, const char* source);

  // fopen of the UTF-8 forms of path and mode: 0 on success, else errno (-1 when the
  // platform set none).
  static int OpenFileStream(FILE** file, const wchar_t* path, const wchar_t* mode);

  // --- standard output ---
  // A wide text as UTF-8.
  static void WriteStdout(const wchar_t* text);
  // Zero-terminated bytes as they are.
  static void WriteStdoutBytes(const char* bytes);
  // Windows-1252 text, converted to UTF-8.
  static void WriteStdoutAnsi(const char* text);

  // --- the running program ---
  // The executable's absolute path; empty when the kernel cannot tell it.
  static XStr GetExecutablePath();
  // The folder that holds the executable, with a trailing '/'.
  static XStr GetExecutableFolder();
  // The process's arguments, program path first, as one command line (JoinQuoted).
  static XStr GetArguments();
  // That command line without the program path, trimmed of spaces.
  static XStr GetCommandLineTail();
  // A resource file: beside the executable when it is there, else in the folder
  // "Resources" next to the executable's folder when that exists, else beside it.
  static XStr GetResourcePath(const wchar_t* fileName);

  // --- the processors ---
  // The CPUs this process may run on (online and in its affinity set), at least 1.
  static int AvailableCPUs();
  // The threads one conversion may spread its work over: AvailableCPUs(), or fewer when
  // the process has said so (a conversion started by the sync's pool, which already
  // runs one conversion per CPU, keeps to one thread).
  static int ConversionThreads();
  static void LimitConversionThreads(int threads);
};
