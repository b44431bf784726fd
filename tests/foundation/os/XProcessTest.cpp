/*
 * Starts a helper program as a real child and checks what the process wrapper passes to it and
 * what comes back: streams, environment, arguments, and the exit code or the signal that ended it.
 * ChildArgs builds the command line, whose first word picks what the helper does. A test usually
 * spawns, reads the pipes to their end and then waits; the wait reaps the child and sets ProcessId
 * back to 0. Some tests replace this process's own standard descriptors and restore them before
 * asserting, so that a failure can still be printed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fixtures/ChildProgram.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/os/XEvent.h"
#include "foundation/os/XProcess.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

// Runs the helper with its stdout on a pipe and returns what it printed.
std::string Output(XProcess& process, std::initializer_list<const char*> words, int* exitCode) {
  if (!process.SpawnWithPipes(ChildArgs(words), XProcess::kPipeStdout))
    return "<spawn failed>";
  // Read before waiting: a child that fills the pipe blocks in its write, and would never exit if
  // the wait came first.
  const std::string text = ReadToEnd(static_cast<int>(process.StdoutReader));
  process.WaitForExit(-1, exitCode);
  return text;
}

TEST(XProcess, ChildSetsANamedEventOfItsParent) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  // The child finds the FIFO through the temporary folder it inherits by environment.
  setenv("XTempFolderScope_Location", scratch.Path().c_str(), 1);
  XEvent event;
  const XStr name = event.CreateUnique(L"kvevt-cancel-");
  ASSERT_FALSE(name.IsEmpty());
  XStr nameCopy(name);
  XProcess process;
  // The three numbers are the child's stdin, stdout and stderr. -1 stands for /dev/null, and 2
  // lets the helper's messages appear among the test's own.
  ASSERT_TRUE(process.Spawn(ChildArgs({"set-event", nameCopy.GetUTF8()}), -1, -1, 2));
  EXPECT_TRUE(event.Wait(-1));
  int code = 99;
  ASSERT_TRUE(process.WaitForExit(-1, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(process.ProcessId, 0);
  XEvent::DeleteNamed(name.p);
  // Unset again, so later tests in this process do not look in a folder that is gone.
  unsetenv("XTempFolderScope_Location");
}

TEST(XProcess, ExitStatusAndDeathBySignal) {
  struct Case {
    const char* command;
    const char* argument;
    int code;
    int signal;  // the signal that ended it, as EndSignal tells
  };
  // 255 is the highest status an exit can report and must stay distinct from -1, which stands for
  // death by a signal.
  const Case cases[] = {
      {"exit", "0", 0, 0},
      {"exit", "3", 3, 0},
      {"exit", "255", 255, 0},
      {"segv", nullptr, -1, SIGSEGV},  // a crash, not an exit status
  };
  for (const Case& c : cases) {
    // Every case runs twice, once per way of reaping, and both must report the same code and
    // signal.
    for (const bool polled : {false, true}) {
      XProcess process;
      const XStrList args = c.argument ? ChildArgs({c.command, c.argument}) : ChildArgs({c.command});
      ASSERT_TRUE(process.Spawn(args, -1, -1, -1));
      // No child here ends with 99, so a code that was never written shows up.
      int code = 99;
      if (polled) {
        // HasExited reaps it as WaitForExit does.
        while (!process.HasExited(&code)) usleep(1000);
      } else {
        ASSERT_TRUE(process.WaitForExit(-1, &code));
      }
      EXPECT_EQ(code, c.code) << c.command;
      EXPECT_EQ(process.EndSignal, c.signal) << c.command;
    }
  }
}

TEST(XProcess, PipesCarryAllThreeStreams) {
  XProcess process;
  ASSERT_TRUE(process.SpawnWithPipes(ChildArgs({"cat-and-complain"}),
                                     XProcess::kPipeStdin | XProcess::kPipeStdout | XProcess::kPipeStderr));
  for (int64_t fd : {process.StdinWriter, process.StdoutReader, process.StderrReader}) {
    // Numbers 0 to 2 are the places the child's own streams go, and a pipe end there would be in
    // the way.
    ASSERT_GT(fd, 2);
    EXPECT_TRUE(fcntl(static_cast<int>(fd), F_GETFD) & FD_CLOEXEC);  // ours alone
  }
  ASSERT_EQ(write(static_cast<int>(process.StdinWriter), "to and fro\n", 11), 11);
  close(static_cast<int>(process.StdinWriter));  // end of input: the child ends
  // Already closed by hand, so ClosePipes below must not close that number again.
  process.StdinWriter = -1;
  // Reading one stream after the other works because the complaint is short enough for its pipe. A
  // child blocked on a full stderr would never end its stdout.
  EXPECT_EQ(ReadToEnd(static_cast<int>(process.StdoutReader)), "to and fro\n");
  EXPECT_EQ(ReadToEnd(static_cast<int>(process.StderrReader)), "complaint");
  int code = 99;
  ASSERT_TRUE(process.WaitForExit(-1, &code));
  EXPECT_EQ(code, 0);
  process.ClosePipes();
  EXPECT_EQ(process.StdoutReader, -1);
}

TEST(XProcess, UnrequestedStreamsGoToDevNull) {
  // stdin /dev/null (cat ends at once), stdout a descriptor of ours, stderr /dev/null.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  XProcess process;
  ASSERT_TRUE(process.Spawn(ChildArgs({"cat-and-complain"}), -1, ends[1], -1));
  // While this copy of the write end is open, the read below never sees the end of file.
  close(ends[1]);
  EXPECT_EQ(ReadToEnd(ends[0]), "");  // nothing read, and the complaint vanished
  close(ends[0]);
  int code = 99;
  ASSERT_TRUE(process.WaitForExit(-1, &code));
  EXPECT_EQ(code, 0);
}

TEST(XProcess, OwnStandardDescriptorIsInherited) {
  // stdout 1: the child writes to our standard output, here a pipe for the test.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Keeps the real standard output, so it can be put back after the child has run.
  const int savedStdout = dup(1);
  ASSERT_GE(savedStdout, 0);
  ASSERT_EQ(dup2(ends[1], 1), 1);
  // dup2 leaves the flag clear. It is set here to show that Spawn passes the descriptor on even
  // when it is marked close-on-exec.
  fcntl(1, F_SETFD, FD_CLOEXEC);  // inherited all the same
  XProcess process;
  const bool started = process.Spawn(ChildArgs({"say", "1", "through ours"}), -1, 1, -1);
  int code = 99;
  if (started)
    process.WaitForExit(-1, &code);
  // Restoring 1 also drops a copy of the pipe's write end. Together with the close of ends[1]
  // below, it lets the final read reach its end.
  dup2(savedStdout, 1);
  close(savedStdout);
  close(ends[1]);
  // Asserted only now, because an assertion that fails returns at once and would leave standard
  // output on the pipe.
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadToEnd(ends[0]), "through ours");
  close(ends[0]);
}

TEST(XProcess, StandardDescriptorsCanChangePlaces) {
  // Our stderr as the child's stdout and the other way round.
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const int savedOut = dup(1), savedErr = dup(2);
  dup2(out[1], 1);
  dup2(err[1], 2);
  XProcess process;
  // The child's 1 is our 2 and its 2 is our 1. Copying 2 onto 1 and then 1 onto 2 would lose the
  // old 1 and send both streams to the same pipe, so the swap has to save one of them first.
  const bool first = process.Spawn(ChildArgs({"say", "1", "to-one"}), -1, 2, 1);
  int code1 = 99, code2 = 99;
  if (first)
    process.WaitForExit(-1, &code1);
  const bool second = process.Spawn(ChildArgs({"say", "2", "to-two"}), -1, 2, 1);
  if (second)
    process.WaitForExit(-1, &code2);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  close(out[1]);
  close(err[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(code1, 0);
  EXPECT_EQ(code2, 0);
  // "to-one" was written to the child's 1, which is our 2, the pipe `err`; "to-two" took the other
  // way and came out of `out`.
  EXPECT_EQ(ReadToEnd(err[0]), "to-one");
  EXPECT_EQ(ReadToEnd(out[0]), "to-two");
  close(out[0]);
  close(err[0]);
}

TEST(XProcess, PipeEndsStayAboveTheStandardDescriptorsWhenStdinIsClosed) {
  const int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  // Makes 0 the lowest free number, so the next descriptor opened would get it, and a pipe end
  // could land where the child's stdin belongs.
  close(0);
  XProcess process;
  const bool started = process.SpawnWithPipes(ChildArgs({"say", "1", "hello"}), XProcess::kPipeStdout);
  // Noted before stdin is restored and checked afterwards.
  const int64_t reader = process.StdoutReader;
  const std::string text = started ? ReadToEnd(static_cast<int>(reader)) : "";
  int code = 99;
  process.WaitForExit(-1, &code);
  dup2(savedStdin, 0);
  close(savedStdin);
  ASSERT_TRUE(started);
  EXPECT_GT(reader, 2);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(code, 0);
}

TEST(XProcess, ChildInheritsNoOtherDescriptor) {
  int stray[2];
  ASSERT_EQ(pipe(stray), 0);  // inheritable, as a careless caller might leave it
  XProcess process;
  int code = 99;
  // Neither end of the stray pipe may reach the child, although both are inheritable and open
  // during the spawn.
  EXPECT_EQ(Output(process, {"fds"}, &code), "none");
  EXPECT_EQ(code, 0);
  close(stray[0]);
  close(stray[1]);
}

TEST(XProcess, WaitTimesOutAndTerminateKills) {
  XProcess process;
  ASSERT_TRUE(process.Spawn(ChildArgs({"sleep", "60000"}), -1, -1, -1));
  const int32_t pid = process.ProcessId;
  int code = 99;
  // A wait that runs out leaves the child alone: it is still running and ProcessId still names it.
  EXPECT_FALSE(process.WaitForExit(100, &code));
  EXPECT_EQ(process.ProcessId, pid);
  EXPECT_FALSE(process.HasExited());
  process.Terminate(0, &code);
  // Ended by a signal, so there is no exit status to report.
  EXPECT_EQ(code, -1);
  EXPECT_EQ(process.ProcessId, 0);
  // Signal 0 only asks whether the process exists. One that has died but was not reaped still
  // counts as existing, so the failure shows that it was reaped.
  EXPECT_NE(kill(pid, 0), 0);  // reaped, gone
}

TEST(XProcess, HasExitedReapsAndKeepsTheExitCode) {
  XProcess process;
  // Without a child the answer is true, so a polling loop ends at once.
  EXPECT_TRUE(process.HasExited());  // no child
  ASSERT_TRUE(process.Spawn(ChildArgs({"exit", "7"}), -1, -1, -1));
  int code = 99;
  while (!process.HasExited(&code))
    usleep(1000);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(process.ProcessId, 0);
  ASSERT_TRUE(process.WaitForExit(-1, &code));  // nothing left to wait for
  // The code goes to the call that reaps the child. This later wait succeeds but has only -1 to
  // give, so the 7 must be taken from HasExited above.
  EXPECT_EQ(code, -1);
}

TEST(XProcess, EnvironmentEntriesReplaceAndKeepTheRest) {
  setenv("ORBISYNC_TEST_KEPT", "kept value", 1);
  XProcess process;
  process.SetEnvironment("PATH", "/only/here");
  process.SetEnvironment("NEW=BAD", "x");  // not a name: ignored
  int code = 99;
  EXPECT_EQ(Output(process, {"env", "PATH"}, &code), "/only/here");
  // Not among the entries set above, so the child can only have it from this process's own
  // environment.
  EXPECT_EQ(Output(process, {"env", "ORBISYNC_TEST_KEPT"}, &code), "kept value");
  XProcess plain;
  // The entries belong to one XProcess: another one still passes on this process's PATH unchanged.
  EXPECT_EQ(Output(plain, {"env", "PATH"}, &code), std::string(getenv("PATH")));
  unsetenv("ORBISYNC_TEST_KEPT");
}

TEST(XProcess, ArgumentsArriveWholeWithoutAShell) {
  XProcess process;
  int code = 99;
  // A shell would expand $HOME, split at the semicolon and strip the quotes. The empty last word
  // must arrive too, and shows as the empty line at the end of the text.
  const std::string text = Output(process, {"args", "two words", "$HOME", "a;b", "\"q\"", ""}, &code);
  EXPECT_EQ(text, "two words\n$HOME\na;b\n\"q\"\n\n");
}

TEST(XProcess, TextCommandLinesAreTokenised) {
  XStrList args;
  XProcess::ArgsFromText(args, L"/bin/prog \"two words\" plain");
  ASSERT_EQ(args.Count(), 3);
  EXPECT_STREQ(args.GetText(1), L"two words");
  // Joining has to put the quotes back: without them "two words" would come back as two arguments,
  // and the count below would be 4.
  const XStr joined = XProcess::ArgsJoin(args);
  XStrList again;
  XProcess::ArgsFromText(again, joined.p);
  ASSERT_EQ(again.Count(), 3);
  EXPECT_STREQ(again.GetText(1), L"two words");

  XStr line = XStr::FromUTF8(ORBISYNC_TEST_CHILD);
  // The leading space separates the first word from the program's path, and the quotes keep "from
  // text" as one argument.
  line.Append(L" say 1 \"from text\"");
  XProcess process;
  ASSERT_TRUE(process.SpawnWithPipes(line.p, XProcess::kPipeStdout));
  EXPECT_EQ(ReadToEnd(static_cast<int>(process.StdoutReader)), "from text");
}

TEST(XProcess, RunCommandReportsTheOutcome) {
  const XStr program = XStr::FromUTF8(ORBISYNC_TEST_CHILD);
  XProcess process;
  EXPECT_TRUE(process.RunCommand(program.p, L"exit 0", true));
  // A non-zero status counts as failure, and so does the crash below.
  EXPECT_FALSE(process.RunCommand(program.p, L"exit 4", true));
  EXPECT_FALSE(process.RunCommand(program.p, L"segv", true));
  // Without waiting, true can only mean that the program was started.
  EXPECT_TRUE(process.RunCommand(program.p, L"exit 0", false));
  EXPECT_EQ(process.ProcessId, 0);  // forgotten; reaped in the background
}

TEST(XProcess, FailuresLeaveNothingBehind) {
  XProcess process;
  XStrList empty;
  // Cleared first, so that EINVAL is known to come from the call.
  errno = 0;
  EXPECT_FALSE(process.Spawn(empty, -1, -1, -1));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(process.SpawnWithPipes(empty, 7));
  EXPECT_EQ(errno, EINVAL);

  XStrList missing;
  missing.Add(L"/nonexistent/program");
  // Pipes were asked for, yet after the failed start there is no process id and all three ends are
  // back at -1, so the object holds nothing to close or reap.
  EXPECT_FALSE(process.SpawnWithPipes(missing, 7));
  EXPECT_EQ(process.ProcessId, 0);
  EXPECT_EQ(process.StdinWriter, -1);
  EXPECT_EQ(process.StdoutReader, -1);
  EXPECT_EQ(process.StderrReader, -1);
  missing.RemoveAll();
  missing.Add(L"relative-name");  // never looked up on PATH
  EXPECT_FALSE(process.Spawn(missing, -1, -1, -1));
}

}  // namespace
