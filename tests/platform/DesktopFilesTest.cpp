#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ScratchFolder.h"
#include "platform/DesktopFiles.h"

using platform::DesktopFiles;

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void PutLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A canonical 16-bit stereo PCM WAV file of a few silent frames.
std::string MakeWav() {
  const uint32_t dataBytes = 64;
  std::string w = "RIFF";
  PutLE(w, 36 + dataBytes, 4);
  w += "WAVEfmt ";
  PutLE(w, 16, 4);
  PutLE(w, 1, 2);          // PCM
  PutLE(w, 2, 2);          // channels
  PutLE(w, 44100, 4);      // sample rate
  PutLE(w, 44100 * 4, 4);  // bytes per second
  PutLE(w, 4, 2);          // block align
  PutLE(w, 16, 2);         // bits per sample
  w += "data";
  PutLE(w, dataBytes, 4);
  w.append(dataBytes, '\0');
  return w;
}

}  // namespace

// GLib reads $XDG_DATA_HOME once per process, so one Trash folder serves the suite. It
// lies in the same scratch folder as the files, so both are on one file system and the
// home Trash is the one used.
class DesktopFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<ScratchFolder>();
    mkdir((*scratch_ / "data").c_str(), 0700);
    setenv("XDG_DATA_HOME", (*scratch_ / "data").c_str(), 1);
  }
  static void TearDownTestSuite() { scratch_.reset(); }
  static std::unique_ptr<ScratchFolder> scratch_;
};
std::unique_ptr<ScratchFolder> DesktopFilesTest::scratch_;

TEST_F(DesktopFilesTest, MovesAFileToTheUsersTrash) {
  std::string file = *scratch_ / "old track.wav";
  ScratchFolder::WriteFile(file, MakeWav());
  std::string error;
  ASSERT_EQ(DesktopFiles::MoveToTrash(file, &error), DesktopFiles::TrashResult::Trashed) << error;
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Exists(*scratch_ / "data/Trash/files/old track.wav"));
  EXPECT_TRUE(Exists(*scratch_ / "data/Trash/info/old track.wav.trashinfo"));
}

TEST_F(DesktopFilesTest, ReportsAFileThatCannotBeTrashed) {
  std::string error;
  EXPECT_EQ(DesktopFiles::MoveToTrash(*scratch_ / "never-there", &error), DesktopFiles::TrashResult::Failed);
  EXPECT_NE(error.find("never-there"), std::string::npos) << error;
}

TEST_F(DesktopFilesTest, NamesTheContentTypeFromNameAndContent) {
  std::string wav = *scratch_ / "tone.wav";
  std::string bare = *scratch_ / "tone";  // no extension: only the RIFF/WAVE header tells
  std::string text = *scratch_ / "notes.txt";
  ScratchFolder::WriteFile(wav, MakeWav());
  ScratchFolder::WriteFile(bare, MakeWav());
  ScratchFolder::WriteFile(text, "Artist - Title\n");

  for (const std::string& path : {wav, bare}) {
    std::string type = DesktopFiles::ContentType(path);
    EXPECT_EQ(type.rfind("audio/", 0), 0u) << path << ": " << type;
    EXPECT_NE(type.find("wav"), std::string::npos) << path << ": " << type;
  }
  EXPECT_EQ(DesktopFiles::ContentType(text), "text/plain");
  EXPECT_FALSE(DesktopFiles::ContentTypeDescription(wav).empty());
  EXPECT_EQ(DesktopFiles::ContentType(*scratch_ / "missing.wav"), "");
  EXPECT_EQ(DesktopFiles::ContentTypeDescription(*scratch_ / "missing.wav"), "");
}
