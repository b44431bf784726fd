// The program's side of the MP4 library: the read-ahead stream over the media file, the
// read-write stream, the temporary file of a rewrite, and the M4A file object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/files/XFileRewrite.h"
#include "Mp4Listing.h"
#include "fixtures/ScratchFolder.h"
#include "mp4/callback_readwrite.h"
#include "mp4/stream_io.h"
#include "mp4/stream_reader_mem.h"
#include "mp4/tempFileServer.h"

using namespace mp4test;

namespace {

std::string Write(const ScratchFolder& folder, const char* name, const Bytes& bytes) {
  const std::string path = folder.File(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// What a descriptor received, read back from a file that has no name.
class Capture {
public:
  Capture() {
    char name[] = "/tmp/orbisync-mp4-capture-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
  }
  ~Capture() { close(fd_); }
  intptr_t fd() const { return fd_; }
  std::string Text() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd_, buffer, sizeof buffer, at)) > 0) {
      out.append(buffer, size_t(n));
      at += n;
    }
    return out;
  }

private:
  int fd_;
};

TEST(Mp4Bridge, ReadAheadGrowsWhileReadingInOrder) {
  ScratchFolder folder;
  Bytes bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  const std::string path = Write(folder, "data.bin", bytes);
  clM4AFile file;
  ASSERT_TRUE(file.MediaFile.Open(Wide(path).c_str()));
  clMP4FFcallback stream(file);
  uint8_t buffer[70000];

  EXPECT_EQ(stream.read(buffer, 8), 8u);
  EXPECT_EQ(stream.capacity(), 4096u);
  EXPECT_EQ(stream.buffer_valid(), 4096u);
  EXPECT_EQ(file.MediaFile.Tell(), 4096);
  EXPECT_EQ(stream.read(buffer, 8), 8u);  // from the buffer
  EXPECT_EQ(file.MediaFile.Tell(), 4096);
  EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(bytes.begin() + 8, bytes.begin() + 16));

  // Past the buffered range: the next block, twice as large, right behind it.
  EXPECT_EQ(stream.read(buffer, 4090), 4090u);
  EXPECT_EQ(stream.buffer_start(), 4096u);
  EXPECT_EQ(stream.capacity(), 8192u);
  EXPECT_EQ(Bytes(buffer, buffer + 4090), Bytes(bytes.begin() + 16, bytes.begin() + 4106));
  // Growing stops at 64 KB.
  EXPECT_EQ(stream.read(buffer, 70000), 70000u);
  EXPECT_EQ(stream.read(buffer, 70000), 70000u);
  EXPECT_EQ(stream.capacity(), 65536u);
  EXPECT_EQ(stream.tell(), 4106u + 140000);
  EXPECT_EQ(Bytes(buffer, buffer + 70000), Bytes(bytes.begin() + 74106, bytes.begin() + 144106));

  // A jump inside the buffer does not touch the file; a jump elsewhere starts at 4 KB.
  const int64_t at = file.MediaFile.Tell();
  stream.seek(stream.buffer_start() + 10);
  EXPECT_EQ(stream.read(buffer, 4), 4u);
  EXPECT_EQ(file.MediaFile.Tell(), at);
  EXPECT_EQ(buffer[0], bytes[stream.buffer_start() + 10]);
  stream.seek(100);
  EXPECT_EQ(stream.read(buffer, 4), 4u);
  EXPECT_EQ(stream.capacity(), 4096u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(bytes.begin() + 100, bytes.begin() + 104));

  // The end of the file shortens a read.
  stream.seek(bytes.size() - 3);
  EXPECT_EQ(stream.read(buffer, 10), 3u);
  EXPECT_EQ(stream.size(), bytes.size());
  EXPECT_EQ(stream.skip(10), 0u);
}

