// The driver and the profile it works on: one process at a time (the application's lock),
// two runs started together, and a "Syncs.bin" found damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DriverShell.h"
#include "fixtures/ScratchFolder.h"

namespace {

using drivertest::Contains;
using drivertest::Outcome;
using drivertest::Quote;
using drivertest::Shell;

constexpr char kInUse[] = "The profile is in use by another Orbisync process.";
constexpr char kDamaged[] = "Orbisync could not read all of its syncs; the damaged settings file was kept as ";

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DriverProfileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.Valid());
    std::filesystem::create_directories(Library());
    std::filesystem::create_directories(Device());
  }

  std::string Library() const { return scratch_.File("library"); }
  std::string Device() const { return scratch_.File("device"); }
  // The profile the driver's "--data" names.
  std::string Profile(const std::string& name) const { return scratch_.File("data/Orbisync/" + name); }

  std::string DriverCommand(const std::string& arguments) const {
    return "TMPDIR=" + Quote(scratch_.Path()) + " " + Quote(SYNC_DRIVER) + " --data " + Quote(scratch_.File("data")) +
           " --orbisync " + Quote(ORBISYNC_PROGRAM) + " --timeout 240 " + arguments;
  }
  Outcome Driver(const std::string& arguments) const { return Shell(DriverCommand(arguments)); }

  std::string AddSync() const {
    const Outcome added = Driver("add Type=2 uniqueid=4242 " + Quote("ShownName=Test sync") + " " +
                                 Quote("ShareLocation=" + Device()) + " " + Quote("LibPaths=" + Library()) + " " +
                                 Quote("Naming=[artist]/[album]/[title]") + " Copy1To1=.mp3 " +
                                 Quote("LossyEnc=mp3 (Lame)") + " " + Quote("LossyEncSettings=-b 128") +
                                 " DelMissingFiles=1");
    EXPECT_EQ(added.Status, 0) << added.Output;
    return added.Output;
  }

  ScratchFolder scratch_;
};

// Another process that holds the profile's lock (the application holds it while it runs)
// keeps every command that works on the profile out; a log can still be read.
TEST_F(DriverProfileTest, AProfileInUseByAnotherProcessIsRefused) {
  std::filesystem::create_directories(scratch_.File("data/Orbisync"));
  const int lock = open(Profile("lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  for (const std::string& command :
       {std::string("add Type=2 uniqueid=7 ShareLocation=/tmp"), std::string("list"), std::string("run 7")}) {
    const Outcome refused = Driver(command);
    EXPECT_EQ(refused.Status, 1) << command << ": " << refused.Output;
    EXPECT_EQ(refused.Output, std::string("orbisync-sync-driver: ") + kInUse + "\n") << command;
  }
  EXPECT_FALSE(std::filesystem::exists(Profile("Syncs.bin")));
  close(lock);
  EXPECT_EQ(Driver("add Type=2 uniqueid=7 ShareLocation=/tmp").Output, "7\n");
}

// Two runs of one sync started together: one process owns the profile at a time, so the
// destination gets one copy of each file, the file list one record each, and the next
// run finds nothing to do.
TEST_F(DriverProfileTest, TwoRunsStartedTogetherLeaveOneCopyOfEachFile) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(scratch_.File("tone.wav")) + " synth 1 sine 440 gain -6").Status, 0);
  const int kTracks = 6;
  for (int i = 1; i <= kTracks; ++i) {
    const std::string album = Library() + "/Mara/Album " + std::to_string(i % 2);
    std::filesystem::create_directories(album);
    const std::string title = "Track " + std::to_string(i);
    const std::string albumName = "Album " + std::to_string(i % 2);
    // Every third one a FLAC file the run converts, the others mp3 files it copies.
    const Outcome made =
        i % 3 == 0 ? Shell("flac -s -f -T ARTIST=Mara -T " + Quote("ALBUM=" + albumName) + " -T " +
                           Quote("TITLE=" + title) + " -o " + Quote(album + "/" + title + ".flac") + " " +
                           Quote(scratch_.File("tone.wav")))
                   : Shell("lame --silent -b 128 --ta Mara --tl " + Quote(albumName) + " --tt " + Quote(title) + " " +
                           Quote(scratch_.File("tone.wav")) + " " + Quote(album + "/" + title + ".mp3"));
    ASSERT_EQ(made.Status, 0) << made.Output;
  }
  EXPECT_EQ(AddSync(), "4242\n");

  const std::string a = scratch_.File("a.txt"), b = scratch_.File("b.txt");
  const Outcome both = Shell("(" + DriverCommand("run 4242") + " >" + Quote(a) + " 2>&1; echo \"status $?\" >>" +
                             Quote(a) + ") & (" + DriverCommand("run 4242") + " >" + Quote(b) +
                             " 2>&1; echo \"status $?\" >>" + Quote(b) + ") & wait");
  ASSERT_EQ(both.Status, 0) << both.Output;
  int succeeded = 0;
  for (const std::string& path : {a, b}) {
    const std::vector<char> bytes = ReadAll(path);
    const std::string output(bytes.begin(), bytes.end());
    if (Contains(output, "status 0")) {
      ++succeeded;
      EXPECT_TRUE(Contains(output, "Successfully completed in")) << output;
    } else {
      EXPECT_TRUE(Contains(output, kInUse)) << output;
      EXPECT_TRUE(Contains(output, "status 1")) << output;
    }
  }
  EXPECT_GE(succeeded, 1);

  int stored = 0;
  std::string names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Device()))
    if (entry.is_regular_file()) {
      ++stored;
      names += entry.path().string() + "\n";
    }
  EXPECT_EQ(stored, kTracks) << names;
  EXPECT_FALSE(Contains(names, "(2)")) << names;
  EXPECT_EQ(std::filesystem::file_size(Profile("FileList-4242.fl")), kTracks * 44u);

  const Outcome next = Driver("run 4242");
  EXPECT_EQ(next.Status, 0) << next.Output;
  EXPECT_TRUE(Contains(next.Output, " Library contains " + std::to_string(kTracks) + " tracks, 0 tracks requiring syncing"))
      << next.Output;
}

