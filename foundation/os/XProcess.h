#pragma once

#include <cstdint>
#include <map>
#include <string>

class XStr;
class XStrList;

// One child program started with posix_spawn from an argument vector (never through
// a shell), with its standard streams on pipes, on descriptors of the caller, or on
// /dev/null. The child gets no other descriptor of ours: everything above 2 is
// closed in it, so a child can never hold a pipe end or lock file of another job.
class XProcess {
 public:
  // SpawnWithPipes flags.
  static constexpr int kPipeStdin = 1;
  static constexpr int kPipeStdout = 2;
  static constexpr int kPipeStderr = 4;

  // The parent's ends of the pipes SpawnWithPipes made; -1 = none.
  int64_t StdinWriter = -1;
  int64_t StdoutReader = -1;
  int64_t StderrReader = -1;
  // Variables set or replaced in the child; empty = the parent's environment as is.
  std::map<std::string, std::string> Environment;
  // The child not yet reaped; 0 = none.
  int32_t ProcessId = 0;
  // The signal that ended the child last reaped by WaitForExit or HasExited; 0 when it
  // exited by itself or its end is not known.
  int32_t EndSignal = 0;

  XProcess();
  XProcess(const XProcess&) = delete;
  XProcess& operator=(const XProcess&) = delete;
  // Terminate with two seconds' grace.
  ~XProcess();

  // Starts args[0] (a full path; no search path lookup) with args as its argv. Each
  // descriptor: its own number (0, 1, 2) inherits ours, -1 is /dev/null, anything
  // else becomes that stream. A previous child gets two seconds to end, then is
  // killed. False (errno set) for an empty list or when the child could not start.
  bool Spawn(const XStrList& args, int stdinFd, int stdoutFd, int stderrFd);
  bool Spawn(const wchar_t* commandLine, int stdinFd, int stdoutFd, int stderrFd);
  // Spawn with new pipes for the streams named in flags; the others go to /dev/null.
  // False when a pipe cannot be made or the child cannot start; nothing stays open.
  bool SpawnWithPipes(const XStrList& args, int flags);
  bool SpawnWithPipes(const wchar_t* commandLine, int flags);

  // Closes the stdin writer, then waits (-1: no limit). True with the exit code when
  // the child ended: its exit status, or -1 when a signal ended it (and when there was
  // no child). False on time-out; the child is left alone.
  bool WaitForExit(int timeoutMs, int* exitCode);
  // WaitForExit; after a time-out SIGKILL and exit code -1. Then closes the pipes.
  void Terminate(int timeoutMs, int* exitCode = nullptr);
  // True when there is no child or it has ended (reaping it); exitCode as WaitForExit.
  bool HasExited(int* exitCode = nullptr);
  // Closes the pipes and forgets the child without waiting; a child still running is
  // reaped in the background when it ends, so it never lingers as a zombie.
  void ClosePipes();
  // program with the tokens of arguments; no pipes. With wait: true only when the
  // program ran and exited with status 0. Without: true when it started.
  bool RunCommand(const wchar_t* program, const wchar_t* arguments, bool wait);

  // Sets (or replaces) one variable of the child's environment.
  void SetEnvironment(const char* name, const char* value);

  static void ArgsFromText(XStrList& list, const wchar_t* text);
  static XStr ArgsJoin(const XStrList& list);
  static int32_t CurrentPid();
  // A waitpid status as an exit code: the exit status, -1 for a signal.
  static int ExitCodeOfStatus(int status);

 private:
  void CloseStreams();
};
