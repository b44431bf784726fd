// Tag writes that change a file's length: the new end of the file is complete before
// the old one goes, a failure at any step leaves the file as it was and is reported, and
// the descriptor a caller handed over follows the file to its new contents.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFile.h"
#include "tags/NTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "tags/TagTestSupport.h"

using namespace tagtest;

namespace {

// Files of this process may not grow beyond limit bytes while the guard lives: a write
// past it fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedHandler_);
  }
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t savedHandler_ = SIG_DFL;
  bool ok_ = false;
};

int LeftoverTemporaries(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".rewrite.tmp") != std::string::npos) ++count;
  }
  return count;
}

NTag BigTitle() {
  NTag tags;
  tags.AddTag(L"Title", std::wstring(4000, L'x').c_str());
  return tags;
}

class TagRewriteTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
};

TEST_F(TagRewriteTest, AnAPEWriteThatFailsKeepsTheOldTagAndSaysSo) {
  const Bytes original =
      Concat({Audio(5000), ApeTag({{"Title", Text("old")}}), ID3v1Block("v1", "", "", "", "", 0, 255)});
  const std::string path = scratch_.File("a.wv");
  WriteBytes(path, original);
  bool written = true;
  {
    FileSizeLimit limit(original.size() + 100);
    ASSERT_TRUE(limit.Ok());
    TagAPEv2 tag(Wide(path).p, true);
    written = tag.WriteTags(BigTitle(), false);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(LeftoverTemporaries(scratch_.Path()), 0);
}

TEST_F(TagRewriteTest, AnID3v1AppendThatFailsLeavesTheFileAndSaysSo) {
  const Bytes original = Audio(5000);
  const std::string path = scratch_.File("a.mp3");
  WriteBytes(path, original);
  NTag tags;
  tags.AddTag(L"Title", L"t");
  bool written = true;
  {
    FileSizeLimit limit(original.size() + 50);
    ASSERT_TRUE(limit.Ok());
    TagID3v1 tag(Wide(path).p, true);
    written = tag.WriteTags(tags, false);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadBytes(path), original);
}

TEST_F(TagRewriteTest, TheCallersDescriptorFollowsTheRewrittenFile) {
  const std::string path = scratch_.File("b.mp3");
  const Bytes audio = Audio(3000);
  WriteBytes(path, Concat({audio, ApeTag({{"Title", Text("old")}})}));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  XFile file;
  ASSERT_TRUE(file.Open(Wide(path).p, XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true));
  const int fd = file.Fd;
  {
    TagAPEv2 ape(fd);
    ASSERT_TRUE(ape.WriteTags(BigTitle(), false));
  }
  {
    // A second tag object over the same descriptor, as the MP3 writer does, sees the
    // new file and appends to it.
    TagID3v1 id3(fd);
    NTag tags;
    tags.AddTag(L"Title", L"t");
    ASSERT_TRUE(id3.WriteTags(tags, false));
  }
  EXPECT_EQ(file.Fd, fd);
  struct stat open {};
  struct stat named {};
  ASSERT_EQ(fstat(fd, &open), 0);
  ASSERT_EQ(stat(path.c_str(), &named), 0);
  EXPECT_EQ(open.st_ino, named.st_ino);
  EXPECT_EQ(named.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBytes(path),
            Concat({audio, ApeTag({{"Title", Text(std::string(4000, 'x'))}}), ID3v1Block("t", "", "", "", "", 0, 255)}));
  EXPECT_EQ(LeftoverTemporaries(scratch_.Path()), 0);
  // The caller's descriptor still holds its shared lock on the file.
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(TagRewriteTest, AFileDeletedUnderItsDescriptorIsNotRecreated) {
  const std::string path = scratch_.File("c.wv");
  WriteBytes(path, Concat({Audio(1000), ApeTag({{"Title", Text("old")}})}));
  XFile file;
  ASSERT_TRUE(file.Open(Wide(path).p, XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true));
  ASSERT_EQ(unlink(path.c_str()), 0);
  TagAPEv2 tag(file.Fd);
  EXPECT_FALSE(tag.WriteTags(BigTitle(), false));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(LeftoverTemporaries(scratch_.Path()), 0);
}

}  // namespace
