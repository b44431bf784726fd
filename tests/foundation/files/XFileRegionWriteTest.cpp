/*
 * Tests replacing a stretch of an open file in place, which is allowed only when the change that
 * readers can see fits in one page. Each test gets a fresh 8192-byte file from the fixture, open
 * for reading and writing. One test compares the file's bytes after each Replace, another checks
 * the order of writes that Plan works out without touching a file, and the last covers refused
 * arguments.
 */
#include "foundation/files/XFileRegionWrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the bytes are flushed and the file closed by the end of the
// statement, before anything reads it.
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
  // The letter changes at offset 4096, so bytes written on the wrong side of that boundary show
  // up.
  std::string old = std::string(4096, 'a') + std::string(4096, 'z');
  int fd = -1;
};

using Span = XFileRegionWrite::Span;

// Changes that readers see within one page are written in place; changes in hidden
// stretches go first; visible changes across a page boundary are not written at all.
TEST_F(XFileRegionWriteTest, WritesInPlaceOnlyWhatOnePageCanHold) {
  const uint64_t page = XFileRegionWrite::PageSize();
  ASSERT_GE(page, 4096u);
  struct Case {
    const char* Name;
    uint64_t Offset;
    std::string Fresh;
    std::vector<Span> Hidden;
    XFileRegionWrite::Result Expected;
  };
  const std::string many(6000, 'n');
  // A span is an offset and a count. In the HEAD and TAIL case the hidden span covers 104 to 6103;
  // HEAD lies at 100 and TAIL at 6104, so both are visible and too far apart for one page of 4096
  // bytes.
  const Case cases[] = {
      {"a few bytes", 100, "xyz", {}, XFileRegionWrite::kWritten},
      {"unchanged bytes around a change", 0, std::string(50, 'a') + "N" + std::string(50, 'a'), {},
       XFileRegionWrite::kWritten},
      {"across the page boundary", 4000, std::string(200, 'n'), {}, XFileRegionWrite::kNotInPlace},
      // Most of the bytes land in a hidden stretch; what readers see is one header.
      {"hidden bulk and one visible header", 100, "HEAD" + many, {{104, 7000}}, XFileRegionWrite::kWritten},
      {"hidden bulk and headers on two pages", 100, "HEAD" + many + "TAIL", {{104, 6000}},
       XFileRegionWrite::kNotInPlace},
      {"nothing changes", 4096, std::string(300, 'z'), {}, XFileRegionWrite::kWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // This truncates and refills the same file, so fd stays valid and each case starts from the
    // old bytes.
    WriteBytes(path, old);
    const XFileRegionWrite::Result result =
        XFileRegionWrite::Replace(fd, c.Offset, c.Fresh.data(), c.Fresh.size(), c.Hidden);
    EXPECT_EQ(result, c.Expected);
    std::string expected = old;
    // For any other result the expected bytes stay the old ones: a refusal must come before the
    // hidden runs are written too.
    if (c.Expected == XFileRegionWrite::kWritten) expected.replace(c.Offset, c.Fresh.size(), c.Fresh);
    EXPECT_EQ(expected, ReadBytes(path));
  }
}

// The order of the writes: hidden runs first (unchanged bytes between them left alone),
// the visible run last.
TEST_F(XFileRegionWriteTest, PlansHiddenRunsFirstAndOneVisibleRun) {
  std::string before(3000, '.');
  std::string after = before;
  after.replace(10, 4, "HEAD");     // visible
  after.replace(500, 10, "0123456789");  // hidden
  after.replace(2000, 3, "abc");     // hidden, far from the other run
  std::vector<Span> first;
  Span last;
  // The buffers stand for the file from offset 1000, and spans use file offsets: the hidden one
  // covers 1100 to 3599. Index 500 becomes 1500 and index 2000 becomes 3000, both hidden, while
  // HEAD at index 10 becomes 1010 and stays visible.
  ASSERT_TRUE(XFileRegionWrite::Plan(1000, reinterpret_cast<const uint8_t*>(before.data()),
                                     reinterpret_cast<const uint8_t*>(after.data()), before.size(),
                                     {{1100, 2500}}, first, last));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Offset, 1500u);
  EXPECT_EQ(first[0].Count, 10u);
  EXPECT_EQ(first[1].Offset, 3000u);
  EXPECT_EQ(first[1].Count, 3u);
  EXPECT_EQ(last.Offset, 1010u);
  EXPECT_EQ(last.Count, 4u);
}

TEST_F(XFileRegionWriteTest, AStretchOutsideTheFileIsRefusedUntouched) {
  const std::string fresh(10, 'n');
  // Cleared so that the EINVAL below can only come from this call.
  errno = 0;
  // 8190 + 10 is 8200, past the end at 8192: the stretch is refused whole, not cut short, and the
  // file does not grow.
  EXPECT_EQ(XFileRegionWrite::Replace(fd, 8190, fresh.data(), fresh.size(), {}), XFileRegionWrite::kFailed);
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(old, ReadBytes(path));
  EXPECT_EQ(XFileRegionWrite::Replace(-1, 0, fresh.data(), fresh.size(), {}), XFileRegionWrite::kFailed);
}

}  // namespace
