/*
 * Checks an event built on a pipe or a named FIFO, where a pending byte means "set". Waiting and
 * testing leave the byte in place and Drain takes it out, so everyone holding the same pipe sees
 * one state. The first tests use anonymous events and borrowed descriptors. The later ones use a
 * fixture that moves the named FIFOs into a scratch folder, and they fork children to show that
 * the state crosses processes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/os/XEvent.h"
#include "foundation/text/XStr.h"
#include "fixtures/ScratchFolder.h"

namespace {

int PendingBytes(const XEvent& event) {
  // FIONREAD counts the waiting bytes without reading them, so the event's state is unchanged. If
  // the ioctl fails, the -1 remains and no expected count matches it.
  int count = -1;
  ioctl(event.fd[0], FIONREAD, &count);
  return count;
}

// Points the temporary folder (and so every named event) at a private folder for
// the test's lifetime, as a temporary folder scope would.
class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.Valid());
    const char* before = getenv("XTempFolderScope_Location");
    hadBefore_ = before != nullptr;
    if (hadBefore_)
      before_ = before;
    setenv("XTempFolderScope_Location", scratch_.Path().c_str(), 1);
  }
  // An earlier value is put back, and a variable that did not exist is removed again instead of
  // being left empty.
  void TearDown() override {
    if (hadBefore_)
      setenv("XTempFolderScope_Location", before_.c_str(), 1);
    else
      unsetenv("XTempFolderScope_Location");
  }
  std::string FifoFile(const std::string& name) const { return scratch_.File("event-" + name); }

  // Runs body in a forked child and returns its exit status (-1 when it did not exit).
  template <class Body>
  static int InChild(Body body) {
    const pid_t pid = fork();
    // _exit skips destructors and exit handlers, so the child doesn't run cleanup that belongs to
    // the parent, such as the fixture's. A failed expectation inside the body would go unnoticed
    // by the parent, so bodies return a distinct status for each failure.
    if (pid == 0)
      _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ScratchFolder scratch_;
  bool hadBefore_ = false;
  std::string before_;
};

TEST(XEvent, AnonymousEventIsManualResetWithOneBytePerSetter) {
  XEvent event;
  ASSERT_GE(event.fd[0], 0);
  ASSERT_GE(event.fd[1], 0);
  EXPECT_FALSE(event.IsSet());
  event.Set();
  event.Set();  // already set: writes nothing
  // The second Set found the event set and added nothing. One byte is enough, however often a
  // setter calls.
  EXPECT_EQ(PendingBytes(event), 1);
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.IsSet());  // testing does not consume
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.IsSet());
  event.Drain();
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(PendingBytes(event), 0);
  EXPECT_TRUE(fcntl(event.fd[0], F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(event.fd[1], F_GETFL) & O_NONBLOCK);
}

TEST(XEvent, DrainRemovesEveryPendingByte) {
  XEvent event;
  const unsigned char bytes[3] = {};
  // Setters that all test before any of them writes can leave several bytes. They are written
  // directly here, because Set on its own would stop at one.
  ASSERT_EQ(write(event.fd[1], bytes, 3), 3);  // as after racing setters
  event.Drain();
  EXPECT_FALSE(event.IsSet());
}

TEST(XEvent, ToggleFlipsTheState) {
  XEvent event;
  // Toggle returns the new state: true after setting, false after clearing.
  EXPECT_TRUE(event.Toggle());
  EXPECT_TRUE(event.IsSet());
  EXPECT_FALSE(event.Toggle());
  EXPECT_FALSE(event.IsSet());
}

TEST(XEvent, WaitReturnsWhenAnotherThreadSets) {
  XEvent event;
  EXPECT_FALSE(event.Wait(0));
  // The order of the two threads doesn't matter. The event stays set, so a Set that comes before
  // the Wait is not lost.
  std::thread setter([&event] { event.Set(); });
  EXPECT_TRUE(event.Wait(-1));
  setter.join();
}

TEST(XEvent, WaitEitherNamesTheReadyEvent) {
  XEvent mine, other;
  // The result is 0 on timeout, 1 for the event called on and 2 for the one passed in. With no
  // open descriptor on either side it is -1, as the closed-event test shows.
  EXPECT_EQ(mine.WaitEither(other, 0), 0);
  other.Set();
  EXPECT_EQ(mine.WaitEither(other, -1), 2);
  mine.Set();
  EXPECT_EQ(mine.WaitEither(other, -1), 1);  // both set: this one wins
}

TEST(XEvent, ClosedEventNeverWaitsForEver) {
  XEvent event;
  event.Close();
  EXPECT_EQ(event.fd[0], -1);
  // A timeout of -1 would otherwise mean waiting without limit, and nothing could ever end a wait
  // on a closed event.
  EXPECT_FALSE(event.Wait(-1));
  EXPECT_FALSE(event.IsSet());
  event.Set();  // nothing to write to: ignored
  XEvent closedToo;
  closedToo.Close();
  EXPECT_EQ(event.WaitEither(closedToo, -1), -1);
}

TEST(XEvent, CopiesShareOneSignalState) {
  XEvent original;
  XEvent copy(original);
  // The copy has its own descriptor numbers but refers to the same pipe, so each object can close
  // its own while the signal stays shared.
  EXPECT_NE(copy.fd[0], original.fd[0]);
  copy.Set();
  EXPECT_TRUE(original.IsSet());
  XEvent assigned;
  assigned = original;
  // Draining through one object clears the event for all three, since there is only one byte
  // between them.
  assigned.Drain();
  EXPECT_FALSE(copy.IsSet());
  assigned = assigned;  // self-assignment keeps the descriptors
  EXPECT_GE(assigned.fd[0], 0);
}

TEST(XEvent, AttachMakesDescriptorsNonBlockingAndDetachLetsGo) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  XEvent event;
  // Attach uses the given descriptors themselves, so the O_NONBLOCK flag shows up on ends[0].
  event.Attach(ends[0], ends[1]);
  EXPECT_TRUE(fcntl(ends[0], F_GETFL) & O_NONBLOCK);
  event.Set();
  EXPECT_TRUE(event.IsSet());
  // Detach forgets the descriptors without closing them, which leaves closing to the test.
  event.Detach();
  EXPECT_EQ(event.fd[0], -1);
  EXPECT_GE(fcntl(ends[0], F_GETFD), 0);  // still open
  close(ends[0]);
  close(ends[1]);
}

TEST(XEvent, AttachDupReadEndOnlySeesTheOwnersSignal) {
  // The converter's "quitterfd": an inherited read end without a write end.
  XEvent owner;
  XEvent follower;
  // The follower gets a duplicate of the read end only. It can wait for the owner's signal, but
  // has no write end to set the event with.
  follower.AttachDup(owner.fd[0], -1);
  EXPECT_NE(follower.fd[0], owner.fd[0]);
  EXPECT_EQ(follower.fd[1], -1);
  EXPECT_FALSE(follower.IsSet());
  owner.Set();
  EXPECT_TRUE(follower.Wait(-1));
}

TEST(XEvent, SetHandlesKeepsBlockingDescriptorsAndDrainStillReturns) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  XEvent event;
  event.SetHandles(ends[0], ends[1]);
  EXPECT_FALSE(fcntl(ends[0], F_GETFL) & O_NONBLOCK);
  event.Set();
  // A plain read loop would hang here. The write end is still open, so an empty pipe gives no end
  // of file and the read would wait for more.
  event.Drain();  // must not block on the empty, blocking read end
  EXPECT_FALSE(event.IsSet());
}

TEST_F(NamedEventTest, FifoLivesInTheTemporaryFolder) {
  const XStr path = XEvent::GetFifoPath(L"abc");
  EXPECT_STREQ(XStr(path).GetUTF8(), FifoFile("abc").c_str());
}

TEST_F(NamedEventTest, SecondOpenerFindsTheFifoAndSharesTheState) {
  XEvent creator;
  ASSERT_TRUE(creator.Create(L"shared"));
  EXPECT_FALSE(creator.ExistsBefore);
  struct stat info;
  // lstat looks at the entry itself, so a link to a FIFO would not pass.
  ASSERT_EQ(lstat(FifoFile("shared").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  XEvent opener(L"shared");
  EXPECT_TRUE(opener.ExistsBefore);
  ASSERT_GE(opener.fd[0], 0);
  ASSERT_GE(opener.fd[1], 0);
  // The two objects opened the FIFO separately by name, yet share its one byte: the creator sets
  // it and the opener's Drain clears it for both.
  creator.Set();
  EXPECT_TRUE(opener.IsSet());
  EXPECT_TRUE(opener.Wait(0));
  opener.Drain();
  EXPECT_FALSE(creator.IsSet());

  creator.Close();
  opener.Close();
  // Closing never removes the FIFO; DeleteNamed does.
  EXPECT_EQ(lstat(FifoFile("shared").c_str(), &info), 0);
  XEvent::DeleteNamed(L"shared");
  EXPECT_NE(lstat(FifoFile("shared").c_str(), &info), 0);
}

TEST_F(NamedEventTest, EventsAreSignalledAndClearedAcrossProcesses) {
  XEvent parent;
  const XStr name = parent.CreateUnique(L"kvevt-test-");
  ASSERT_FALSE(name.IsEmpty());
  // The prefix "kvevt-test-" has 11 characters, and CreateUnique adds 32 more.
  ASSERT_EQ(name.Length(), 11 + 32);

  // The child opens the parent's FIFO by name and sets it.
  const int setterStatus = InChild([&name] {
    XEvent child(name.p);
    if (!child.ExistsBefore || child.fd[1] < 0)
      return 3;
    child.Set();
    return 0;
  });
  EXPECT_EQ(setterStatus, 0);
  // The byte outlives the child that wrote it, because the parent has kept the FIFO open. The
  // limit of 60 seconds turns a lost signal into a failure instead of a hang.
  EXPECT_TRUE(parent.Wait(1000 * 60));

  // A drain in another process clears the event here as well.
  const int drainStatus = InChild([&name] {
    XEvent child(name.p);
    if (!child.IsSet())
      return 4;
    child.Drain();
    return child.IsSet() ? 5 : 0;
  });
  EXPECT_EQ(drainStatus, 0);
  EXPECT_FALSE(parent.IsSet());
  XEvent::DeleteNamed(name.p);
}

TEST_F(NamedEventTest, CreateNewRefusesAnExistingFifo) {
  XEvent first;
  ASSERT_TRUE(first.CreateNew(L"once"));
  XEvent second;
  EXPECT_FALSE(second.CreateNew(L"once"));
  // The refused object stays closed, and the first one is neither replaced nor signalled.
  EXPECT_EQ(second.fd[0], -1);
  EXPECT_FALSE(first.IsSet());
}

TEST_F(NamedEventTest, UniqueNamesDiffer) {
  XEvent a, b;
  const XStr nameA = a.CreateUnique(L"p-");
  const XStr nameB = b.CreateUnique(L"p-");
  ASSERT_FALSE(nameA.IsEmpty());
  ASSERT_FALSE(nameB.IsEmpty());
  EXPECT_NE(nameA.Compare(nameB.p), 0);
  // Different names must also mean separate FIFOs, so setting one leaves the other clear.
  a.Set();
  EXPECT_FALSE(b.IsSet());
}

TEST_F(NamedEventTest, RefusesNamesThatLeaveTheFolderAndFilesThatAreNotOurFifo) {
  XEvent escaping(L"../escape");
  EXPECT_EQ(escaping.fd[0], -1);
  EXPECT_EQ(escaping.fd[1], -1);
  XEvent::DeleteNamed(L"../escape");  // does nothing

  // A symbolic link planted under the event's name is not followed.
  const std::string target = scratch_.File("target");
  // The link's target is a real FIFO with the right mode, so the link itself is the only reason
  // left to refuse it.
  ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), FifoFile("linked").c_str()), 0);
  XEvent linked(L"linked");
  // ExistsBefore only says that something had the name. A caller must check the descriptors too
  // before using the event.
  EXPECT_TRUE(linked.ExistsBefore);
  EXPECT_EQ(linked.fd[0], -1);

  // A plain file under the event's name is not used as an event.
  const int file = open(FifoFile("plain").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  close(file);
  XEvent plain(L"plain");
  EXPECT_EQ(plain.fd[0], -1);
  EXPECT_EQ(plain.fd[1], -1);
  struct stat info;
  ASSERT_EQ(stat(FifoFile("plain").c_str(), &info), 0);
  // Opening must not have written a signal byte into the file.
  EXPECT_EQ(info.st_size, 0);
}

}  // namespace
