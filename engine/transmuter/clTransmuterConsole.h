#pragma once

#include <atomic>
#include <cstdint>

#include "engine/STNStdReport.h"
#include "foundation/files/XFile.h"
#include "foundation/os/XMutex.h"
#include "foundation/os/XPipe.h"
#include "foundation/os/XThread.h"

class XEvent;

// The report channels of one converter run: the output stream (console lines and
// "MSGTO: kVC: " status lines), the error stream (the parent's standard error or the
// error file), and the two pipes every module of the run writes its error and
// information lines to, drained by a pump thread. Any error line drained marks the run
// failed, whichever module or thread wrote it.
//
// Both streams are written by the pump and by the conversion thread; every write is a
// whole line in one system call, and swapping a stream's descriptor waits for a write
// in progress.
class clTransmuterConsole {
public:
  // Beginning of every status line; a parent reading the child's standard output
  // recognises them by it.
  static constexpr const wchar_t* kStatusPrefix = L"MSGTO: kVC: ";

  // Information lines go to the output stream byte for byte (the parent reads them);
  // otherwise they are printed as console text. Both switches are set by the conversion
  // thread while the pump already reads them.
  std::atomic<bool> CommandFileMode{false};
  // No console text at all (status lines and command-file information lines still go).
  std::atomic<bool> Silent{false};

  clTransmuterConsole();
  // Stops the pump after its final drain.
  ~clTransmuterConsole();
  clTransmuterConsole(const clTransmuterConsole&) = delete;
  clTransmuterConsole& operator=(const clTransmuterConsole&) = delete;

  // Output on outputFd (1 for -1), errors on errorFd (2 for -1), neither owned; makes the
  // two report pipes. The report record then points errors and information at the pipes
  // and the trace at debugFd (0: no trace). False when a pipe could not be made.
  bool Init(int outputFd, int errorFd, intptr_t debugFd);
  // The record handed to every module of the run.
  const STNStdReport& Report() const { return report; }

  // Error lines from now on go to this file, created or truncated, read-write. False
  // (errors stay where they went) when it cannot be created.
  bool OpenErrorFile(const wchar_t* path);
  // Puts a descriptor under a stream; with owned the stream closes it when replaced.
  void SetOutputDescriptor(int fd, bool owned);
  void SetErrorDescriptor(int fd, bool owned);
  int GetOutputDescriptor();
  int GetErrorDescriptor();

  // Starts the pump: it drains both pipes every 50 ms until stopped.
  bool StartPump();
  // Stops and joins the pump, then drains until a pass finds nothing, so every line
  // written before the call is in its stream afterwards. Safe without a running pump.
  void StopPump();
  // One pass over both pipes; true when either held data.
  bool FlushMessageQueues();

  // A wide text as UTF-8 on the output stream, CR LF appended when asked, in one write.
  void PrintLine(const wchar_t* text, bool crlf);
  // "MSGTO: kVC: " + text as one console line.
  void PrintStatus(const wchar_t* text);

  // An error line has been drained (the run has failed).
  bool HasErrors() const { return errorSeen.load(); }
  // An information line of a module began with "Warning".
  bool HasWarnings() const { return warningSeen.load(); }

private:
  static void PumpEntry(XEvent* stopEvent, void* self);
  bool WriteBytes(XFile& stream, const void* data, uint64_t length);

  STNStdReport report = STNStdReport::Silent();
  XFile outputStream;
  XFile errorStream;
  XMutex streamLock;
  XMutex drainLock;
  XPipe errorPipe;
  XPipe infoPipe;
  XThread pump;
  std::atomic<bool> errorSeen{false};
  std::atomic<bool> warningSeen{false};
};
