#include "rq/childProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "rq/aborter.h"
#include "rq/commandLine.h"
#include "rq/descriptors.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/fdSets.h"
#include "rq/wait.h"

extern char** environ;

namespace RQ {

namespace {

// How long close() gives a child to end by itself before it is killed.
constexpr double kCloseGraceSeconds = 2.0;
constexpr double kPollInterval = 0.01;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Frees the spawn set-up however start() leaves.
struct spawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  spawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

processSpec::processSpec(const std::string& commandLine) {
  arguments = splitCommandLine(commandLine);
  if (arguments.empty()) throw invalid_input("invalid input");
  executable = arguments.front();
}

childProcess::childProcess(const std::string& executableName, bool startNow)
    : executable(executableName), arguments{executableName} {
  if (startNow) start();
}

childProcess::childProcess(const processSpec& spec, bool startNow)
    : executable(spec.executable),
      arguments(spec.arguments),
      stdinMode(spec.stdinMode),
      stdoutMode(spec.stdoutMode),
      stderrMode(spec.stderrMode) {
  setTimeout(spec.timeout);
  if (startNow) start();
}

childProcess::~childProcess() { close(false); }

void childProcess::closePipes() {
  stdinWriter.close();
  stdoutReader.close();
  stderrReader.close();
}

void childProcess::start() {
  close(false);
  stdoutReader.setTimeout(timeout);
  stderrReader.setTimeout(timeout);
  stdinWriter.setTimeout(timeout);
  ignoreSigPipe();

  spawnSetup setup;
  // The child's ends of the pipes, closed in the parent whatever happens.
  int childEnds[3] = {-1, -1, -1};
  const auto closeChildEnds = [&childEnds] {
    for (int& fd : childEnds) closeFd(fd);
  };
  const int modes[3] = {stdinMode, stdoutMode, stderrMode};
  bool pipesMade = true;
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == childStreamNull) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[target] == childStreamPipe) {
      int ends[2] = {-1, -1};
      // Both ends close-on-exec: the child gets its end through the duplication onto
      // 0, 1 or 2, which clears the mark on the copy.
      if (pipe2(ends, O_CLOEXEC) != 0) {
        pipesMade = false;
        continue;
      }
      if (target == 0) {
        stdinWriter.attach(ends[1]);
        childEnds[0] = ends[0];
      } else {
        (target == 1 ? stdoutReader : stderrReader).attach(ends[0]);
        childEnds[target] = ends[1];
      }
      posix_spawn_file_actions_adddup2(&setup.actions, childEnds[target], target);
    }
  }
  if (!pipesMade) {
    closeChildEnds();
    closePipes();
    throw std::runtime_error("could not start worker process");
  }
  // Nothing of the parent but the three standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The parent ignores SIGPIPE and that would be inherited through exec: the child
  // starts with the default action and an empty signal mask instead.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigmask(&setup.attributes, &noMask);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int result = posix_spawnp(&child, executable.c_str(), &setup.actions, &setup.attributes,
                                  argv.data(), environ);
  closeChildEnds();
  if (result != 0) {
    closePipes();
    if (result == ENOENT) throw file_not_found("file not found");
    throw std::runtime_error("could not start worker process");
  }
  pid = child;
}

void childProcess::close(bool detach) {
  closePipes();
  if (pid != 0 && !detach) {
    try {
      // A plain sleep: close must not raise, and a cancelled thread only shortens
      // the grace time.
      elapsedTimer timer;
      timer.start();
      while (!pollExit()) {
        if (timer.elapsed() >= kCloseGraceSeconds || isAbortRequested()) {
          kill();
          break;
        }
        sleepSeconds(kPollInterval);
      }
    } catch (...) {
      // pollExit's bug check: the child cannot be queried, so it cannot be waited for.
    }
  }
  pid = 0;
}

bool childProcess::isRunning() const { return pid != 0; }

bool childProcess::pollExit() {
  if (pid == 0) return true;
  int status = 0;
  const pid_t result = waitpid(pid, &status, WNOHANG);
  if (result == pid) {
    pid = 0;
    return true;
  }
  if (result == 0) return false;
  if (errno == ECHILD) {
    pid = 0;
    return true;
  }
  if (errno == EINTR) return false;
  throw bug_check("bug check");
}

void childProcess::reap() {
  for (;;) {
    int status = 0;
    const pid_t result = waitpid(pid, &status, 0);
    if (result == pid) break;
    if (result < 0 && errno != EINTR) break;  // ECHILD: already reaped elsewhere
  }
  pid = 0;
}

void childProcess::waitUntilEnded() {
  // A pidfd turns "the child has ended" into a readable descriptor, so the wait can
  // watch the thread's aborter in the same poll.
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) {
    while (!pollExit()) sleep(kPollInterval);
    return;
  }
  try {
    for (;;) {
      fdSets sets;
      sets.addRead(pidFd);
      if (sets.wait(-1) && sets.isReadable(pidFd)) break;
    }
  } catch (...) {
    ::close(pidFd);
    throw;
  }
  ::close(pidFd);
  reap();
}

bool childProcess::waitExit(double seconds) {
  if (pid == 0) return true;
  if (seconds < 0) {
    waitUntilEnded();
    return true;
  }
  elapsedTimer timer;
  timer.start();
  for (;;) {
    if (pollExit()) return true;
    const double left = seconds - timer.elapsed();
    if (left <= 0) return false;
    sleep(left < kPollInterval ? left : kPollInterval);
  }
}

void childProcess::waitForExit() {
  if (pid != 0) waitUntilEnded();
}

void childProcess::kill() {
  if (pid == 0) return;
  ::kill(pid, SIGKILL);
  reap();
}

void childProcess::setTimeout(double seconds) {
  timeout = seconds <= 0 ? -1 : seconds;
  stdoutReader.setTimeout(timeout);
  stderrReader.setTimeout(timeout);
  stdinWriter.setTimeout(timeout);
}

}  // namespace RQ
