/*
 * Checks a pipe wrapper on real descriptors: creating it, draining it, handing its ends over and
 * borrowing the ends of others. ReadFd and WriteFd hold the descriptors the wrapper owns, while
 * ReadEnd and WriteEnd are what it reads and writes through, so a test that closes or detaches an
 * end looks at both. Borrowed descriptors appear in the ends only.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XPipe.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

TEST(XPipe, CreateChoosesInheritanceAndWritesReachTheReadEnd) {
  for (bool inheritable : {false, true}) {
    XPipe pipe;
    ASSERT_TRUE(pipe.Create(inheritable));
    ASSERT_GE(pipe.ReadFd, 0);
    EXPECT_EQ(pipe.ReadEnd.Fd, pipe.ReadFd);
    EXPECT_FALSE(pipe.ReadEnd.OwnsFd);
    // A clear FD_CLOEXEC flag means that the descriptor survives an exec, which is what
    // inheritable asks for.
    const int cloexec = fcntl(static_cast<int>(pipe.WriteFd), F_GETFD) & FD_CLOEXEC;
    EXPECT_EQ(cloexec == 0, inheritable);
    ASSERT_TRUE(pipe.Write("abc", 3));
    char buffer[8] = {};
    bool error = true;
    // Asks for 8 bytes and gets the 3 that are there, without waiting for a full buffer.
    EXPECT_EQ(pipe.Read(buffer, sizeof buffer, &error), 3);
    EXPECT_FALSE(error);
    EXPECT_EQ(std::string(buffer, 3), "abc");
  }
}

TEST(XPipe, ReadAvailableTakesEverythingPendingAndSeesTheWriterLeave) {
  XPipe pipe;
  ASSERT_TRUE(pipe.Create(false));
  // An empty pipe is answered without making a buffer (the report pump's thread asks
  // often, and its first allocation would cost it a memory arena of its own).
  bool none = true;
  const XMemBuffer* empty = pipe.ReadAvailable(&none);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->used, 0u);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_FALSE(none);
  // More than the first 4096-byte buffer, and more than two doublings of it.
  std::string data;
  // 4096 doubled twice is 16384, so 20000 bytes need a third doubling. They still fit the 65536
  // bytes a Linux pipe holds by default, so the single write below does not block although nobody
  // reads yet.
  for (int i = 0; i < 20000; ++i)
    data.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(write(static_cast<int>(pipe.WriteFd), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  bool eof = true;
  XMemBuffer* got = pipe.ReadAvailable(&eof);
  ASSERT_NE(got, nullptr);
  EXPECT_FALSE(eof);
  ASSERT_EQ(got->used, data.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got->data), got->used), data);

  // Drained but with the writer still open: empty is not the same as end of file.
  got = pipe.ReadAvailable(&eof);
  EXPECT_EQ(got->used, 0u);
  EXPECT_FALSE(eof);

  close(static_cast<int>(pipe.WriteFd));
  // Closed by hand above, so the number is forgotten here lest it be closed again after something
  // else has got it.
  pipe.WriteFd = -1;
  pipe.WriteEnd.Close();
  got = pipe.ReadAvailable(&eof);
  EXPECT_EQ(got->used, 0u);
  EXPECT_TRUE(eof);
}

TEST(XPipe, ReadLinesSplitsAtCarriageReturnLineFeed) {
  XPipe pipe;
  ASSERT_TRUE(pipe.Create(false));
  XStrList lines;
  EXPECT_FALSE(pipe.ReadLines(lines));  // nothing pending
  // Gives three lines: "a", an empty one, and a last one that counts although no line end follows
  // it. The bytes C3 A9 are UTF-8 for the single character U+00E9.
  const std::string text = "a\r\n\r\nb \xC3\xA9";
  ASSERT_TRUE(pipe.Write(text.data(), static_cast<uint32_t>(text.size())));
  ASSERT_TRUE(pipe.ReadLines(lines));
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_STREQ(lines.GetText(0), L"a");
  EXPECT_STREQ(lines.GetText(1), L"");
  EXPECT_STREQ(lines.GetText(2), L"b \u00E9");
}

TEST(XPipe, DetachedEndsAreInheritableCopiesAboveTheStandardDescriptors) {
  XPipe pipe;
  ASSERT_TRUE(pipe.Create(false));
  const int oldRead = static_cast<int>(pipe.ReadFd);
  const int readCopy = pipe.DetachReadEnd();
  ASSERT_GT(readCopy, 2);
  EXPECT_EQ(pipe.ReadFd, -1);
  EXPECT_EQ(pipe.ReadEnd.Fd, -1);
  EXPECT_FALSE(fcntl(readCopy, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(pipe.DetachReadEnd(), -1);  // already handed over
  // If the copy has the old number, there is no old descriptor left to look at.
  if (oldRead != readCopy) {
    EXPECT_EQ(fcntl(oldRead, F_GETFD), -1);  // the old descriptor is closed
  }

  ASSERT_TRUE(pipe.Write("z", 1));
  char c = 0;
  ASSERT_EQ(read(readCopy, &c, 1), 1);
  EXPECT_EQ(c, 'z');
  // Detached ends belong to the caller, who closes them below.
  const int writeCopy = pipe.DetachWriteEnd();
  ASSERT_GT(writeCopy, 2);
  close(readCopy);
  close(writeCopy);
}

TEST(XPipe, AttachedDescriptorsAreUsedButNeverClosed) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    XPipe pipe(ends[0], ends[1]);
    EXPECT_EQ(pipe.ReadEnd.Fd, ends[0]);
    EXPECT_EQ(pipe.WriteEnd.Fd, ends[1]);
    EXPECT_EQ(pipe.ReadFd, -1);
    EXPECT_TRUE(pipe.Write("q", 1));
  }
  EXPECT_GE(fcntl(ends[0], F_GETFD), 0);
  EXPECT_GE(fcntl(ends[1], F_GETFD), 0);
  XPipe standard;
  standard.AttachStdin();
  EXPECT_EQ(standard.ReadEnd.Fd, 0);
  EXPECT_EQ(standard.WriteEnd.Fd, -1);
  // Attaching replaces what was attached before: the read end from AttachStdin is gone.
  standard.AttachStderr();
  EXPECT_EQ(standard.ReadEnd.Fd, -1);
  EXPECT_EQ(standard.WriteEnd.Fd, 2);
  XPipe none(0, 0);  // 0 stands for "no descriptor"
  EXPECT_EQ(none.ReadEnd.Fd, -1);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
