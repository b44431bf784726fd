/*
 * Checks a fixed-size record kept in a file called NShareData_ plus the record's name. The fixture
 * points XTempFolderScope_Location at a scratch folder, so the tests can plant files, links and
 * FIFOs where NShareData will look, and read the raw bytes behind its back. Locking is tried from
 * forked children, which report only through their exit status.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/os/NShareData.h"
#include "foundation/text/XStr.h"
#include "fixtures/ScratchFolder.h"

namespace {

class NShareDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must be valid before its path goes into the environment, since an NShareData
    // opened afterwards takes its location from there.
    ASSERT_TRUE(scratch_.Valid());
    setenv("XTempFolderScope_Location", scratch_.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("XTempFolderScope_Location"); }
  // A missing file gives an empty string, just like an empty file, so expected contents here are
  // always non-empty.
  std::string Contents(const std::string& name) const {
    std::ifstream in(scratch_.File("NShareData_" + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before a test opens the record.
    std::ofstream(scratch_.File("NShareData_" + name), std::ios::binary) << bytes;
  }
  ScratchFolder scratch_;
};

TEST_F(NShareDataTest, NewFileIsZeroFilledToTheRecordSize) {
  // Both flags start as the opposite of the expected result, so a constructor that leaves them
  // unwritten fails the test.
  bool ok = false, reused = true;
  NShareData share(L"count", 8, &ok, &reused);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(reused);
  EXPECT_TRUE(share.IsOpen());
  EXPECT_FALSE(share.locked);
  EXPECT_EQ(Contents("count"), std::string(8, '\0'));
  struct stat info;
  ASSERT_EQ(stat(scratch_.File("NShareData_count").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NShareDataTest, FileOfTheRecordSizeIsReusedAndOthersAreReset) {
  WriteFile("exact", std::string("ABCDEFGH"));
  // With a record size of 8, one file is too long (300 bytes) and the other too short (3). Neither
  // may keep its old bytes.
  WriteFile("longer", std::string(300, 'x'));
  WriteFile("shorter", std::string("abc"));
  bool reused = false;
  NShareData exact;
  ASSERT_TRUE(exact.Open(L"exact", 8, &reused));
  EXPECT_TRUE(reused);
  EXPECT_EQ(Contents("exact"), "ABCDEFGH");
  // The first pass starts with reused still true from the exact match, so Open has to clear it.
  for (const char* name : {"longer", "shorter"}) {
    NShareData other;
    ASSERT_TRUE(other.Open(XStr::FromUTF8(name).p, 8, &reused)) << name;
    EXPECT_FALSE(reused) << name;
    EXPECT_EQ(Contents(name), std::string(8, '\0')) << name;
  }
}

TEST_F(NShareDataTest, RecordsRoundTripBetweenTwoHolders) {
  NShareData writer(L"bytes", 8);
  NShareData reader(L"bytes", 8);
  // Eight different byte values, so a short or reordered copy would show.
  const uint64_t count = 0x0102030405060708ULL;
  ASSERT_TRUE(writer.Write(&count));
  // Without a prior Lock, Write leaves the record unlocked when it returns.
  EXPECT_FALSE(writer.locked);
  uint64_t seen = 0;
  ASSERT_TRUE(reader.Read(&seen));
  EXPECT_EQ(seen, count);
}

TEST_F(NShareDataTest, LockIsHeldAcrossCallsAndExcludesOtherProcesses) {
  NShareData share(L"locked", 4);
  ASSERT_TRUE(share.Lock());
  EXPECT_TRUE(share.locked);
  const uint32_t value = 7;
  ASSERT_TRUE(share.Write(&value));
  EXPECT_TRUE(share.locked);  // Write left the caller's lock alone

  const pid_t pid = fork();
  if (pid == 0) {
    // An flock lock belongs to the open file description. The child must open the file anew,
    // because an inherited descriptor would share the parent's lock and not conflict with it.
    const int fd = open(scratch_.File("NShareData_locked").c_str(), O_RDWR);
    _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(share.Unlock());
  EXPECT_FALSE(share.locked);
  share.Close();
  EXPECT_FALSE(share.IsOpen());
  uint32_t back = 0;
  EXPECT_FALSE(share.Read(&back));
}

TEST_F(NShareDataTest, AFileThatIsNotARecordIsRefusedEvenWhileItsLockIsHeld) {
  // Something else under the record's name, locked by whoever put it there: refused at
  // once, never waited for.
  const std::string path = scratch_.File("NShareData_planted");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // O_RDWR lets the open of a FIFO succeed on Linux without a peer at the other end.
  const int holder = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);  // a wait for the lock ends the child by the signal
    NShareData share;
    _exit(share.Open(L"planted", 8) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Closed only after the child has ended, so the lock is held for the whole of its attempt.
  close(holder);
  ASSERT_TRUE(WIFEXITED(status)) << "the open waited for the lock";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(NShareDataTest, RefusesEscapingNamesLinksAndBadSizes) {
  NShareData share;
  EXPECT_FALSE(share.Open(L"../x", 8));
  EXPECT_FALSE(share.Open(L"neg", -1));
  const std::string victim = scratch_.File("victim");
  // The link's target holds 4 bytes, not 8. Had Open followed the link and reset the file, "keep"
  // would be gone.
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), scratch_.File("NShareData_link").c_str()), 0);
  EXPECT_FALSE(share.Open(L"link", 8));
  EXPECT_FALSE(share.IsOpen());
  std::ifstream in(victim);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

}  // namespace
