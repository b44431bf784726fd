#include "rq/childProcess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "rq/aborter.h"
#include "rq/descriptors.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/fileSystem.h"
#include "rq/streamText.h"
#include "rq/wait.h"

namespace {

// Gone means reaped by us (no zombie) and not running any more (no stray process).
bool processIsGone(pid_t pid) {
  errno = 0;
  const bool reaped = waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
  errno = 0;
  const bool absent = ::kill(pid, 0) < 0 && errno == ESRCH;
  return reaped && absent;
}

int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

std::string readAllOf(RQ::streamIn& in) {
  std::string text;
  char buffer[256];
  for (;;) {
    const uint64_t got = in.read(buffer, sizeof buffer);
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

RQ::processSpec shell(const std::string& script) {
  RQ::processSpec spec;
  spec.executable = "sh";
  spec.arguments = {"sh", "-c", script};
  return spec;
}

TEST(RQChildProcess, AnAbortedWaitEndsAndClosingEndsTheChild) {
  RQ::childProcess child(RQ::processSpec("sleep 5"), true);
  ASSERT_TRUE(child.isRunning());
  const pid_t pid = child.pid;

  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  std::thread canceller([&stop] {
    RQ::sleepSeconds(0.2);
    stop.setOnce();
  });
  RQ::elapsedTimer timer;
  timer.start();
  EXPECT_THROW(child.waitExit(-1), RQ::user_abort);
  const double waited = timer.elapsed();
  canceller.join();
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 3.0);  // far below the child's 5 s
  EXPECT_TRUE(child.isRunning());

  timer.start();
  child.close();  // the thread is being cancelled: no grace time, killed at once
  EXPECT_LT(timer.elapsed(), 1.5);
  EXPECT_FALSE(child.isRunning());
  EXPECT_TRUE(processIsGone(pid));
}

TEST(RQChildProcess, TimedWaitAndTheGraceTimeOfClose) {
  RQ::childProcess child(RQ::processSpec("sleep 5"), true);
  const pid_t pid = child.pid;
  RQ::elapsedTimer timer;
  timer.start();
  EXPECT_FALSE(child.waitExit(0.5));
  EXPECT_GE(timer.elapsed(), 0.45);
  EXPECT_LT(timer.elapsed(), 3.0);
  EXPECT_TRUE(child.isRunning());
  timer.start();
  child.close();
  EXPECT_GE(timer.elapsed(), 1.9);  // waited its 2 seconds, then killed
  EXPECT_LT(timer.elapsed(), 4.5);
  EXPECT_TRUE(processIsGone(pid));
}

TEST(RQChildProcess, ClosingAChildThatEndsInTimeWaitsForIt) {
  RQ::childProcess child(RQ::processSpec("sleep 0.3"), true);
  const pid_t pid = child.pid;
  RQ::elapsedTimer timer;
  timer.start();
  child.close();
  EXPECT_GE(timer.elapsed(), 0.25);
  EXPECT_LT(timer.elapsed(), 1.9);
  EXPECT_TRUE(processIsGone(pid));
}

TEST(RQChildProcess, KillDetachAndDestruction) {
  pid_t pid = 0;
  {
    RQ::childProcess child(RQ::processSpec("sleep 5"), true);
    pid = child.pid;
    child.kill();
    EXPECT_FALSE(child.isRunning());
    EXPECT_TRUE(processIsGone(pid));
  }
  {
    RQ::childProcess child(RQ::processSpec("sleep 5"), true);
    pid = child.pid;
  }  // destroyed while running: ended like close()
  EXPECT_TRUE(processIsGone(pid));
  {
    RQ::childProcess child(RQ::processSpec("sleep 0.2"), true);
    pid = child.pid;
    child.close(true);  // detached: forgotten, left to run
    EXPECT_FALSE(child.isRunning());
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

TEST(RQChildProcess, MissingExecutableLeavesNoDescriptorsOpen) {
  const int before = openDescriptorCount();
  for (const char* name : {"no-such-program-here", "/no/such/dir/program"}) {
    RQ::childProcess child(name);
    try {
      child.start();
      ADD_FAILURE() << name << " started";
    } catch (const RQ::file_not_found& e) {
      EXPECT_STREQ(e.what(), "file not found");
    }
    EXPECT_FALSE(child.isRunning());
    EXPECT_FALSE(child.stdinWriter.isOpen());
    EXPECT_FALSE(child.stdoutReader.isOpen());
  }
  EXPECT_EQ(openDescriptorCount(), before);
  // Found but not runnable: a folder.
  RQ::childProcess folder("/tmp");
  try {
    folder.start();
    ADD_FAILURE() << "started a folder";
  } catch (const RQ::file_not_found&) {
    ADD_FAILURE() << "a folder is not missing";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "could not start worker process");
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(RQChildProcess, PipesCarryTheStandardStreams) {
  RQ::childProcess cat("cat");
  cat.setTimeout(10);
  cat.start();
  const std::string text = "Grüße\nline two\n";
  cat.stdinWriter.write(text.data(), text.size());
  cat.stdinWriter.close();
  EXPECT_EQ(readAllOf(cat.stdoutReader), text);
  EXPECT_TRUE(cat.waitExit(-1));
  EXPECT_FALSE(cat.isRunning());

  RQ::processSpec spec = shell("echo out; echo err >&2");
  spec.stdinMode = RQ::childStreamNull;
  spec.stderrMode = RQ::childStreamPipe;
  RQ::childProcess both(spec, true);
  EXPECT_EQ(readAllOf(both.stdoutReader), "out\n");
  EXPECT_EQ(readAllOf(both.stderrReader), "err\n");
  both.waitForExit();
  EXPECT_FALSE(both.isRunning());
}

TEST(RQChildProcess, NullDeviceAndArgumentsAsGiven) {
  // Standard input from the null device: cat ends at once with nothing.
  RQ::processSpec spec("cat");
  spec.stdinMode = RQ::childStreamNull;
  RQ::childProcess cat(spec, true);
  EXPECT_EQ(readAllOf(cat.stdoutReader), "");
  EXPECT_TRUE(cat.waitExit(10));

  // Arguments reach the program one by one, blanks, quotes and all.
  RQ::childProcess printer(RQ::processSpec("printf \"[%s]\" \"a b\" \\\"q\\\" Grüße \"\\\\x\""), true);
  EXPECT_EQ(readAllOf(printer.stdoutReader), "[a b][\"q\"][Grüße][\\x]");
  printer.waitForExit();
}

TEST(RQChildProcess, TheChildGetsOnlyTheStandardDescriptorsAndDefaultSigPipe) {
  const int leaked = RQ::openRaw("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  RQ::childProcess child(shell("if [ -e /proc/self/fd/" + std::to_string(leaked) +
                               " ]; then echo open; else echo closed; fi; grep SigIgn /proc/self/status"),
                         true);
  const std::string output = readAllOf(child.stdoutReader);
  child.waitForExit();
  ::close(leaked);
  EXPECT_EQ(output.substr(0, 7), "closed\n");
  // SIGPIPE (13) is bit 12 of the ignored-signals mask: it must not be ignored.
  const size_t tab = output.find('\t');
  ASSERT_NE(tab, std::string::npos);
  const unsigned long long ignored = std::stoull(output.substr(tab + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << 12), 0u) << output;
}

TEST(RQChildProcess, StreamTimeOuts) {
  RQ::childProcess child(RQ::processSpec("sleep 5"));
  child.setTimeout(0);
  EXPECT_EQ(child.timeout, -1);
  child.setTimeout(0.3);
  child.start();
  char c;
  RQ::elapsedTimer timer;
  timer.start();
  EXPECT_THROW(child.stdoutReader.read(&c, 1), RQ::network_error_timeout);
  EXPECT_LT(timer.elapsed(), 3.0);
  child.kill();
}

TEST(RQChildProcess, CommandLineSpecs) {
  EXPECT_THROW(RQ::processSpec(""), RQ::invalid_input);
  EXPECT_THROW(RQ::processSpec("   "), RQ::invalid_input);
  const RQ::processSpec spec("\"/opt/my tools/lame\" -b 320 \"out file.mp3\"");
  EXPECT_EQ(spec.executable, "/opt/my tools/lame");
  EXPECT_EQ(spec.arguments, (std::vector<std::string>{"/opt/my tools/lame", "-b", "320", "out file.mp3"}));
  EXPECT_EQ(spec.stdinMode, RQ::childStreamPipe);
  EXPECT_EQ(spec.stdoutMode, RQ::childStreamPipe);
  EXPECT_EQ(spec.stderrMode, RQ::childStreamNull);

  RQ::childProcess idle("true");
  EXPECT_EQ(idle.arguments, std::vector<std::string>{"true"});
  EXPECT_TRUE(idle.pollExit());
  EXPECT_TRUE(idle.waitExit(-1));
  idle.start();
  RQ::elapsedTimer timer;
  timer.start();
  while (!idle.pollExit() && timer.elapsed() < 10) RQ::sleep(0.01);
  EXPECT_FALSE(idle.isRunning());
}

TEST(RQDescriptors, ReadsAndWritesWithATimeOut) {
  RQ::ignoreSigPipe();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  RQ::writeWithTimeout(ends[1], "abc", 3, 1.0);
  char buffer[16] = {};
  // A quiet pipe: the time-out ends the read.
  RQ::elapsedTimer timer;
  timer.start();
  EXPECT_THROW(RQ::readWithTimeout(ends[0], buffer, 10, 0.2), RQ::network_error_timeout);
  EXPECT_LT(timer.elapsed(), 3.0);
  RQ::writeWithTimeout(ends[1], "def", 3, 1.0);
  ::close(ends[1]);
  // The rest, then the end of the data.
  EXPECT_EQ(RQ::readWithTimeout(ends[0], buffer, 10, 1.0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "def");
  EXPECT_EQ(RQ::readWithTimeout(ends[0], buffer, 10, 1.0), 0u);
  ::close(ends[0]);

  ASSERT_EQ(pipe(ends), 0);
  ::close(ends[0]);
  EXPECT_THROW(RQ::writeWithTimeout(ends[1], "x", 1, 1.0), RQ::network_error);
  ::close(ends[1]);

  ASSERT_EQ(pipe(ends), 0);
  {
    RQ::aborter stop;
    stop.setOnce();
    RQ::aborterScope scope(&stop);
    EXPECT_THROW(RQ::readWithTimeout(ends[0], buffer, 1, -1), RQ::user_abort);
  }
  RQ::setInheritable(ends[0], false);
  EXPECT_EQ(fcntl(ends[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  RQ::setInheritable(ends[0], true);
  EXPECT_EQ(fcntl(ends[0], F_GETFD) & FD_CLOEXEC, 0);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(RQDescriptors, PrintsToStandardError) {
  testing::internal::CaptureStderr();
  RQ::printToStderr("no line end, ");
  RQ::printLineToStderr("100% Grüße");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no line end, 100% Grüße\n");
}

}  // namespace
