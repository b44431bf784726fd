// Art files beside a source: the candidates in order, and the files that are not read
// (outside the source's folder, not pictures, not regular files).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "sync/albumart/AlbumArtFile.h"
#include "sync/SyncTestEnv.h"
#include "sync/clsEncodePool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The smallest files the picture probe takes for what they are: a JPEG start of frame
// and a PNG header, each with a marker byte so that tests tell the files apart.
Bytes Jpeg(uint8_t marker) {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22,
          0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9, marker};
}

class ArtFileImport : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    album = scratch.File("album");
    std::filesystem::create_directories(album);
    source = XStr::FromUTF8((album + "/01 Track.flac").c_str());
  }
  void Write(const std::string& path, const Bytes& bytes) { SyncTestEnv::WriteBytes(path, bytes); }
  // What the import found, or empty.
  Bytes Import(const wchar_t* artist) {
    XMemBuffer bytes;
    const bool found = clsEncodePool::ImportAlbumArtFile(bytes, artist, source.p);
    Bytes out = bytes.data ? Bytes(bytes.data, bytes.data + bytes.size) : Bytes();
    EXPECT_EQ(found, !out.empty());
    return out;
  }

  SyncTestEnv env;
  ScratchFolder scratch;
  std::string album;
  XStr source;
};

TEST_F(ArtFileImport, CandidatesInOrder) {
  Write(album + "/Someone.jpg", Jpeg(3));
  EXPECT_EQ(Import(L"Someone"), Jpeg(3));
  Write(album + "/cover.jpg", Jpeg(2));
  EXPECT_EQ(Import(L"Someone"), Jpeg(2));
  Write(album + "/folder.jpg", Jpeg(1));
  EXPECT_EQ(Import(L"Someone"), Jpeg(1));
  EXPECT_EQ(Import(L""), Jpeg(1));
}

// The tracks of a folder come one after another: each change to the folder is seen by
// the next track, however soon it comes.
TEST_F(ArtFileImport, EachChangeToTheFolderIsSeenByTheNextTrack) {
  EXPECT_TRUE(Import(L"").empty());
  Write(album + "/cover.jpg", Jpeg(2));
  EXPECT_EQ(Import(L""), Jpeg(2));
  std::filesystem::rename(album + "/cover.jpg", album + "/cover.png");
  EXPECT_TRUE(Import(L"").empty());
  std::filesystem::rename(album + "/cover.png", album + "/COVER.jpg");
  EXPECT_EQ(Import(L""), Jpeg(2));
  // The same folder under its old name after it was replaced by another.
  std::filesystem::rename(album, album + ".old");
  std::filesystem::create_directories(album);
  EXPECT_TRUE(Import(L"").empty());
}

TEST_F(ArtFileImport, NothingThere) {
  EXPECT_TRUE(Import(L"Someone").empty());
  // An empty artist names no ".jpg" file.
  Write(album + "/.jpg", Jpeg(1));
  EXPECT_TRUE(Import(L"").empty());
}

TEST_F(ArtFileImport, NameDiffersInCaseOnly) {
  Write(album + "/Folder.JPG", Jpeg(5));
  EXPECT_EQ(Import(L""), Jpeg(5));
}

TEST_F(ArtFileImport, UnusableCandidatesAreSkipped) {
  // An empty folder.jpg, a cover.jpg that is text, then the artist's picture.
  Write(album + "/folder.jpg", {});
  Write(album + "/cover.jpg", {'h', 'e', 'l', 'l', 'o'});
  Write(album + "/Someone.jpg", Jpeg(7));
  EXPECT_EQ(Import(L"Someone"), Jpeg(7));
}

TEST_F(ArtFileImport, FolderOrFifoNamedLikeACoverIsNotRead) {
  std::filesystem::create_directories(album + "/folder.jpg");
  ASSERT_EQ(mkfifo((album + "/cover.jpg").c_str(), 0600), 0);
  EXPECT_TRUE(Import(L"").empty());
}

TEST_F(ArtFileImport, ArtistValueCannotLeaveTheFolder) {
  // "../x" and "/etc/passwd"-like values become one plain name inside the folder.
  Write(scratch.File("secret.jpg"), Jpeg(9));
  EXPECT_TRUE(Import(L"../secret").empty());
  EXPECT_TRUE(Import(XStr::FromUTF8((scratch.Path() + "/secret").c_str()).p).empty());
  Write(album + "/AC-DC.jpg", Jpeg(4));
  EXPECT_EQ(Import(L"AC/DC"), Jpeg(4));
}

TEST_F(ArtFileImport, LinkOutOfTheFolderIsNotFollowed) {
  Write(scratch.File("outside.jpg"), Jpeg(9));
  ASSERT_EQ(symlink(scratch.File("outside.jpg").c_str(), (album + "/folder.jpg").c_str()), 0);
  Write(album + "/real cover.jpg", Jpeg(6));
  ASSERT_EQ(symlink((album + "/real cover.jpg").c_str(), (album + "/cover.jpg").c_str()), 0);
  // The link that stays inside the folder is read; the one that leaves it is not.
  EXPECT_EQ(Import(L""), Jpeg(6));
  std::filesystem::remove(album + "/cover.jpg");
  EXPECT_TRUE(Import(L"").empty());
}

TEST_F(ArtFileImport, SourceFolderReachedThroughALink) {
  // The library itself may sit behind a link; art beside the source is still found.
  const std::string linked = scratch.File("linked");
  ASSERT_EQ(symlink(album.c_str(), linked.c_str()), 0);
  Write(album + "/folder.jpg", Jpeg(8));
  source = XStr::FromUTF8((linked + "/01 Track.flac").c_str());
  EXPECT_EQ(Import(L""), Jpeg(8));
}

TEST_F(ArtFileImport, OversizedFileIsNotRead) {
  Write(album + "/folder.jpg", Jpeg(1));
  std::filesystem::resize_file(album + "/folder.jpg", AlbumArtFile::kLargestFile + 1);
  Write(album + "/cover.jpg", Jpeg(2));
  EXPECT_EQ(Import(L""), Jpeg(2));
}

TEST_F(ArtFileImport, SafeNames) {
  EXPECT_EQ(AlbumArtFile::SafeName(L"AC/DC"), XStr(L"AC-DC"));
  EXPECT_EQ(AlbumArtFile::SafeName(L"..hidden"), XStr(L"hidden"));
  EXPECT_EQ(AlbumArtFile::SafeName(L"A\rB"), XStr(L"A_B"));
}

}  // namespace
