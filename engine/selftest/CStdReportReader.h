#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/STNStdReport.h"
#include "foundation/os/XThread.h"

class XEvent;

// Gives a routine that runs a module the module's three report streams: a pipe for each,
// read by a thread of its own that hands every chunk read to OnData. The handles go to
// the module at its creation (Report).
//
// A derived class must call Stop in its own destructor: the reader thread calls the
// virtual OnData, which must not run while the derived part is being torn down.
class CStdReportReader {
 public:
  // Stream numbers of OnData.
  static constexpr int kStreamDebug = 0;
  static constexpr int kStreamInfo = 1;
  static constexpr int kStreamError = 2;
  // First size of the buffer of one read; it doubles while more input is waiting.
  static constexpr size_t kReadBuffer = 1024;

  // The handles handed to the module: the pipes' write ends.
  STNStdReport Report;

  CStdReportReader();
  virtual ~CStdReportReader();
  CStdReportReader(const CStdReportReader&) = delete;
  CStdReportReader& operator=(const CStdReportReader&) = delete;

  // Stops the reader thread, then hands on whatever the pipes still hold, so that every
  // line a module wrote before is seen once Stop returns. The pipes are closed; the
  // handles read 0 afterwards. Calling it again does nothing.
  void Stop();

  // Called for every chunk read (bytes[length] is a spare zero byte); writes it to the
  // standard error stream.
  virtual void OnData(int stream, const uint8_t* bytes, size_t length);

 protected:
  // The three pipes, error, information and debug in that order: [0] read end, [1] write
  // end; a pipe that could not be made is {0, 0}.
  int Pipes[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  XThread Thread;

 private:
  static void ThreadProc(XEvent* stopEvent, void* self);
  void ReadLoop(XEvent* stopEvent);
  // Everything the descriptor holds now, in one OnData call; nothing when none.
  void ReadPipe(int stream, int fd);
  bool Stopped = false;
};
