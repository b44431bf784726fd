/*
 * Checks helpers over poll, read, write and fcntl, and a set of descriptors to wait on, using real
 * pipes that each test brings into the state it needs: empty, filled, full or with one end closed.
 * A time-out of 0 asks without waiting and -1 sets no limit, so a helper that misses its end
 * condition under -1 would hang the test. The wait set is cut down to the ready descriptors by a
 * wait and has to be filled again before the next.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/os/XFdWaitSet.h"
#include "foundation/os/XPosix.h"

namespace {

// Both ends closed when the test ends.
struct Pipe {
  // -1 means closed; if pipe() fails, both stay so and the destructor closes nothing.
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (pipe(ends) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0)
      close(read);
    // Forgotten at once, so the destructor does not close a number that may by then belong to
    // another descriptor.
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0)
      close(write);
    write = -1;
  }
};

TEST(XPosix, ReadinessOfAPipe) {
  Pipe p;
  ASSERT_GE(p.read, 0);
  EXPECT_FALSE(XPosix::CanReadNow(p.read));
  EXPECT_TRUE(XPosix::CanWriteNow(p.write));
  // Starts as true to show that the call clears it on success; the 0 below then means not ready,
  // not failed.
  bool error = true;
  EXPECT_EQ(XPosix::PollReadable(p.read, 0, &error), 0);
  EXPECT_FALSE(error);
  ASSERT_EQ(write(p.write, "x", 1), 1);
  EXPECT_TRUE(XPosix::CanReadNow(p.read));
  EXPECT_EQ(XPosix::PollReadable(p.read, -1), 1);
  EXPECT_EQ(XPosix::PollWritable(p.write, 0), 1);
}

TEST(XPosix, BadDescriptorsFailInsteadOfWaiting) {
  bool error = false;
  // poll() skips negative descriptors and would sleep for ever here, so the helper has to refuse
  // -1 itself.
  EXPECT_EQ(XPosix::PollReadable(-1, -1, &error), -1);
  EXPECT_TRUE(error);
  EXPECT_FALSE(XPosix::CanReadNow(-1));
  Pipe p;
  const int closed = p.read;
  p.CloseRead();
  // poll() itself succeeds for a closed number and only flags it, so the helper has to turn that
  // flag into -1.
  EXPECT_EQ(XPosix::PollReadable(closed, -1), -1);  // POLLNVAL
}

TEST(XPosix, ReadAllStopsAtEndOfFileAndOnTimeOut) {
  Pipe p;
  ASSERT_EQ(write(p.write, "hello", 5), 5);
  char buffer[16] = {};
  // Fewer bytes than asked and the writer still there: the time-out ends it.
  EXPECT_EQ(XPosix::ReadAll(p.read, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  ASSERT_EQ(write(p.write, "ab", 2), 2);
  // With no time-out below, only the end of file can end the read; the 2 bytes already read are
  // still returned.
  p.CloseWrite();
  EXPECT_EQ(XPosix::ReadAll(p.read, buffer, sizeof buffer, -1), 2);
}

TEST(XPosix, WriteAllDeliversEverythingToASlowReaderAndKeepsBlockingMode) {
  Pipe p;
  const std::vector<char> data(1 << 20, 'z');  // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = read(p.read, chunk, sizeof chunk)) > 0)
      received.append(chunk, static_cast<size_t>(n));
  });
  EXPECT_EQ(XPosix::WriteAll(p.write, data.data(), static_cast<int64_t>(data.size()), -1),
            static_cast<int64_t>(data.size()));
  EXPECT_FALSE(fcntl(p.write, F_GETFL) & O_NONBLOCK);
  // The reader's loop ends when read() returns 0, which needs the write end closed; joining first
  // would wait for ever.
  p.CloseWrite();
  reader.join();
  EXPECT_EQ(received.size(), data.size());
}

TEST(XPosix, WriteAllToAFullPipeEndsAfterTheTimeOut) {
  Pipe p;
  const std::vector<char> data(1 << 20, 'z');
  // Nobody reads, so the pipe fills up and the count of bytes written so far comes back instead of
  // an error.
  const int64_t written = XPosix::WriteAll(p.write, data.data(), static_cast<int64_t>(data.size()), 0);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int64_t>(data.size()));
}

TEST(XPosix, BlockingAndInheritanceFlags) {
  Pipe p;
  // pipe() leaves FD_CLOEXEC clear, so a new pipe starts out inheritable.
  EXPECT_TRUE(XPosix::IsInheritable(p.read));
  ASSERT_TRUE(XPosix::SetInheritable(p.read, false));
  EXPECT_FALSE(XPosix::IsInheritable(p.read));
  EXPECT_TRUE(fcntl(p.read, F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(XPosix::SetInheritable(p.read, true));
  EXPECT_TRUE(XPosix::IsInheritable(p.read));

  ASSERT_TRUE(XPosix::SetNonBlocking(p.read));
  EXPECT_TRUE(fcntl(p.read, F_GETFL) & O_NONBLOCK);
  ASSERT_TRUE(XPosix::SetBlocking(p.read));
  EXPECT_FALSE(fcntl(p.read, F_GETFL) & O_NONBLOCK);
  EXPECT_FALSE(XPosix::SetBlocking(-1));
}

TEST(XPosix, MillisecondsToTimeval) {
  timeval tv{};
  XPosix::MsToTimeval(2345, tv);
  // 2345 ms is 2 s and a rest of 345 ms, or 345000 microseconds.
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 345000);
}

TEST(XFdWaitSet, ReportsReadyDescriptorsInTheirSets) {
  Pipe a, b;
  XFdWaitSet set;
  set.AddRead(a.read);
  set.AddRead(b.read);
  set.AddRead(a.read);  // once only
  set.AddWrite(b.write);
  EXPECT_EQ(set.Read.size(), 2u);
  ASSERT_EQ(write(a.write, "x", 1), 1);
  EXPECT_EQ(set.Wait(), 2);  // a.read readable, b.write writable
  EXPECT_TRUE(set.IsInRead(a.read));
  EXPECT_FALSE(set.IsInRead(b.read));
  EXPECT_TRUE(set.IsInWrite(b.write));
  EXPECT_TRUE(set.Error.empty());

  // The wait removed b.read as not ready, so the set is emptied and filled afresh.
  set.Clear();
  set.AddRead(b.read);
  EXPECT_EQ(set.Test(), 0);
  EXPECT_TRUE(set.Read.empty());
}

TEST(XFdWaitSet, HangUpAlonePutsADescriptorInNoSet) {
  Pipe p;
  p.CloseWrite();
  XFdWaitSet set;
  set.AddRead(p.read);
  set.AddError(p.read);
  // poll() reports a hang-up whether asked or not, so the descriptor counts as 1 although there is
  // neither data nor an error to file it under. The limit of a minute keeps a failure from hanging
  // the test.
  EXPECT_EQ(set.Wait(1000 * 60), 1);
  EXPECT_TRUE(set.Read.empty());
  EXPECT_TRUE(set.Write.empty());
  EXPECT_TRUE(set.Error.empty());
}

TEST(XFdWaitSet, ErrorOnAWriteEndWithoutReader) {
  Pipe p;
  p.CloseRead();
  XFdWaitSet set;
  set.AddError(p.write);
  EXPECT_EQ(set.Wait(1000 * 60), 1);
  EXPECT_TRUE(set.IsInError(p.write));
}

TEST(XFdWaitSet, NothingToWaitForFailsRatherThanSleepingForEver) {
  XFdWaitSet set;
  EXPECT_EQ(set.Wait(), -1);
  set.AddRead(-1);
  // A negative descriptor gives the set nothing to wait for, so the answer stays -1.
  EXPECT_EQ(set.Wait(), -1);
  // With a limit of 0 there is no endless sleep to refuse, so an empty set simply has nothing
  // ready.
  EXPECT_EQ(set.Wait(0), 0);
}

}  // namespace