TEST(Mp4Bridge, OpenReportsAndLeavesNothingOpen) {
  ScratchFolder folder;
  const std::string good = Write(folder, "good.m4a", Movie(MovieSpec{}));
  const std::string bad = Write(folder, "bad.m4a", Cat({Ftyp(), Box("mdat", Zeros(16))}));
  {
    Capture error, debug;
    clM4AFile file;
    ASSERT_TRUE(file.Open(Wide(good).c_str(), STNStdReport(error.fd(), 0, debug.fd()), false));
    EXPECT_TRUE(file.Model != nullptr);
    EXPECT_EQ(error.Text(), "");
    EXPECT_EQ(debug.Text(), "Opening file '" + good + "' for read access: Opened\r\nOpening tag reader / writer: Opened\r\n");
    file.Close();
    EXPECT_TRUE(file.Model == nullptr);
    EXPECT_FALSE(file.MediaFile.IsOpen());
    file.Close();  // twice is harmless
  }
  {
    Capture error;
    clM4AFile file;
    EXPECT_FALSE(file.Open(Wide(bad).c_str(), STNStdReport(error.fd(), 0, 0), false));
    // It ends where its audio data ends: it is cut short before its index.
    EXPECT_EQ(error.Text(),
              "Error opening tag reader.  [Open]\r\nError the file is cut short: it ends before its index (the "
              "\"moov\" box) is whole, so none of its audio can be found.  [Open]\r\n");
    EXPECT_TRUE(file.Model == nullptr);
    EXPECT_TRUE(file.Stream == nullptr);
    EXPECT_FALSE(file.MediaFile.IsOpen());
    // Only the header: the model is not built, so a broken file opens.
    EXPECT_TRUE(file.Open(Wide(bad).c_str(), STNStdReport(error.fd(), 0, 0), true));
    EXPECT_TRUE(file.Model == nullptr);
  }
  {
    Capture error;
    clM4AFile file;
    const std::string missing = folder.File("missing.m4a");
    EXPECT_FALSE(file.Open(Wide(missing).c_str(), STNStdReport(error.fd(), 0, 0), false));
    EXPECT_EQ(error.Text().rfind("Error opening file '" + missing + "', check no other program has it open.", 0), 0u)
        << error.Text();
    EXPECT_NE(error.Text().find("  [Open]\r\n"), std::string::npos);
  }
}

TEST(Mp4Bridge, ReadFrameGrowsTheBufferAndFollowsTheCursor) {
  ScratchFolder folder;
  MovieSpec spec;
  spec.sizes = {100, 5000, 30, 7};
  const Bytes bytes = Movie(spec);
  const std::string path = Write(folder, "frames.m4a", bytes);
  clM4AFile file;
  ASSERT_TRUE(file.Open(Wide(path).c_str(), STNStdReport::Silent(), false));
  XMemBuffer out;
  ASSERT_TRUE(out.Alloc(10));
  // In order, backwards, repeated and skipping: every frame is its own bytes.
  for (uint64_t sample : {0, 1, 1, 2, 3, 0, 3, 2}) {
    SCOPED_TRACE(sample);
    ASSERT_TRUE(file.ReadFrame(0, sample, out));
    ASSERT_EQ(out.used, spec.sizes[sample]);
    EXPECT_GE(out.size, out.used);
    EXPECT_EQ(Bytes(out.data, out.data + out.used), Bytes(spec.sizes[sample], uint8_t(sample + 1)));
  }
  EXPECT_FALSE(file.ReadFrame(0, 4, out));
  EXPECT_FALSE(file.ReadFrame(1, 0, out));
  EXPECT_TRUE(file.ReadFrame(0, 1, out));

  // A frame behind the end of a cut file is refused.
  const std::string cut = Write(folder, "cut.m4a", Bytes(bytes.begin(), bytes.end() - 20));
  clM4AFile shorter;
  ASSERT_TRUE(shorter.Open(Wide(cut).c_str(), STNStdReport::Silent(), false));
  EXPECT_TRUE(shorter.ReadFrame(0, 1, out));
  EXPECT_FALSE(shorter.ReadFrame(0, 3, out));
  clM4AFile closed;
  EXPECT_FALSE(closed.ReadFrame(0, 0, out));
}

