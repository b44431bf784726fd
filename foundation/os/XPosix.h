#pragma once

#include <cstdint>

struct timeval;

// Small helpers over raw descriptors: readiness tests with poll, blocking mode,
// inheritance by child processes, and whole reads and writes bounded by a time-out.
// Time-outs are milliseconds with poll's meaning: -1 waits for ever, 0 only looks.
class XPosix {
 public:
  // 1 when the descriptor is readable (also at end of file or after a hang-up with
  // data), 0 on time-out, -1 when poll failed or reported POLLERR. error (when given)
  // is true exactly when the result is -1. A negative descriptor fails at once
  // (EBADF) instead of letting poll wait for nothing.
  static int PollReadable(int fd, int timeoutMs, bool* error = nullptr);
  static int PollWritable(int fd, int timeoutMs, bool* error = nullptr);
  // The events poll returned for the requested ones; POLLERR when poll failed.
  static short PollEvents(int fd, short events, int timeoutMs);

  static bool CanReadNow(int fd);
  static bool CanWriteNow(int fd);

  // Reads until count bytes arrived, the descriptor stops being readable within the
  // time-out, or read reports end of file or an error. Returns the bytes read.
  static int64_t ReadAll(int fd, void* buffer, int64_t count, int timeoutMs);
  // Writes until count bytes left, the descriptor stops being writable within the
  // time-out, or write fails. A blocking descriptor is switched to non-blocking for
  // the call (so that one write can never hang past the time-out) and switched back.
  // Returns the bytes written.
  static int64_t WriteAll(int fd, const void* data, int64_t count, int timeoutMs);

  static bool SetNonBlocking(int fd);
  static bool SetBlocking(int fd);
  // True when the descriptor survives exec (FD_CLOEXEC clear).
  static bool IsInheritable(int fd);
  static bool SetInheritable(int fd, bool inheritable);

  static void MsToTimeval(int64_t ms, timeval& out);
};
