/*
 * Starts a child with posix_spawn, connects its standard streams and reaps it exactly once. The
 * text overloads split their command line and join the argument-list path, where SpawnWithPipes
 * makes the pipes and Spawn builds argv, environment and file actions. ProcessId is the shared
 * state: Spawn sets it, and WaitForExit, HasExited, Terminate and ClosePipes clear it once the
 * child is reaped or handed to a background thread. Since an object tracks one child, a new start
 * first ends the previous one through Terminate.
 */
#include "foundation/os/XProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/os/XSys.h"
#include "foundation/os/XThread.h"

extern char** environ;

namespace {

// With WNOHANG a result of 0 means the child is still running; a negative one is a real failure,
// since interrupted calls are repeated.
pid_t WaitPidRetry(pid_t pid, int* status, int options) {
  pid_t result;
  do {
    result = waitpid(pid, status, options);
  } while (result < 0 && errno == EINTR);
  return result;
}

void CloseIfOpen(int64_t& fd) {
  if (fd != -1)
    close(static_cast<int>(fd));
  // Resetting to -1 makes a second close harmless; the old number may by then belong to another
  // file.
  fd = -1;
}

void CloseIfOpen(int& fd) {
  if (fd != -1)
    close(fd);
  fd = -1;
}

// A pipe end that landed on 0, 1 or 2 (because the parent's own stream is closed)
// would be taken for the parent's stream by the spawn rules: move it above them.
bool MoveAboveStandard(int& fd) {
  if (fd > 2)
    return true;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0)
    return false;
  close(fd);
  fd = copy;
  return true;
}

}  // namespace

XProcess::XProcess() = default;

XProcess::~XProcess() { Terminate(2000); }

int XProcess::ExitCodeOfStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

void XProcess::SetEnvironment(const char* name, const char* value) {
  if (name == nullptr || *name == 0 || std::strchr(name, '=') != nullptr)
    return;  // not a variable name the child could read back
  // A null value sets the variable to empty; it does not remove it from the child's environment.
  Environment[name] = value != nullptr ? value : "";
}

bool XProcess::Spawn(const XStrList& args, int stdinFd, int stdoutFd, int stderrFd) {
  Terminate(2000);
  if (args.Count() == 0) {
    errno = EINVAL;
    return false;
  }
  const int given[3] = {stdinFd, stdoutFd, stderrFd};
  for (int fd : given) {
    if (fd < -1) {
      errno = EBADF;
      return false;
    }
  }

  // argv points into these strings, so the list is filled completely before any pointer is taken,
  // and it must live until posix_spawn returns.
  std::vector<std::string> argStore;
  argStore.reserve(static_cast<size_t>(args.Count()));
  for (int64_t i = 0; i < args.Count(); ++i)
    argStore.push_back(XNativePath::Encode(args.GetText(i)));
  std::vector<char*> argv;
  for (std::string& arg : argStore)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** childEnvironment = environ;
  // Inherited entries that Environment also names are left out and the replacements appended, so
  // an overridden name does not reach the child twice. With LANG=C set here, the parent's LANG
  // entry is skipped and LANG=C added at the end.
  if (!Environment.empty()) {
    envStore.reserve(256);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const char* equals = std::strchr(*entry, '=');
      const std::string name = equals != nullptr ? std::string(*entry, static_cast<size_t>(equals - *entry)) : std::string(*entry);
      if (Environment.find(name) == Environment.end())
        envStore.emplace_back(*entry);
    }
    for (const auto& [name, value] : Environment)
      envStore.push_back(name + "=" + value);
    for (std::string& entry : envStore)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    childEnvironment = envp.data();
  }

  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    errno = error;
    return false;
  }
  int moved[3] = {-1, -1, -1};
  for (int target = 0; target < 3 && error == 0; ++target) {
    const int fd = given[target];
    if (fd == target) {
      // dup2 onto itself clears close-on-exec: the child shares our own stream.
      error = posix_spawn_file_actions_adddup2(&actions, target, target);
    } else if (fd == -1) {
      error = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      int source = fd;
      // The actions run in the order 0, 1, 2. With stdoutFd 2 and stderrFd 1, plain dup2 calls
      // would first put stderr on 1 and then copy that same stream back to 2; copies made
      // beforehand let the two swap.
      if (fd <= 2) {
        // Another standard descriptor may be overwritten by an earlier action: take
        // a copy above them first.
        moved[target] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        source = moved[target];
        if (source < 0)
          error = errno;
      }
      if (error == 0)
        error = posix_spawn_file_actions_adddup2(&actions, source, target);
    }
  }
  // Everything else stays with us: pipe ends of other jobs, lock files, sockets.
  if (error == 0)
    error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  if (error == 0) {
    XSpawnGate::Spawning spawning;
    error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), childEnvironment);
  }
  // The copies in moved serve only the child's dup2 actions, so they are closed here whether or
  // not the start succeeded.
  posix_spawn_file_actions_destroy(&actions);
  for (int& fd : moved)
    CloseIfOpen(fd);
  // The posix_spawn functions return their error number instead of setting errno. It is stored
  // only now, after the clean-up calls that could change errno.
  if (error != 0) {
    errno = error;
    return false;
  }
  ProcessId = pid;
  return true;
}

bool XProcess::Spawn(const wchar_t* commandLine, int stdinFd, int stdoutFd, int stderrFd) {
  XStrList args;
  ArgsFromText(args, commandLine);
  return Spawn(args, stdinFd, stdoutFd, stderrFd);
}

