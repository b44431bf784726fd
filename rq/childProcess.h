#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "rq/streamInUnix.h"
#include "rq/streamOutUnix.h"

namespace RQ {

// How a child's standard input, output or error is connected.
enum : int {
  childStreamNull = 0,     // the null device
  childStreamInherit = 1,  // the parent's own
  childStreamPipe = 2,     // a pipe to the childProcess object
};

// A child process described but not started.
struct processSpec {
  std::string executable;  // a path, or a bare name looked up in PATH
  std::vector<std::string> arguments;  // the first is the name the child sees
  int stdinMode = childStreamPipe;
  int stdoutMode = childStreamPipe;
  int stderrMode = childStreamNull;
  double timeout = -1;  // seconds, for the three streams; -1: none

  processSpec() = default;
  // From a command line (see RQ::splitCommandLine): the first piece is the executable,
  // all pieces the arguments. A line without pieces raises RQ::invalid_input.
  explicit processSpec(const std::string& commandLine);
};

// A program started with its standard streams connected to pipes, the null device or
// the parent's. The child gets only descriptors 0 to 2: everything else of the
// parent is closed in it. Every wait watches the calling thread's aborter.
class childProcess {
 public:
  streamInUnix stdoutReader;
  streamInUnix stderrReader;
  streamOutUnix stdinWriter;
  pid_t pid = 0;  // 0: no child
  std::string executable;
  std::vector<std::string> arguments;
  int stdinMode = childStreamPipe;
  int stdoutMode = childStreamPipe;
  int stderrMode = childStreamNull;
  double timeout = -1;

  // The executable is also the first argument.
  explicit childProcess(const std::string& executable, bool startNow = false);
  explicit childProcess(const processSpec& spec, bool startNow = false);
  // Ends a child that still runs as close() does, so that none is left behind.
  ~childProcess();
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;

  // Closes a previous child, then starts the program. A missing executable raises
  // RQ::file_not_found, any other failure std::runtime_error "could not start worker
  // process"; no descriptor of a failed start stays open.
  void start();
  // Closes the pipes (input first). Unless detach is set, gives a running child up to
  // 2 seconds to end (less when the thread is being cancelled) and then kills it.
  // Forgets the child in every case; never raises.
  void close(bool detach = false);
  // Whether a child is recorded (no system call).
  bool isRunning() const;
  // True when no child is recorded or it has ended (it is then reaped and forgotten).
  bool pollExit();
  // A negative time waits until the child ends; otherwise polls every 10 ms and
  // answers false when the time has passed first. RQ::user_abort when the thread's
  // aborter fires; the child is then still recorded.
  bool waitExit(double seconds);
  void waitForExit();
  // SIGKILL, then reaps and forgets the child.
  void kill();
  // Zero or less means none; applies to the child's three streams as well.
  void setTimeout(double seconds);

 private:
  void reap();
  void waitUntilEnded();
  void closePipes();
};

}  // namespace RQ
