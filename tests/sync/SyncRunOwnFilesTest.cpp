// Whole runs to a folder that holds files the sync did not store, or no longer the files
// it stored: a user's file put in place of a copy outlives its source's deletion (also a
// delete-all run) and the run says so, and a sync whose file list was lost takes its
// copies back instead of storing the library a second time.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/SyncRunTestSupport.h"

using namespace runtest;

namespace {

class SyncRunOwnFilesTest : public SyncRunTestBase, public ::testing::WithParamInterface<int> {
protected:
  void SetUp() override { MakeLibrary(); }

  std::string DetailedText() const { return ReadUtf16Log(DetailedLog()); }
};

// 0: DelMissingFiles 0; 1: DelMissingFiles 1; 2: a delete-all run.
TEST_P(SyncRunOwnFilesTest, AUsersFileInPlaceOfACopySurvivesItsSourcesDeletion) {
  const int mode = GetParam();
  NTag settings;
  DefaultSettings(settings);
  settings.SetTag(L"DelMissingFiles", mode == 0 ? L"0" : L"1");
  StartEngine(settings);
  const std::string first = RunOnce();
  ASSERT_NE(first.find("Successfully completed in"), std::string::npos) << first;
  const std::string copy = Dest() + "/Mara/Harbour/Beacon.mp3";
  ASSERT_TRUE(fs::exists(copy));
  // The user's own file under the copy's name; then the source leaves the library.
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << "the user's own recording";
  fs::remove(Album() + "/Beacon.mp3");
  if (mode == 2) clsSyncManager::SetNextSyncOption(kID, 16);
  const size_t before = DetailedText().size();
  const std::string second = RunOnce();
  const std::string detailed = DetailedText().substr(before);
  EXPECT_EQ(DestinationText(copy), "the user's own recording") << detailed;
  if (mode == 0) {
    // The main folder keeps its copies: nothing is deleted, nothing fails.
    EXPECT_NE(second.find("Successfully completed in"), std::string::npos) << second << detailed;
    return;
  }
  EXPECT_NE(second.find("Sync incomplete"), std::string::npos) << second << detailed;
  EXPECT_EQ(second.find("Successfully completed"), std::string::npos) << second;
  EXPECT_NE(detailed.find(" Not deleting Mara/Harbour/Beacon.mp3: it is not the file this sync stored there"),
            std::string::npos)
      << detailed;
  // A delete-all run deletes the sync's own copies all the same.
  if (mode == 2) {
    EXPECT_EQ(Tree(Dest()), std::vector<std::string>{"Mara/Harbour/Beacon.mp3"});
  }
  // The file is the user's now: a later run neither deletes it nor fails on it.
  const std::string third = RunOnce();
  EXPECT_NE(third.find("Successfully completed in"), std::string::npos) << third;
  EXPECT_EQ(DestinationText(copy), "the user's own recording");
}

INSTANTIATE_TEST_SUITE_P(Modes, SyncRunOwnFilesTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "KeepMissing" : info.param == 1 ? "DeleteMissing"
                                                                                                : "DeleteAll");
                         });

class SyncRunLostRecordsTest : public SyncRunTestBase {
protected:
  void SetUp() override { MakeLibrary(); }
};

// A sync made anew over the destination of an old one (its file list gone): every file
// the run would store lies there with the very bytes, so each is adopted: the tree stays
// as it was, nothing is numbered, and the run is a success. Its deletions reach them.
TEST_F(SyncRunLostRecordsTest, ANewSyncOverAnOldDestinationTakesItsCopiesBack) {
  NTag settings;
  DefaultSettings(settings);
  StartEngine(settings);
  const std::string first = RunOnce();
  ASSERT_NE(first.find("Successfully completed in"), std::string::npos) << first;
  const std::vector<std::string> stored = Tree(Dest());
  ASSERT_EQ(stored.size(), 4u);
  engine_.reset();
  fs::remove(Profile("FileList-4242.fl"));
  StartEngine(settings);
  const size_t before = ReadUtf16Log(DetailedLog()).size();
  const std::string second = RunOnce();
  const std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
  EXPECT_NE(second.find("Successfully completed in"), std::string::npos) << second << detailed;
  EXPECT_EQ(Tree(Dest()), stored) << detailed;
  EXPECT_EQ(Count(detailed, "holds this track's bytes already"), 4u) << detailed;
  // They are the sync's own again: a third run stores nothing, and a track that leaves
  // the library takes its copy with it.
  const std::string third = RunOnce();
  EXPECT_NE(third.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << third;
  fs::remove(Album() + "/Beacon.mp3");
  const std::string fourth = RunOnce();
  EXPECT_NE(fourth.find("Successfully completed in"), std::string::npos) << fourth;
  EXPECT_FALSE(fs::exists(Dest() + "/Mara/Harbour/Beacon.mp3"));
  EXPECT_EQ(Tree(Dest()).size(), 3u);
}

}  // namespace