// A sample whose stated size the file cannot hold is refused as cut short before any
// buffer of that size is made: the size comes from the file, the bytes are not there.
TEST(Mp4Bridge, ReadFrameRefusesASampleLargerThanTheFileBeforeAllocating) {
  struct Case {
    const char* name;
    uint32_t statedSize;  // written over the second sample's entry in the size table
  };
  for (const Case& c : {Case{"a gigabyte", 0x40000000u}, Case{"the largest size", 0xFFFFFFFFu},
                        Case{"one byte past the end", 201u}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    MovieSpec spec;
    spec.sizes = {100, 200};
    Bytes bytes = Movie(spec);
    const auto stsz = std::search(bytes.begin(), bytes.end(), std::begin("stsz"), std::end("stsz") - 1);
    ASSERT_NE(stsz, bytes.end());
    const size_t entry = size_t(stsz - bytes.begin()) + 4 + 4 + 4 + 4 + 4;  // type, flags, constant, count, first
    const Bytes stated = U32(c.statedSize);
    std::copy(stated.begin(), stated.end(), bytes.begin() + std::ptrdiff_t(entry));
    const std::string path = Write(folder, "stated.m4a", bytes);
    clM4AFile file;
    ASSERT_TRUE(file.Open(Wide(path).c_str(), STNStdReport::Silent(), false));
    XMemBuffer out;
    bool beyondEnd = false;
    ASSERT_TRUE(file.ReadFrame(0, 0, out, &beyondEnd));
    EXPECT_EQ(out.used, 100u);
    EXPECT_FALSE(beyondEnd);
    EXPECT_FALSE(file.ReadFrame(0, 1, out, &beyondEnd));
    EXPECT_TRUE(beyondEnd);
    EXPECT_LT(out.size, bytes.size());
  }
}

TEST(Mp4Bridge, ReadWriteStreamAndTemporaryFile) {
  ScratchFolder folder;
  const std::string target = folder.File("song.m4a");
  std::string tempPath;
  {
    tempFileServer server((XStr(Wide(target).c_str())));
    lib4qv::file_reader_writer& temp = server.provide();
    tempPath = std::string(XStr(server.TempPath).GetUTF8());
    const std::string name = std::filesystem::path(tempPath).filename().string();
    EXPECT_EQ(std::filesystem::path(tempPath).parent_path(), std::filesystem::path(folder.Path()));
    // The rewrite's kind of name, which the next rewrite of the song clears should this
    // process die before it ends.
    EXPECT_EQ(name, std::string(XFileRewrite::MakeTempName(L"song.m4a", 0).GetUTF8()));
    EXPECT_TRUE(XFileRewrite::CarriesMark(name.c_str()));

    lib4qv::write_u32(temp, 0x01020304);
    temp.write("abc", 3);
    EXPECT_EQ(temp.size(), 7u);
    temp.truncate(12);
    EXPECT_EQ(temp.size(), 12u);
    temp.seek(2);
    EXPECT_EQ(temp.tell(), 2u);
    uint8_t buffer[20];
    EXPECT_EQ(temp.read(buffer, 20), 10u);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{3, 4, 'a', 'b', 'c'}));
    // Copying into the file extends it first.
    const Bytes source = {9, 9, 9, 9};
    lib4qv::stream_reader_mem in(source.data(), source.size());
    temp.seek(10);
    lib4qv::copy_into_file(in, temp, 4);
    EXPECT_EQ(temp.size(), 14u);
    EXPECT_TRUE(std::filesystem::exists(tempPath));
  }
  // Not moved over the target: removed with the server.
  EXPECT_FALSE(std::filesystem::exists(tempPath));

  callback_readwrite closed;
  uint8_t b;
  EXPECT_EQ(ErrorOf([&] { closed.read(&b, 1); }), "I/O error");
  EXPECT_EQ(ErrorOf([&] { closed.size(); }), "I/O error");
  EXPECT_EQ(ErrorOf([&] { closed.write(&b, 1); }), "I/O error");
  EXPECT_EQ(ErrorOf([&] { closed.read(&b, size_t(1) << 32); }), "overflow");
  tempFileServer nowhere(XStr(L"/nonexistent-folder/x.m4a"));
  EXPECT_EQ(ErrorOf([&] { nowhere.provide(); }), "I/O error");
}

}  // namespace
