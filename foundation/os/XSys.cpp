/*
 * Wraps clocks, bounded copies, file opening, standard output and processor counts over POSIX
 * calls. The tick and counter functions all derive from one wall-clock reading, so their values
 * share an epoch and differ only in unit and width. The copy functions report errors through Fail,
 * which sets errno and returns the same number. The output functions bring their text to bytes and
 * pass it to WriteAll. The one piece of shared state is the conversion thread limit, an atomic
 * that ConversionThreads reads afresh on each call.
 */
#include "foundation/os/XSys.h"

#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/text/XDateTime.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

// Follows the system clock, so setting that clock moves every value derived from here; a
// difference between two readings is elapsed time only if the clock was not changed between them.
uint64_t WallClockMicroseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec);
}

// Empties a target that has room for at least its terminating zero.
void EmptyTarget(char* target, size_t size) {
  if (target != nullptr && size > 0) target[0] = 0;
}

int Fail(int error) {
  errno = error;
  return error;
}

// write may accept only part of the bytes, so the loop advances by what was taken. It bypasses
// stdio's buffer: text still waiting there from printf comes out later than this.
void WriteAll(const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(1, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken standard output is nothing the caller can mend
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

XSystemTime XSys::GetSystemTimeNow() { return XDateTime::ToSystemTime(XDateTime::NowLocal()); }

uint64_t XSys::SystemTimeToFileTime(const XSystemTime& st) {
  XDateTime value;
  XDateTime::FromSystemTime(st, value);
  return XDateTime::ToFileTime(value);
}

XSystemTime XSys::FileTimeToSystemTime(uint64_t fileTime) {
  return XDateTime::ToSystemTime(XDateTime::FromFileTime(fileTime));
}

uint64_t XSys::GetFileTimeNow() { return XDateTime::NowFileTime(); }

// Keeps the low 32 bits. Unsigned subtraction still works across a wrap: from 0xFFFFFFF0 to 0x10
// is 32 ms.
uint32_t XSys::TickCountMs() { return static_cast<uint32_t>(TickCountMs64()); }

uint64_t XSys::TickCountMs64() { return WallClockMicroseconds() / 1000; }

bool XSys::CounterMicroseconds(uint64_t& microseconds) {
  microseconds = WallClockMicroseconds();
  return true;
}

bool XSys::CounterFrequency(uint64_t& perSecond) {
  perSecond = 1000000;
  return true;
}

void XSys::SleepMs(uint32_t milliseconds) {
  // nanosleep rather than usleep: usleep's argument overflows beyond 71 minutes, and a
  // signal must not cut the sleep short.
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // On a signal nanosleep stores the unslept time back into remaining, so the next round sleeps
  // just the rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int XSys::GetProcessId() { return static_cast<int>(getpid()); }

int XSys::CloseFD(int fd) { return close(fd); }

int XSys::StrCopySafe(char* target, size_t size, const char* source) {
  if (target == nullptr || source == nullptr) {
    EmptyTarget(target, size);
    return Fail(EINVAL);
  }
  const size_t length = std::strlen(source);
  // The terminating zero counts: "abc" needs a size of 4. Text that does not fit is refused whole,
  // never cut short.
  if (size < length + 1) {
    EmptyTarget(target, size);
    return Fail(ERANGE);
  }
  std::memcpy(target, source, length + 1);
  return 0;
}

int XSys::StrCatSafe(char* target, size_t size, const char* source) {
  if (target == nullptr || source == nullptr) {
    EmptyTarget(target, size);
    return Fail(EINVAL);
  }
  // The search stops at size, so a target without a terminator is not read past its end.
  const void* end = std::memchr(target, 0, size);
  if (end == nullptr) {
    EmptyTarget(target, size);
    return Fail(EINVAL);
  }
  const size_t used = static_cast<size_t>(static_cast<const char*>(end) - target);
  const size_t length = std::strlen(source);
  // With 3 characters present and 4 to add, size must be at least 8.
  if (used + length + 1 > size) {
    EmptyTarget(target, size);
    return Fail(ERANGE);
  }
  std::memcpy(target + used, source, length + 1);
  return 0;
}

int XSys::OpenFileStream(FILE** file, const wchar_t* path, const wchar_t* mode) {
  if (file == nullptr || path == nullptr || mode == nullptr) return Fail(EINVAL);
  *file = nullptr;
  // The path through XNativePath, so a name read from a folder (whose bytes need not be
  // UTF-8) opens that same file.
  const std::string native = XNativePath::Encode(path);
  XStr modeText(mode);
  // Cleared so that an error left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  *file = std::fopen(native.c_str(), modeText.GetUTF8());
  if (*file != nullptr) return 0;
  return errno != 0 ? errno : -1;
}

void XSys::WriteStdout(const wchar_t* text) {
  if (text == nullptr) return;
  XStr copy(text);
  const char* utf8 = copy.GetUTF8();
  WriteAll(utf8, std::strlen(utf8));
}

void XSys::WriteStdoutBytes(const char* bytes) {
  if (bytes == nullptr) return;
  WriteAll(bytes, std::strlen(bytes));
}

void XSys::WriteStdoutAnsi(const char* text) {
  if (text == nullptr) return;
  XStr wide = XStr::FromAnsi(text);
  const char* utf8 = wide.GetUTF8();
  WriteAll(utf8, std::strlen(utf8));
}

namespace {
std::atomic<int> gConversionThreadLimit{0};  // 0: no limit
}  // namespace

int XSys::AvailableCPUs() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) online = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's CPU mask is larger than cpu_set_t; the online count then
  // stands alone.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0) online = std::min<long>(online, allowed);
  }
  return static_cast<int>(online);
}

int XSys::ConversionThreads() {
  // Relaxed order is enough, since the limit is a lone number that announces no other data.
  const int limit = gConversionThreadLimit.load(std::memory_order_relaxed);
  const int cpus = AvailableCPUs();
  // The limit can only lower the count: 4 on a machine with 2 usable CPUs gives 2.
  return limit > 0 ? std::min(limit, cpus) : cpus;
}

// A negative value is stored as 0 and so lifts the limit.
void XSys::LimitConversionThreads(int threads) { gConversionThreadLimit.store(std::max(threads, 0), std::memory_order_relaxed); }
