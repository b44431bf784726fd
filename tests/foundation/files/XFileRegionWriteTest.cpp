#include "foundation/files/XFileRegionWrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/ScratchFolder.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class XFileRegionWriteTest : public ::testing::Test {
protected:
  void SetUp() override {
    path = folder.File("song.bin");
    WriteBytes(path, old);
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
  }
  ScratchFolder folder;
  std::string path;
  std::string old = std::string(4096, 'a') + std::string(4096, 'z');
  int fd = -1;
};

// A stretch inside the file, one reaching to its end and one growing it.
TEST_F(XFileRegionWriteTest, ReplacesTheStretchAndNothingElse) {
  struct Case {
    int64_t offset;
    size_t count;
  };
  for (const Case c : {Case{100, 3000}, Case{8192 - 500, 500}, Case{8000, 1000}, Case{0, 8192}}) {
    SCOPED_TRACE(c.offset);
    WriteBytes(path, old);
    const std::string fresh(c.count, 'n');
    ASSERT_TRUE(XFileRegionWrite::Replace(fd, c.offset, fresh.data(), fresh.size()));
    std::string expected = old;
    expected.resize(std::max<size_t>(old.size(), c.offset + c.count));
    expected.replace(static_cast<size_t>(c.offset), c.count, fresh);
    EXPECT_EQ(expected, ReadBytes(path));
  }
}

TEST_F(XFileRegionWriteTest, AnOffsetPastTheEndIsRefusedUntouched) {
  const std::string fresh(10, 'n');
  errno = 0;
  EXPECT_FALSE(XFileRegionWrite::Replace(fd, 8193, fresh.data(), fresh.size()));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(old, ReadBytes(path));
  EXPECT_FALSE(XFileRegionWrite::Replace(-1, 0, fresh.data(), fresh.size()));
}

// A real short write: the file-size limit lets the first write through up to the limit,
// and the rest then fails. The bytes written are put back and the file cut back to its
// old length, so the caller's failure finds the file as it was.
TEST_F(XFileRegionWriteTest, AShortWriteWhoseRestFailsLeavesTheOldFile) {
  struct rlimit saved {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &previous));
  struct rlimit limited = saved;
  limited.rlim_cur = 10000;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  // From 6000 to 12096: the kernel writes the 4000 bytes below the limit, then refuses.
  const std::string fresh(6096, 'n');
  errno = 0;
  const bool written = XFileRegionWrite::Replace(fd, 6000, fresh.data(), fresh.size());
  const int error = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(EFBIG, error);
  EXPECT_EQ(old, ReadBytes(path));
}

}  // namespace