// A "Syncs.bin" cut short or overwritten with noise: the driver says where the damaged
// file was kept, that file holds the damaged bytes as they were, and the next start reads
// a sound file without a word.
TEST_F(DriverProfileTest, ADamagedSyncsFileIsKeptAndNamed) {
  EXPECT_EQ(Driver("add Type=2 uniqueid=11 ShownName=First ShareLocation=/tmp").Output, "11\n");
  EXPECT_EQ(Driver("add Type=2 uniqueid=12 ShownName=Second ShareLocation=/tmp").Output, "12\n");
  const std::vector<char> sound = ReadAll(Profile("Syncs.bin"));
  ASSERT_GT(sound.size(), 16u);
  std::mt19937 noise(84);
  std::vector<char> random(sound.size());
  for (char& byte : random) byte = static_cast<char>(noise());
  random[3] = static_cast<char>(0xF0);  // a first length beyond the file

  struct Case {
    const char* Name;
    std::vector<char> Bytes;
    const char* Listed;  // what "list" shows after it
  } cases[] = {
      {"cut to half", std::vector<char>(sound.begin(), sound.begin() + static_cast<long>(sound.size() / 2 + 3)),
       "11  Type 2  \"First\""},
      {"random bytes", random, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAll(Profile("Syncs.bin"), c.Bytes);
    for (const auto& entry : std::filesystem::directory_iterator(Profile("")))
      if (entry.path().filename().string().rfind("Syncs-damaged-", 0) == 0) std::filesystem::remove(entry.path());

    const Outcome listed = Driver("list");
    EXPECT_EQ(listed.Status, 0) << listed.Output;
    const size_t at = listed.Output.find(kDamaged);
    ASSERT_NE(at, std::string::npos) << listed.Output;
    const size_t end = listed.Output.find('\n', at);
    const std::string kept = listed.Output.substr(at + sizeof kDamaged - 1, end - at - (sizeof kDamaged - 1));
    EXPECT_EQ(std::filesystem::path(kept).parent_path(), std::filesystem::path(Profile("")).parent_path()) << kept;
    EXPECT_EQ(ReadAll(kept), c.Bytes) << "the damaged file was not kept byte for byte";
    EXPECT_TRUE(Contains(listed.Output, c.Listed)) << listed.Output;
    EXPECT_FALSE(Contains(listed.Output, "\"Second\"")) << listed.Output;

    const Outcome again = Driver("list");
    EXPECT_EQ(again.Status, 0);
    EXPECT_FALSE(Contains(again.Output, kDamaged)) << again.Output;
    EXPECT_TRUE(Contains(again.Output, c.Listed)) << again.Output;
  }
}

// A "Syncs.bin" that lost all its bytes while other syncs' file lists lie beside it is
// damaged, not a list of no syncs: "list" and "run" say so as "add" does, and keep it aside.
TEST_F(DriverProfileTest, AnEmptySyncsFileBesideFileListsIsReportedByListAndRun) {
  for (const std::string command : {"list", "run 11"}) {
    SCOPED_TRACE(command);
    std::filesystem::remove_all(scratch_.File("data"));
    EXPECT_EQ(Driver("add Type=2 uniqueid=11 ShownName=First ShareLocation=/tmp").Output, "11\n");
    WriteAll(Profile("FileList-11.fl"), std::vector<char>(64, 'x'));
    WriteAll(Profile("Syncs.bin"), {});
    const Outcome outcome = Driver(command);
    EXPECT_TRUE(Contains(outcome.Output, kDamaged)) << outcome.Output;
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(Profile("")))
      kept = kept || entry.path().filename().string().rfind("Syncs-damaged-", 0) == 0;
    EXPECT_TRUE(kept);
  }
}

