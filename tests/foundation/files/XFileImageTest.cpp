#include "foundation/files/XFileImage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that differ from offset to offset, so a byte served from the wrong place shows.
Bytes Pattern(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the file holds at offset, up to count bytes and the end: what a read through the
// image must give.
Bytes Expected(const Bytes& file, int64_t offset, uint64_t count) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= file.size()) return {};
  const uint64_t end = std::min<uint64_t>(file.size(), static_cast<uint64_t>(offset) + count);
  return Bytes(file.begin() + offset, file.begin() + static_cast<int64_t>(end));
}

// Every read, around each edge of what the image holds (its start, the end of the held
// start, the start of the held end, the file's end), gives the file's bytes: from memory,
// from the file, or from both in one read.
TEST(XFileImage, ReadsGiveTheFilesBytesAroundEveryEdge) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  constexpr int64_t kHead = static_cast<int64_t>(XFileImage::kHeadBytes);
  constexpr int64_t kTail = static_cast<int64_t>(XFileImage::kTailBytes);
  const int64_t sizes[] = {0, 1, 131, kHead - 1, kHead, kHead + 1, kHead + kTail - 1, kHead + kTail,
                           kHead + kTail + 1, 100000};
  for (const int64_t size : sizes) {
    const Bytes file = Pattern(static_cast<size_t>(size));
    const std::string path = folder.File("f" + std::to_string(size));
    WriteBytes(path, file);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    XFileImage image;
    image.Take(fd, size);
    ASSERT_TRUE(image.IsTaken());
    EXPECT_EQ(image.Size(), size);
    const uint64_t head = std::min<uint64_t>(size, kHead);
    const uint64_t tail = size > kHead ? std::min<int64_t>(kTail, size - kHead) : 0;
    EXPECT_EQ(image.HeldBytes(), head + tail) << size;

    std::vector<int64_t> offsets = {-1, 0, 1, kHead - 1, kHead, kHead + 1, size - kTail - 1, size - kTail,
                                    size - kTail + 1, size - 131, size - 1, size, size + 1};
    const uint64_t counts[] = {0, 1, 3, 131, 4096, 16384, 200000};
    for (const int64_t offset : offsets) {
      for (const uint64_t count : counts) {
        Bytes got(count + 1, 0xEE);
        bool failed = true;
        const uint64_t n = image.ReadAt(offset, got.data(), count, &failed);
        EXPECT_FALSE(failed);
        got.resize(n);
        EXPECT_EQ(got, Expected(file, offset, count)) << "size " << size << " offset " << offset << " count " << count;
      }
    }
    close(fd);
  }
}

// The image is of the file as it was taken: a file that grows or shrinks afterwards
// changes neither its size nor the bytes it holds; bytes it does not hold come from the
// file as it is, and end where the file now ends.
TEST(XFileImage, KeepsTheFileAsItWasTaken) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  const std::string path = folder.File("song.mp3");
  const Bytes first = Pattern(50000);
  WriteBytes(path, first);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  XFileImage image;
  image.Take(fd, static_cast<int64_t>(first.size()));
  ASSERT_EQ(truncate(path.c_str(), 20000), 0);
  EXPECT_EQ(image.Size(), 50000);
  Bytes got(100);
  // Held: the start and the end of the file as it was.
  ASSERT_EQ(image.ReadAt(0, got.data(), 100), 100u);
  EXPECT_EQ(got, Expected(first, 0, 100));
  ASSERT_EQ(image.ReadAt(49900, got.data(), 100), 100u);
  EXPECT_EQ(got, Expected(first, 49900, 100));
  // Not held: what the file still has, then its end.
  got.assign(200, 0);
  EXPECT_EQ(image.ReadAt(19900, got.data(), 200), 100u);
  got.resize(100);
  EXPECT_EQ(got, Expected(first, 19900, 100));
  close(fd);
}

// A read of the file that fails is a failed read (flagged, and counted for the thread),
// not the end of the file; an image never taken reads nothing.
TEST(XFileImage, AFailedReadIsToldApartFromTheEnd) {
  XFileImage none;
  uint8_t byte = 0;
  EXPECT_FALSE(none.IsTaken());
  EXPECT_EQ(none.ReadAt(0, &byte, 1), 0u);

  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  // A folder's descriptor: every read fails with EISDIR.
  const int fd = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint64_t before = XFile::ReadFailuresOnThread();
  XFileImage image;
  image.Take(fd, 40000);
  EXPECT_EQ(image.HeldBytes(), 0u);
  Bytes got(10);
  bool failed = false;
  EXPECT_EQ(image.ReadAt(30000, got.data(), got.size(), &failed), 0u);
  EXPECT_TRUE(failed);
  EXPECT_GT(XFile::ReadFailuresOnThread(), before);
  close(fd);
}

}  // namespace
