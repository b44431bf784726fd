#pragma once

#include <cstdint>

class XEvent;
class XStr;

// A lock shared between processes: flock on a lock file, advisory and whole-file.
// Each open file description holds its own lock, so two objects in one process
// exclude each other as two processes do. Named locks live as "xmutex-<name>" in the
// user's private temporary folder; closing the descriptor releases any lock it holds.
class XProcessMutex {
 public:
  int32_t fd = -1;

  XProcessMutex() = default;
  explicit XProcessMutex(const wchar_t* path);
  XProcessMutex(const XProcessMutex&) = delete;
  XProcessMutex& operator=(const XProcessMutex&) = delete;
  ~XProcessMutex();

  // Opens or creates the lock file (mode 0600) without truncating it, and refuses a
  // symbolic link or a file that is not this user's plain file: a lock file is never
  // a way to touch someone else's data.
  bool Open(const wchar_t* path);
  bool OpenNamed(const wchar_t* name);
  // Empty when the name holds '/' or the private temporary folder is not usable.
  static XStr GetNamedPath(const wchar_t* name);
  static void DeleteNamed(const wchar_t* name);
  // prefix followed by 32 random hex digits, opened with OpenNamed; the name is
  // returned whether or not the open worked (see IsOpen), empty when no random name
  // could be made.
  XStr CreateUnique(const wchar_t* prefix);

  // Blocking flock; 0 or -1 (errno set).
  int LockExclusive();
  int LockShared();
  bool TryLockExclusive();
  bool TryLockShared();
  // Tries every 10 ms until the time-out (0: one try; negative: no limit). A set stop
  // event ends the wait at once with false.
  bool LockExclusiveTimeout(int timeoutMs, const XEvent* stop = nullptr);
  bool LockSharedTimeout(int timeoutMs, const XEvent* stop = nullptr);
  int Unlock();
  bool IsOpen() const { return fd != -1; }
  void Close();

 private:
  bool LockTimeout(int operation, int timeoutMs, const XEvent* stop);
};
