#pragma once

#include <cstdint>

class XStr;

// A manual-reset event on a pipe: set while its read end holds an unread byte. An
// anonymous event (no name) lives in this process and the children that inherit it;
// a named event is a FIFO "event-<name>" in the temporary folder, so that unrelated
// processes that resolve the same folder meet on it. Setting never blocks and waiting
// never consumes the byte: the event stays set until someone drains it, for every
// holder at once.
class XEvent {
 public:
  // [0] the read end, [1] the write end; -1 = none.
  int32_t fd[2] = {-1, -1};
  // True when the last named creation found the FIFO already there (someone else
  // made it).
  bool ExistsBefore = false;

  // Null makes an anonymous pipe, a name opens (or makes) the named FIFO.
  explicit XEvent(const wchar_t* name = nullptr);
  // Copies share the signal state: both descriptors are duplicated.
  XEvent(const XEvent& other);
  XEvent& operator=(const XEvent& other);
  // Closes both descriptors; a FIFO file is never removed here (see DeleteNamed).
  ~XEvent();

  // Closes, then makes the anonymous pipe (null name) or makes or opens the named
  // FIFO. True when both ends are open. A name holding '/' could reach outside the
  // temporary folder and is refused.
  bool Create(const wchar_t* name);
  // Closes, then makes the FIFO and opens it only when this call made it. False when
  // it already existed or could not be made or opened (a FIFO made here but not
  // opened is removed again).
  bool CreateNew(const wchar_t* name);
  // A fresh random name made of prefix and 32 hex digits, created with CreateNew; the
  // empty text when that failed.
  XStr CreateUnique(const wchar_t* prefix);
  static void DeleteNamed(const wchar_t* name);
  // The FIFO's path; empty when there is no temporary folder.
  static XStr GetFifoPath(const wchar_t* name);

  void Set();
  bool IsSet() const;
  // True when the event is set within the time-out (-1 waits for ever); false on
  // time-out and on error.
  bool Wait(int timeoutMs) const;
  // Clears the event; returns the last read's result.
  int Drain();
  // Clears a set event (false) or sets a clear one (true).
  bool Toggle();
  // Waits for either event: 1 when this one is set (also when both are), 2 when only
  // the other is, 0 on time-out, -1 on failure.
  int WaitEither(const XEvent& other, int timeoutMs) const;

  void Close();
  // Takes ownership of the descriptors (-1 = none) and makes them non-blocking.
  void Attach(int readFd, int writeFd);
  // Attach of duplicates; the caller keeps its own descriptors.
  void AttachDup(int readFd, int writeFd);
  // Takes ownership as they are, without changing any flag.
  void SetHandles(int readFd, int writeFd);
  // Forgets the descriptors without closing them.
  void Detach();

 private:
  bool OpenNamed(const char* path);
};
