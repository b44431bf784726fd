#pragma once
// One run of an outside encoder program (lame, opusenc) fed through a pipe on its
// standard input. With memory output its standard output comes back through a reader
// thread that collects every byte under a lock until the program closes it; otherwise
// standard output and standard error go to the null device. Ending a run always
// leaves no program behind: one that overruns its wait gets SIGTERM, a short grace,
// then SIGKILL, and is reaped, so it can never write into the output after the engine
// has tagged it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ModuleRecords.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XProcess.h"
#include "foundation/os/XThread.h"

struct STEncoderOutputCollector;

class clEncoderProgram {
 public:
  // How a run ended.
  enum class Outcome { Exited, Failed, Overran };

  clEncoderProgram();
  // Ends a program still running (SIGTERM, grace, SIGKILL) and joins the reader.
  ~clEncoderProgram();
  clEncoderProgram(const clEncoderProgram&) = delete;
  clEncoderProgram& operator=(const clEncoderProgram&) = delete;

  // Starts args[0] with args as its argument vector. False when it cannot start.
  bool Start(const XStrList& args, bool memoryOutput);
  bool IsRunning() const { return Process.ProcessId != 0; }
  int32_t ProcessId() const { return Process.ProcessId; }

  // Writes all bytes into the program's standard input; false when the pipe fails
  // (the program ended or closed its input).
  bool Write(const void* data, uint64_t length);

  // Closes the program's input and waits up to waitMs for it to exit. An overrun
  // program is stopped and reaped; the reader thread is joined in every case.
  Outcome Finish(int waitMs, int* exitCode);

  // Moves the bytes collected since the last call to the end of out (cleared first).
  void TakeOutput(std::vector<uint8_t>& out);

  // The error lines of a finish that failed other than by its exit code; each module
  // keeps its own words.
  struct FinishTexts {
    const wchar_t* writeFailed;  // the program exited, but a write into it had failed
    const wchar_t* overran;      // the program did not end within its wait
  };
  // Finish, with a failure reported as one error line under functionName (the exit
  // code, or the text of what went wrong). True when the program exited with 0 and no
  // write into it had failed.
  // A failed exit of a program writing outputPath says so when the disk holding it is full.
  bool FinishReported(int waitMs, bool writeFailed, const FinishTexts& texts, const STNStdReport& report,
                      const wchar_t* functionName, const XStr& outputPath = XStr());
  // " : No space left on device" when the file system of the folder of outputPath has no
  // room left (the usual cause a program that fails leaves unsaid), empty otherwise.
  static XStr DiskFullNote(const XStr& outputPath);
  // Points the block at the bytes collected since the last call, which out holds
  // until the next one.
  void HandOut(STAudioBlock& block, std::vector<uint8_t>& out);

  // The grace between SIGTERM and SIGKILL.
  static constexpr int kTermGraceMs = 2000;

 private:
  void Stop();
  void JoinReader();

  // Waits until the program has taken some of what the pipe holds.
  bool WaitForRoom();

  XProcess Process;
  XThread Reader;
  // The pipe's capacity in bytes and the current pause between looks at it.
  int PipeBytes = 0;
  int PauseMicros = 0;
  std::shared_ptr<STEncoderOutputCollector> Collector;
};
