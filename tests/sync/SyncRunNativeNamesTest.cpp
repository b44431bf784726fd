// Whole sync runs over names that are not UTF-8: a library folder and files whose names
// hold such bytes, and a destination folder whose path holds one. Old libraries are full
// of Latin-1 names; each must be read, converted or copied and stored under the same
// bytes, and a second run must find nothing left to do.

#include "sync/SyncRunTestSupport.h"

using namespace runtest;

namespace {

class SyncRunNativeNamesTest : public SyncRunTestBase {
protected:
  // "\xE9" and "\xFF" are Latin-1 letters, never valid UTF-8 on their own.
  std::string OddLibrary() const { return env_.Root() + "/m\xE9lodies"; }
  std::string OddAlbum() const { return OddLibrary() + "/Mara/Harb\xFFour"; }
  std::string OddDest() const { return env_.Root() + "/cl\xE9" + "/dest"; }

  void MakeOddLibrary() {
    fs::create_directories(OddAlbum());
    const std::string wav = env_.Root() + "/tone.wav";
    pooltest::MakeTone(wav, 0.5, 16, 44100, 2, 0.3);
    ASSERT_EQ(Shell("flac --silent -f -T ARTIST=Mara -T ALBUM=Harbour -T TITLE=Tide -o " +
                    Q(OddAlbum() + "/Tide \xE9t\xE9.flac") + " " + Q(wav)),
              0);
    ASSERT_EQ(Shell("lame --quiet -b 128 --tt Beacon --ta Mara --tl Harbour " + Q(wav) + " " +
                    Q(OddAlbum() + "/Beacon\xFF.mp3")),
              0);
  }

  void Start(const wchar_t* naming) {
    MakeOddLibrary();
    fs::create_directories(OddDest());
    NTag settings;
    DefaultSettings(settings);
    settings.SetTag(L"Naming", naming);
    settings.SetTag(L"ShareLocation", XNativePath::Decode(OddDest()).p);
    settings.SetTag(L"LibPaths", XNativePath::Decode(OddLibrary()).p);
    StartEngine(settings);
  }

  void Check(const wchar_t* naming, const std::vector<std::string>& expected);
};

// One run of a naming: every file stored under the expected names, the MP3 copied byte
// for byte, the FLAC converted; a second run finds nothing to do.
void SyncRunNativeNamesTest::Check(const wchar_t* naming, const std::vector<std::string>& expected) {
  Start(naming);
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Library contains 2 tracks, 2 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  EXPECT_EQ(log.find(" Error:"), std::string::npos) << log;
  std::vector<std::string> stored = Tree(OddDest());
  // The AIFF encoder's own extension is ".aif" or ".aiff".
  for (std::string& name : stored)
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".aiff") == 0) name.pop_back();
  EXPECT_EQ(stored, expected);

  EXPECT_EQ(SyncTestEnv::ReadBytes(OddDest() + "/" + expected[0]),
            SyncTestEnv::ReadBytes(OddAlbum() + "/Beacon\xFF.mp3"));
  for (const std::string& name : Tree(OddDest()))
    if (name.find(".aif") != std::string::npos) {
      EXPECT_EQ(pooltest::Soxi("-c", OddDest() + "/" + name), "2") << name;
      EXPECT_EQ(pooltest::Soxi("-s", OddDest() + "/" + name), "22050") << name;
    }

  // The index found both files under their own bytes: nothing is left to do.
  const std::string second = RunOnce();
  EXPECT_NE(second.find(" Library contains 2 tracks, 0 tracks requiring syncing"), std::string::npos) << second;
  EXPECT_NE(second.find("Successfully completed in"), std::string::npos) << second;
  EXPECT_EQ(Tree(OddDest()).size(), 2u);
}

TEST_F(SyncRunNativeNamesTest, NamesFromTagsReadFromOddlyNamedFiles) {
  Check(L"[artist]/[album]/[title]", {"Mara/Harbour/Beacon.mp3", "Mara/Harbour/Tide.aif"});
}

TEST_F(SyncRunNativeNamesTest, NamesThatKeepTheSourcesOwnBytes) {
  Check(L"[subpath]/[origfilename]", {"Mara/Harb\xFFour/Beacon\xFF.mp3", "Mara/Harb\xFFour/Tide \xE9t\xE9.aif"});
}

}  // namespace
