// Library folders through the driver: a sync reads the files below its own library
// folders only (whole path components, with case), and a destination folder inside the
// library is left out of it, so that the sync never takes its own copies in again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "DriverShell.h"
#include "fixtures/MountNamespace.h"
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

  // Every file below a folder with its bytes and modification time.
  static std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const std::string& file : Files(root)) {
      std::ifstream in(root + "/" + file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto when = fs::last_write_time(root + "/" + file).time_since_epoch().count();
      files[file] = std::to_string(when) + ":" + bytes;
    }
    return files;
  }

  // A library of an MP3 and a FLAC, as a sync that is its own destination would change
  // them (the MP3 stored over itself, the FLAC converted into it).
  std::string MakeLibrary() const {
    const std::string lib = scratch_.File("x/lib");
    MakeTrack(lib + "/Harbour/Tide.mp3", "Tide");
    EXPECT_EQ(Shell("flac --silent -T ARTIST=Mara -T ALBUM=Harbour -T TITLE=Shore -o " +
                    Quote(lib + "/Harbour/Shore.flac") + " " + Quote(scratch_.File("tone.wav")))
                  .Status,
              0);
    return lib;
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
    // A folder is no device the run waits for.
    EXPECT_FALSE(Contains(own.Output, "Waiting for Device")) << own.Output;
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

// A destination that is its library folder, however it is spelt or reached, is refused by
// "add"; one that became it after it was added (a link, a bind mount) is refused by each
// run; either way the library stays as it was.
TEST_F(LibraryFoldersTest, ADestinationThatIsItsLibraryIsRefusedAndTheLibraryStaysAsItWas) {
  const std::string lib = MakeLibrary();
  const auto before = Snapshot(lib);
  const std::string link = scratch_.File("x/link");
  fs::create_directory_symlink(lib, link);
  const std::string said = "is the library folder " + lib + ": the sync would store its copies in the library";
  const std::string spellings[] = {lib, lib + "/", link, link + "/", lib + "/Harbour/.."};
  int id = 10;
  for (const std::string& destination : spellings) {
    SCOPED_TRACE(destination);
    const std::string number = std::to_string(id++);
    const Outcome added = Add(number, lib, destination);
    EXPECT_EQ(added.Status, 1) << added.Output;
    EXPECT_TRUE(Contains(added.Output, "The destination folder " + destination + " " + said)) << added.Output;
    const Outcome run = Driver("run " + number);
    EXPECT_NE(run.Status, 0) << run.Output;
    EXPECT_TRUE(Contains(run.Output, "no sync has the uniqueid " + number)) << run.Output;
  }

  // Added while it was a folder of its own, the destination is made a link to the library.
  const std::string swapped = scratch_.File("x/swapped");
  fs::create_directories(swapped);
  ASSERT_EQ(Add("20", lib, swapped).Status, 0);
  fs::remove(swapped);
  fs::create_directory_symlink(lib, swapped);
  // Nothing is made in the library either, not even for a moment (a test of the folder
  // with a file of its own would change the folder's time).
  const auto libraryTime = fs::last_write_time(lib);
  const auto albumTime = fs::last_write_time(lib + "/Harbour");
  for (int run = 0; run < 3; ++run) {
    const Outcome result = Driver("run 20");
    EXPECT_NE(result.Status, 0) << result.Output;
    EXPECT_TRUE(Contains(result.Output, " The destination folder " + swapped + " " + said)) << result.Output;
    EXPECT_TRUE(Contains(result.Output, "Nothing was changed in it.")) << result.Output;
    EXPECT_TRUE(Contains(result.Output, "Sync incomplete")) << result.Output;
    EXPECT_FALSE(Contains(result.Output, "Library contains")) << result.Output;
  }
  EXPECT_EQ(Snapshot(lib), before);
  EXPECT_EQ(fs::last_write_time(lib), libraryTime);
  EXPECT_EQ(fs::last_write_time(lib + "/Harbour"), albumTime);

  // A bind mount of the library: refused by "add", and by the runs of a sync added before.
  const std::string mounted = scratch_.File("x/mounted");
  fs::create_directories(mounted);
  ASSERT_EQ(Add("21", lib, mounted).Status, 0);
  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount(lib.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("SKIP: no bind mount (") + std::strerror(errno) + ")";
    std::string text = "add:" + Add("22", lib, mounted).Output;
    for (int run = 0; run < 3; ++run) {
      const Outcome result = Driver("run 21");
      text += "\nrun status " + std::to_string(result.Status) + ":" + result.Output;
    }
    return text;
  });
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  EXPECT_TRUE(Contains(report, "add:orbisync-sync-driver: The destination folder " + mounted + " " + said)) << report;
  EXPECT_FALSE(Contains(report, "run status 0:")) << report;
  size_t refused = 0;
  // Each run's line begins a line of its own ("add" said it after its program's name).
  const std::string line = "\n The destination folder " + mounted + " " + said;
  for (size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1)) ++refused;
  EXPECT_EQ(refused, 3u) << report;
  EXPECT_EQ(Snapshot(lib), before);
  EXPECT_TRUE(Files(mounted).empty());
}

// A destination that holds its library folder is warned of; a track whose name there is
// its own library file, or any name in the library folder, is not stored, and the run says why.
TEST_F(LibraryFoldersTest, ADestinationHoldingItsLibraryNeverWritesOverALibraryFile) {
  const std::string lib = MakeLibrary();
  const auto before = Snapshot(lib);
  const std::string holder = scratch_.File("x");
  const Outcome added = Driver("add Type=2 uniqueid=30 " + Quote("ShareLocation=" + holder) + " " +
                               Quote("LibPaths=" + lib) + " Copy1To1=.mp3 " + Quote("Naming=lib/[album]/[title]"));
  ASSERT_EQ(added.Status, 0) << added.Output;
  EXPECT_TRUE(Contains(added.Output, "warning: The destination folder " + holder + " holds the library folder " +
                                         lib + "."))
      << added.Output;
  const Outcome run = Driver("run 30");
  EXPECT_NE(run.Status, 0) << run.Output;
  EXPECT_TRUE(Contains(run.Output, "Sync incomplete")) << run.Output;
  const Outcome detailed = Driver("log 30 --detailed");
  EXPECT_TRUE(Contains(detailed.Output, "  Unable to store '" + lib +
                                            "/Harbour/Tide.mp3': the name is the library file itself, which a "
                                            "sync never writes over"))
      << detailed.Output;
  // Nor does the FLAC's conversion go into the library beside it.
  EXPECT_TRUE(Contains(detailed.Output, "  Unable to store '" + lib +
                                            "/Harbour/Shore.mp3': the name lies in a library folder, which a sync "
                                            "never writes into (" + lib + ")"))
      << detailed.Output;
  EXPECT_EQ(Snapshot(lib), before);
}

}  // namespace