// A file list or a store of names found damaged at a run: the run says what it could not
// read, deletes no file on account of a record it could not read or a name it cannot
// vouch for, and makes no numbered copies; the run after it has nothing to do.
TEST_F(DriverProfileTest, ARunOverADamagedFileListOrStoreOfNamesDeletesNothingOnItsAccount) {
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(scratch_.File("tone.wav")) + " synth 1 sine 440 gain -6").Status, 0);
  const std::vector<std::string> titles = {"Tide", "Gull", "Pier", "Kelp"};
  const std::string album = Library() + "/Mara/Harbour";
  std::filesystem::create_directories(album);
  for (const std::string& title : titles)
    ASSERT_EQ(Shell("lame --silent -b 128 --ta Mara --tl Harbour --tt " + title + " " + Quote(scratch_.File("tone.wav")) +
                    " " + Quote(album + "/" + title + ".mp3"))
                  .Status,
              0);
  std::mt19937 noise(85);
  const auto scramble = [&](std::vector<char>& bytes) {
    for (char& byte : bytes) byte = static_cast<char>(noise());
  };
  struct Case {
    const char* Name;
    const char* File;
    std::function<void(std::vector<char>&)> Damage;
    const char* Said;
  } cases[] = {
      {"file list overwritten with noise", "FileList-4242.fl", scramble, "could not be read whole"},
      {"file list cut short", "FileList-4242.fl", [](std::vector<char>& b) { b.resize(b.size() - 30); },
       "was cut short and not read"},
      {"file list emptied", "FileList-4242.fl", [](std::vector<char>& b) { b.clear(); },
       "is empty, though the sync has run before"},
      {"texts of the names cut to half", "DeviceFileName.bin", [](std::vector<char>& b) { b.resize(b.size() / 2); },
       "names are damaged"},
      {"name records overwritten with noise", "DeviceFileNameHash.bin", scramble, "names are damaged"},
      // Each record then points at another file's name: the file of the source that is
      // gone would be taken for another track's.
      {"texts of two names swapped", "DeviceFileName.bin",
       [](std::vector<char>& b) {
         const std::string text(b.begin(), b.end());
         const size_t gull = text.find("Gull.mp3"), pier = text.find("Pier.mp3");
         ASSERT_NE(gull, std::string::npos);
         ASSERT_NE(pier, std::string::npos);
         for (size_t i = 0; i < 4; ++i) std::swap(b[gull + i], b[pier + i]);
       },
       "names are damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(scratch_.File("data"));
    std::filesystem::remove_all(Device());
    std::filesystem::create_directories(Device());
    ASSERT_EQ(Shell("cp " + Quote(scratch_.File("Gull.keep")) + " " + Quote(album + "/Gull.mp3") + " 2>/dev/null; true")
                  .Status,
              0);
    EXPECT_EQ(AddSync(), "4242\n");
    const Outcome first = Driver("run 4242");
    ASSERT_EQ(first.Status, 0) << first.Output;

    std::vector<char> bytes = ReadAll(Profile(c.File));
    ASSERT_FALSE(bytes.empty());
    c.Damage(bytes);
    WriteAll(Profile(c.File), bytes);
    // A source gone since: a sound list would have its file deleted.
    std::filesystem::rename(album + "/Gull.mp3", scratch_.File("Gull.keep"));

    const Outcome second = Driver("run 4242");
    EXPECT_TRUE(Contains(second.Output, c.Said)) << second.Output;
    // A damaged file list is kept aside as it was, and the notice says where.
    if (std::string(c.File).rfind("FileList-", 0) == 0) {
      std::string kept;
      for (const auto& entry : std::filesystem::directory_iterator(Profile("")))
        if (entry.path().filename().string().rfind("FileList-4242-damaged-", 0) == 0) kept = entry.path().string();
      ASSERT_FALSE(kept.empty()) << "the damaged list was not kept";
      EXPECT_TRUE(Contains(second.Output, kept)) << second.Output;
      EXPECT_EQ(ReadAll(kept), bytes);
    }
    std::string names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Device()))
      if (entry.is_regular_file()) names += entry.path().filename().string() + "\n";
    for (const std::string& title : {"Tide", "Pier", "Kelp"})
      EXPECT_TRUE(std::filesystem::is_regular_file(Device() + "/Mara/Harbour/" + title + ".mp3")) << names;
    EXPECT_FALSE(Contains(names, "(2)")) << names;

    const Outcome third = Driver("run 4242");
    EXPECT_TRUE(Contains(third.Output, " Library contains 3 tracks, 0 tracks requiring syncing")) << third.Output;
    EXPECT_FALSE(Contains(third.Output, c.Said)) << third.Output;
  }
}

}  // namespace
