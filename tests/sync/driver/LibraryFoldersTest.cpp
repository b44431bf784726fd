// Library folders through the driver: a sync reads the files below its own library
// folders only (whole path components, with case), and a destination folder inside the
// library is left out of it, so that the sync never takes its own copies in again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DriverShell.h"
#include "fixtures/ScratchFolder.h"

namespace {

using drivertest::Contains;
using drivertest::Outcome;
using drivertest::Quote;
using drivertest::Shell;

namespace fs = std::filesystem;

class LibraryFoldersTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.Valid());
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(scratch_.File("tone.wav")) + " synth 0.3 sine 440 gain -6")
                  .Status,
              0);
  }

  Outcome Driver(const std::string& arguments) const {
    return Shell("TMPDIR=" + Quote(scratch_.Path()) + " " + Quote(SYNC_DRIVER) + " --data " +
                 Quote(scratch_.File("data")) + " --orbisync " + Quote(ORBISYNC_PROGRAM) + " --timeout 240 " +
                 arguments);
  }

  // An MP3 (copied as it is by the syncs below) with its own title.
  void MakeTrack(const std::string& path, const std::string& title) const {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(Shell("lame --silent -b 64 --ta Mara --tl Harbour --tt " + Quote(title) + " " +
                    Quote(scratch_.File("tone.wav")) + " " + Quote(path))
                  .Status,
              0);
  }

  // A folder sync that copies MP3 files under their place in the library.
  Outcome Add(const std::string& id, const std::string& libPaths, const std::string& destination) const {
    return Driver("add Type=2 uniqueid=" + id + " " + Quote("ShownName=Sync " + id) + " " +
                  Quote("ShareLocation=" + destination) + " " + Quote("LibPaths=" + libPaths) +
                  " Copy1To1=.mp3 DelMissingFiles=1");
  }

  // Every regular file below a folder, relative to it, sorted.
  static std::vector<std::string> Files(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(root, ignored))
      if (item.is_regular_file()) files.push_back(fs::relative(item.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
  }

  ScratchFolder scratch_;
};

TEST_F(LibraryFoldersTest, ALibraryFolderHoldsOnlyTheFilesBelowItNotThoseOfFoldersBesideIt) {
  const std::string lib = scratch_.File("x/lib");
  MakeTrack(lib + "/Own/a.mp3", "Own");
  // Beside it: a longer name and the same name in other case.
  MakeTrack(scratch_.File("x/lib3") + "/Other/b.mp3", "Longer");
  MakeTrack(scratch_.File("x/LIB") + "/Other/c.mp3", "Upper");
  const std::string ownDevice = scratch_.File("own");
  const std::string otherDevice = scratch_.File("other");
  fs::create_directories(ownDevice);
  fs::create_directories(otherDevice);
  // A trailing "/" on the setting changes nothing.
  ASSERT_EQ(Add("1", lib + "/", ownDevice).Status, 0);
  ASSERT_EQ(Add("2", scratch_.File("x/lib3") + "\\r" + scratch_.File("x/LIB"), otherDevice).Status, 0);

  // The other sync runs first, so that the index holds every folder's files.
  const Outcome other = Driver("run 2");
  ASSERT_EQ(other.Status, 0) << other.Output;
  EXPECT_TRUE(Contains(other.Output, " Library contains 2 tracks, 2 tracks requiring syncing")) << other.Output;

  for (int run = 0; run < 2; ++run) {
    const Outcome own = Driver("run 1");
    ASSERT_EQ(own.Status, 0) << own.Output;
    EXPECT_TRUE(Contains(own.Output, run == 0 ? " Library contains 1 tracks, 1 tracks requiring syncing"
                                              : " Library contains 1 tracks, 0 tracks requiring syncing"))
        << own.Output;
  }
  EXPECT_EQ(Files(ownDevice), std::vector<std::string>{"Own/a.mp3"});
  EXPECT_EQ(Files(otherDevice), (std::vector<std::string>{"Other/b.mp3", "Other/c.mp3"}));
}

TEST_F(LibraryFoldersTest, ADestinationInsideItsLibraryKeepsOneCopyOfEachTrack) {
  const std::string lib = scratch_.File("x/lib");
  const std::vector<std::string> tracks = {"Harbour/Tide.mp3", "Harbour/Shore.mp3", "Gull.mp3"};
  for (const std::string& track : tracks) MakeTrack(lib + "/" + track, fs::path(track).stem().string());
  const std::string out = lib + "/out";
  fs::create_directories(out);

  // The driver adds the sync, and says what it will do with such a destination.
  const Outcome added = Add("7", lib, out);
  ASSERT_EQ(added.Status, 0) << added.Output;
  EXPECT_TRUE(Contains(added.Output, "7\n")) << added.Output;
  EXPECT_TRUE(Contains(added.Output, "warning: The destination folder " + out + " lies inside the library folder " +
                                         lib + "."))
      << added.Output;
  // A destination beside the library draws no warning.
  const Outcome beside = Add("8", lib, scratch_.File("x/lib-out"));
  ASSERT_EQ(beside.Status, 0) << beside.Output;
  EXPECT_FALSE(Contains(beside.Output, "warning")) << beside.Output;

  for (int run = 0; run < 3; ++run) {
    const Outcome result = Driver("run 7");
    ASSERT_EQ(result.Status, 0) << result.Output;
    EXPECT_TRUE(Contains(result.Output, run == 0 ? " Library contains 3 tracks, 3 tracks requiring syncing"
                                                 : " Library contains 3 tracks, 0 tracks requiring syncing"))
        << "run " << run + 1 << ": " << result.Output;
  }
  std::vector<std::string> expected = tracks;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(out), expected);
  EXPECT_FALSE(fs::exists(out + "/out"));

  // The detailed log says so once a run.
  const Outcome detailed = Driver("log 7 --detailed");
  const std::string line = " The destination folder " + out + " lies inside the library folder " + lib +
                           "; its files are left out of the library\n";
  size_t said = 0;
  for (size_t at = detailed.Output.find(line); at != std::string::npos; at = detailed.Output.find(line, at + 1))
    ++said;
  EXPECT_EQ(said, 3u) << detailed.Output;
}

}  // namespace