bool XProcess::SpawnWithPipes(const XStrList& args, int flags) {
  Terminate(2000);
  if (args.Count() == 0) {
    errno = EINVAL;
    return false;
  }
  // [stream][0 read, 1 write]
  int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  // Keeps errno across the closes, so the caller sees why the pipe or the start failed.
  auto closeAll = [&ends] {
    const int saved = errno;
    for (auto& pair : ends)
      for (int& fd : pair)
        CloseIfOpen(fd);
    errno = saved;
  };
  const int wanted[3] = {kPipeStdin, kPipeStdout, kPipeStderr};
  for (int stream = 0; stream < 3; ++stream) {
    if (!(flags & wanted[stream]))
      continue;
    if (pipe2(ends[stream], O_CLOEXEC) != 0 || !MoveAboveStandard(ends[stream][0]) ||
        !MoveAboveStandard(ends[stream][1])) {
      closeAll();
      return false;
    }
  }
  // A stream without a flag still has -1 in its pair, which Spawn turns into /dev/null.
  if (!Spawn(args, ends[0][0], ends[1][1], ends[2][1])) {
    closeAll();
    return false;
  }
  // The members are filled only after Spawn, because Spawn calls Terminate, which closes whatever
  // they hold.
  StdinWriter = ends[0][1];
  StdoutReader = ends[1][0];
  StderrReader = ends[2][0];
  // The members now own these three ends, so closeAll closes just the child's. If the parent kept
  // the write ends of stdout and stderr, its readers would never see end of file.
  ends[0][1] = ends[1][0] = ends[2][0] = -1;
  closeAll();
  return true;
}

bool XProcess::SpawnWithPipes(const wchar_t* commandLine, int flags) {
  XStrList args;
  ArgsFromText(args, commandLine);
  return SpawnWithPipes(args, flags);
}

bool XProcess::WaitForExit(int timeoutMs, int* exitCode) {
  // A child that reads its input to the end would otherwise never finish. This happens even when
  // the wait then times out, so nothing more can be written to the child after this call.
  CloseIfOpen(StdinWriter);
  int code = -1;
  if (ProcessId != 0) {
    int status = 0;
    pid_t result;
    if (timeoutMs < 0) {
      result = WaitPidRetry(ProcessId, &status, 0);
    } else {
      using Clock = std::chrono::steady_clock;
      const Clock::time_point start = Clock::now();
      for (;;) {
        result = WaitPidRetry(ProcessId, &status, WNOHANG);
        if (result != 0)
          break;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (spent >= timeoutMs)
          return false;
        // Sleeps at most 50 ms between checks and never past the limit: with 120 ms the pauses are
        // about 50, 50 and 20. A time-out of 0 checks once and returns without sleeping.
        XSys::SleepMs(static_cast<uint32_t>(std::min<int64_t>(50, timeoutMs - spent)));
      }
    }
    // Reaped by someone else (ECHILD) counts as ended without a known status.
    EndSignal = 0;
    if (result == ProcessId) {
      code = ExitCodeOfStatus(status);
      if (WIFSIGNALED(status))
        EndSignal = WTERMSIG(status);
    }
    ProcessId = 0;
  }
  if (exitCode)
    *exitCode = code;
  return true;
}

void XProcess::Terminate(int timeoutMs, int* exitCode) {
  int code = -1;
  if (!WaitForExit(timeoutMs, &code)) {
    // Until it is reaped, the child's process number cannot be reused, so the signal cannot hit
    // another process. The wait after it has no limit, and EndSignal keeps its earlier value on
    // this path.
    kill(ProcessId, SIGKILL);
    int status = 0;
    WaitPidRetry(ProcessId, &status, 0);
    ProcessId = 0;
    code = -1;
  }
  CloseStreams();
  if (exitCode)
    *exitCode = code;
}

// Unlike WaitForExit, this leaves the stdin writer open, so it can be called repeatedly while the
// child is still being fed.
bool XProcess::HasExited(int* exitCode) {
  int code = -1;
  if (ProcessId != 0) {
    int status = 0;
    const pid_t result = WaitPidRetry(ProcessId, &status, WNOHANG);
    if (result == 0)
      return false;
    EndSignal = 0;
    if (result == ProcessId) {
      code = ExitCodeOfStatus(status);
      if (WIFSIGNALED(status))
        EndSignal = WTERMSIG(status);
    }
    ProcessId = 0;
  }
  if (exitCode)
    *exitCode = code;
  return true;
}

void XProcess::CloseStreams() {
  CloseIfOpen(StdinWriter);
  CloseIfOpen(StdoutReader);
  CloseIfOpen(StderrReader);
}

void XProcess::ClosePipes() {
  CloseStreams();
  if (ProcessId != 0) {
    const pid_t pid = ProcessId;
    int status = 0;
    // A child that has already ended is reaped right here; only a running one costs a thread. The
    // thread gets a copy of the number because this object may be gone before the child ends.
    if (WaitPidRetry(pid, &status, WNOHANG) == 0) {
      XThread::RunDetached([pid] {
        int ignored = 0;
        WaitPidRetry(pid, &ignored, 0);
      });
    }
  }
  ProcessId = 0;
}

bool XProcess::RunCommand(const wchar_t* program, const wchar_t* arguments, bool wait) {
  XStrList args;
  args.SetCommandLine(program, arguments);
  if (!SpawnWithPipes(args, 0))
    return false;
  if (!wait) {
    ClosePipes();
    return true;
  }
  int code = -1;
  // With no time limit WaitForExit cannot time out, so the child is never killed here. A death by
  // signal gives -1 and thus false.
  Terminate(-1, &code);
  return code == 0;
}

void XProcess::ArgsFromText(XStrList& list, const wchar_t* text) {
  list.RemoveAll();
  list.SplitCommandLine(text);
}

XStr XProcess::ArgsJoin(const XStrList& list) { return list.JoinQuoted(); }

int32_t XProcess::CurrentPid() { return static_cast<int32_t>(getpid()); }
