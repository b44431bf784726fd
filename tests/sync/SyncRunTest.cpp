// Whole sync runs through the engine: a requested run of a folder sync converts and
// copies a small library, a second run finds nothing to do, a changed source is stored
// again, deleted sources leave the destination, and a library folder that cannot be read
// or holds nothing any more, or a deletion that fails, never passes for a successful run.

#include "sync/SyncRunTestSupport.h"

using namespace runtest;

namespace {

class SyncRunTest : public SyncRunTestBase {
protected:
  void SetUp() override {
    MakeLibrary();
    NTag settings;
    DefaultSettings(settings);
    StartEngine(settings);
  }

  std::string Stored(const std::string& relative) const { return Dest() + "/" + relative; }

  // The AIFF file a FLAC source became (the AIFF encoder's extension).
  std::string StoredAiff(const std::string& title) const {
    for (const char* extension : {".aif", ".aiff", ".aifc"}) {
      const std::string path = Stored("Mara/Harbour/" + title + extension);
      if (fs::exists(path)) return path;
    }
    return std::string();
  }
};

TEST_F(SyncRunTest, FirstRunConvertsCopiesAndRecords) {
  const std::string log = RunOnce();
  EXPECT_NE(log.find("Sync started on"), std::string::npos) << log;
  EXPECT_NE(log.find(" Library contains 4 tracks, 4 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  EXPECT_EQ(log.find(" Error:"), std::string::npos) << log;

  for (const char* title : {"Tide", "Shore", "Gull"}) {
    const std::string path = StoredAiff(title);
    ASSERT_FALSE(path.empty()) << title << " was not stored";
    // "Frequency" only caps what may be copied; the converted file keeps the source's rate.
    EXPECT_EQ(pooltest::Soxi("-r", path), "44100") << path;
    EXPECT_EQ(pooltest::Soxi("-b", path), "16") << path;
    EXPECT_EQ(pooltest::Soxi("-c", path), "2") << path;
  }
  EXPECT_EQ(SyncTestEnv::ReadBytes(Stored("Mara/Harbour/Beacon.mp3")), SyncTestEnv::ReadBytes(Album() + "/Beacon.mp3"));
  for (const std::string& file : Tree(Dest())) EXPECT_EQ(file.find("._x"), std::string::npos) << file;
  EXPECT_EQ(Tree(Dest()).size(), 4u);

  const std::vector<uint8_t> summary = SyncTestEnv::ReadBytes(SummaryLog());
  ASSERT_GE(summary.size(), 2u);
  EXPECT_EQ(summary[0], 0xFF);
  EXPECT_EQ(summary[1], 0xFE);
  EXPECT_EQ(SyncTestEnv::ReadBytes(Profile("FileList-4242.fl")).size(), 4u * 44u);

  std::unique_ptr<NTag> saved = SavedSettings(L"DateLastSync");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->GetTag(L"DateLastSync").IsEmpty());
  EXPECT_EQ(saved->GetTag(L"LastSyncIncomplete"), L"0");

  // Nothing changed: nothing is converted or stored.
  const size_t children = ChildrenStarted();
  EXPECT_EQ(children, 3u);
  const std::string second = RunOnce();
  EXPECT_NE(second.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << second;
  EXPECT_NE(second.find("Successfully completed in"), std::string::npos) << second;
  EXPECT_EQ(ChildrenStarted(), children);

  // A new tag on the MP3: that one file is stored again, with the new tag.
  MakeMp3("second");
  Touch(Album() + "/Beacon.mp3", 5);
  const std::string third = RunOnce();
  EXPECT_NE(third.find(" Library contains 4 tracks, 1 tracks requiring syncing"), std::string::npos) << third;
  EXPECT_EQ(SyncTestEnv::ReadBytes(Stored("Mara/Harbour/Beacon.mp3")), SyncTestEnv::ReadBytes(Album() + "/Beacon.mp3"));
  EXPECT_EQ(ChildrenStarted(), children);

  // A deleted source leaves the destination.
  fs::remove(Album() + "/Gull.flac");
  const std::string fourth = RunOnce();
  EXPECT_NE(fourth.find(" Library contains 3 tracks, 0 tracks requiring syncing"), std::string::npos) << fourth;
  EXPECT_TRUE(StoredAiff("Gull").empty());
  EXPECT_FALSE(StoredAiff("Tide").empty());
  EXPECT_EQ(Tree(Dest()).size(), 3u);

  // An existing, readable library folder that holds no files any more, where the last
  // run found some, is what an unmounted disk's mount point looks like: the destination
  // keeps every file and the run fails, saying why.
  for (const char* name : {"Tide.flac", "Shore.flac", "Beacon.mp3", "._x.flac"}) fs::remove(Album() + "/" + name);
  const std::vector<std::string> kept = Tree(Dest());
  ASSERT_EQ(kept.size(), 3u);
  const std::string fifth = RunOnce();
  EXPECT_NE(fifth.find(" Library folder " + Library() + " holds no files; nothing was changed on the destination"),
            std::string::npos)
      << fifth;
  EXPECT_NE(fifth.find("Sync incomplete (see detailed log)."), std::string::npos) << fifth;
  EXPECT_EQ(Tree(Dest()), kept);
  EXPECT_EQ(ChildrenStarted(), children);

  // Emptying the destination on purpose is the "Delete all files" next-run option.
  clsSyncManager::SetNextSyncOption(kID, 16);
  const std::string sixth = RunOnce();
  EXPECT_NE(sixth.find("Successfully completed in"), std::string::npos) << sixth;
  EXPECT_TRUE(Tree(Dest()).empty());
  EXPECT_TRUE(Folders(Dest()).empty());
  // The library is known to be empty now: the next run completes and changes nothing.
  const std::string seventh = RunOnce();
  EXPECT_NE(seventh.find(" Library contains 0 tracks, 0 tracks requiring syncing"), std::string::npos) << seventh;
  EXPECT_NE(seventh.find("Successfully completed in"), std::string::npos) << seventh;
}

// A file the index cannot read (a FLAC header and then garbage) is left out of the run,
// and the detailed log names it; the rest of the library syncs as ever.
TEST_F(SyncRunTest, AFileNoReaderTakesIsNamedInTheDetailedLog) {
  std::vector<uint8_t> broken = {'f', 'L', 'a', 'C'};
  for (int i = 0; i < 4096; ++i) broken.push_back(static_cast<uint8_t>((i * 7919 + 13) & 0xFF));
  const std::string path = Album() + "/Broken.flac";
  SyncTestEnv::WriteBytes(path, broken);
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Library contains 4 tracks, 4 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  const std::string detailed = ReadUtf16Log(DetailedLog());
  EXPECT_NE(detailed.find("  Left out '" + path + "': it cannot be read as audio\r\n"), std::string::npos) << detailed;
  EXPECT_EQ(detailed.find("Left out '" + Album() + "/Tide.flac'"), std::string::npos) << detailed;
  EXPECT_EQ(Tree(Dest()).size(), 4u);

  // Mended, it is indexed and stored, and named no more.
  fs::remove(path);
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.5 sine 330").c_str()), 0);
  const size_t before = detailed.size();
  const std::string again = RunOnce();
  EXPECT_NE(again.find(" Library contains 5 tracks, 1 tracks requiring syncing"), std::string::npos) << again;
  EXPECT_EQ(ReadUtf16Log(DetailedLog()).find("Left out '" + path, before), std::string::npos);
  EXPECT_EQ(Tree(Dest()).size(), 5u);
}

TEST_F(SyncRunTest, UnreadableLibraryFolderChangesNothing) {
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);
  const std::vector<std::string> before = Tree(Dest());
  ASSERT_EQ(before.size(), 4u);

  // As an unmounted disk looks: the library folder is not there.
  fs::rename(Library(), env_.Root() + "/library-away");
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Library folder "), std::string::npos) << log;
  EXPECT_NE(log.find("cannot be read; nothing was changed on the destination"), std::string::npos) << log;
  EXPECT_NE(log.find("Sync incomplete (see detailed log)."), std::string::npos) << log;
  EXPECT_EQ(log.find("Successfully completed"), std::string::npos) << log;
  EXPECT_EQ(Tree(Dest()), before);
  EXPECT_NE(ReadUtf16Log(DetailedLog()).find("cannot be read; nothing was changed"), std::string::npos);
  std::unique_ptr<NTag> saved = SavedSettings(nullptr);
  ASSERT_TRUE(saved);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(saved->GetTag(L"LastSyncIncomplete") == L"1") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    saved = SavedSettings(nullptr);
  }
  EXPECT_EQ(saved->GetTag(L"LastSyncIncomplete"), L"1");

  // Back in place, the next run is whole again and removed nothing meanwhile.
  fs::rename(env_.Root() + "/library-away", Library());
  const std::string again = RunOnce();
  EXPECT_NE(again.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << again;
  EXPECT_NE(again.find("Successfully completed in"), std::string::npos) << again;
}

TEST_F(SyncRunTest, FailedDeletionFailsTheRun) {
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);
  const std::string gull = StoredAiff("Gull");
  ASSERT_FALSE(gull.empty());
  // A folder where the stored file was cannot be deleted as a file.
  fs::remove(gull);
  fs::create_directories(gull + "/kept");
  fs::remove(Album() + "/Gull.flac");

  const std::string log = RunOnce();
  EXPECT_NE(log.find("Sync incomplete (see detailed log)."), std::string::npos) << log;
  EXPECT_EQ(log.find("Successfully completed"), std::string::npos) << log;
  EXPECT_NE(log.find(" Some files could not be removed from the destination"), std::string::npos) << log;
  const std::string detailed = ReadUtf16Log(DetailedLog());
  EXPECT_NE(detailed.find(" Deleting: Mara/Harbour/Gull"), std::string::npos) << detailed;
  EXPECT_NE(detailed.find(" Unable to delete file."), std::string::npos) << detailed;
  EXPECT_TRUE(fs::is_directory(gull + "/kept"));
}

TEST_F(SyncRunTest, AFailedConversionLeavesTheRunIncomplete) {
  // The first conversion fails, as it would on a damaged file; later ones go through.
  // (mkdir is atomic: of conversions started at once, only one fails.)
  const std::string failed = env_.Root() + "/failed-once";
  std::ofstream(converter_) << "#!/bin/sh\nif mkdir " << Q(failed)
                            << " 2>/dev/null; then echo 'Error: cannot decode' >&2; exit 1; fi\nexec "
                            << Q(POOL_TEST_CHILD) << " \"$@\"\n";
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Library contains 4 tracks, 4 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Sync incomplete (see detailed log)."), std::string::npos) << log;
  EXPECT_EQ(log.find("Successfully completed"), std::string::npos) << log;
  // The others are stored all the same.
  int stored = 0;
  for (const char* title : {"Tide", "Shore", "Gull"}) stored += StoredAiff(title).empty() ? 0 : 1;
  EXPECT_EQ(stored, 2);
  // The failed one was not recorded as stored: the next run converts it.
  const std::string again = RunOnce();
  EXPECT_NE(again.find(" Library contains 4 tracks, 1 tracks requiring syncing"), std::string::npos) << again;
  EXPECT_NE(again.find("Successfully completed"), std::string::npos) << again;
  for (const char* title : {"Tide", "Shore", "Gull"}) EXPECT_FALSE(StoredAiff(title).empty()) << title;
}

}  // namespace
