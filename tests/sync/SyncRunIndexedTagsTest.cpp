// A sync run in the engine that indexed the library itself takes each source's tags and
// format from that pass instead of opening the source again. What it stores (the names
// made from the tags, the copies with their tags rewritten where the settings ask) is
// the same as a run of an engine that found the index on disk and opened every source.

#include <map>
#include <numeric>
#include <vector>

#include "sync/clsLibraryIndexer.h"

#include "sync/SyncRunTestSupport.h"

using namespace runtest;

namespace {

struct IndexedCase {
  const char* Name;
  const wchar_t* Setting;  // one more setting of the sync (empty: none)
  const wchar_t* Value;
};

class SyncRunIndexedTagsTest : public SyncRunTestBase, public ::testing::WithParamInterface<IndexedCase> {
protected:
  // Every file under the destination, by its path there, with its bytes for the copies.
  std::map<std::string, std::vector<uint8_t>> Stored() const {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const std::string& file : Tree(Dest()))
      files[file] = fs::path(file).extension() == ".mp3" ? SyncTestEnv::ReadBytes(Dest() + "/" + file)
                                                         : std::vector<uint8_t>();
    return files;
  }
};

TEST_P(SyncRunIndexedTagsTest, RunFromIndexStoresWhatRunFromSourcesStores) {
  const IndexedCase& c = GetParam();
  MakeLibrary();
  // A second copied track in another album, with tags of its own to name it by.
  const std::string wav = env_.Root() + "/tone.wav";
  fs::create_directories(Library() + "/Ola/Fjord");
  ASSERT_EQ(Shell("lame --quiet -b 96 --tt Skerry --ta Ola --tl Fjord --tn 3 " + Q(wav) + " " +
                  Q(Library() + "/Ola/Fjord/track03.mp3")),
            0);
  NTag settings;
  DefaultSettings(settings);
  if (*c.Setting) settings.SetTag(c.Setting, c.Value);

  // This engine's own pass reads every source: its run opens none of them.
  StartEngine(settings);
  const std::string first = RunOnce();
  EXPECT_NE(first.find(" Library contains 5 tracks, 5 tracks requiring syncing"), std::string::npos) << first;
  EXPECT_NE(first.find("Successfully completed in"), std::string::npos) << first;
  EXPECT_EQ(engine_->Pool().DecisionsFromIndex(), 5u);
  const auto fromIndex = Stored();
  ASSERT_EQ(fromIndex.size(), 5u);
  EXPECT_EQ(fromIndex.count("Ola/Fjord/Skerry.mp3"), 1u);

  // A new engine finds the index on disk and every source unchanged: its run opens each
  // source to decide.
  engine_.reset();
  fs::remove_all(Dest());
  fs::create_directories(Dest());
  fs::remove(Profile("FileList-4242.fl"));
  StartEngine(settings);
  const std::string second = RunOnce();
  EXPECT_NE(second.find(" Library contains 5 tracks, 5 tracks requiring syncing"), std::string::npos) << second;
  EXPECT_NE(second.find("Successfully completed in"), std::string::npos) << second;
  EXPECT_EQ(engine_->Pool().DecisionsFromIndex(), 0u);
  const auto fromSources = Stored();
  EXPECT_EQ(fromIndex, fromSources);
  const bool rewritten = fromSources.at("Mara/Harbour/Beacon.mp3") !=
                         SyncTestEnv::ReadBytes(Album() + "/Beacon.mp3");
  EXPECT_EQ(rewritten, *c.Setting != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncRunIndexedTagsTest,
                         ::testing::Values(IndexedCase{"CopiedAsTheyAre", L"", L""},
                                           IndexedCase{"CopiedWithTagsRewritten", L"RemoveMultiArtists", L"1"}),
                         [](const ::testing::TestParamInfo<IndexedCase>& info) { return std::string(info.param.Name); });

// A library whose findings run far past what is held of them in memory: the index's pass
// reads each source once and the pool opens none of them to decide, however many files
// the library has; by the run's end the pool has taken every finding kept for it.
class SyncRunReadOnceTest : public SyncRunTestBase {};

TEST_F(SyncRunReadOnceTest, EachSourceIsReadOncePerRun) {
  constexpr int kFolders = 12;
  constexpr int kPerFolder = 100;
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.1, 16, 44100, 2, 0.3);
  // A long comment makes each finding some hundreds of bytes: more than a megabyte in all.
  const std::string comment(600, 'c');
  const std::string base = env_.Root() + "/base.mp3";
  ASSERT_EQ(Shell("lame --quiet --add-id3v2 -b 64 --tt Beacon --ta Mara --tl Harbour --tc " + comment + " " + Q(wav) +
                  " " + Q(base)),
            0);
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = Library() + "/f" + std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < kPerFolder; ++i) fs::copy_file(base, folder + "/t" + std::to_string(i) + ".mp3");
  }
  constexpr size_t kFiles = kFolders * kPerFolder;
  NTag settings;
  DefaultSettings(settings);
  settings.SetTag(L"Naming", L"[subpath]/[origfilename]");

  struct HookReset {
    ~HookReset() { clsLibraryIndexer::SetSliceHookForTesting(nullptr); }
  } reset;
  std::mutex readLock;
  std::vector<size_t> slices;
  clsLibraryIndexer::SetSliceHookForTesting([&](size_t read) {
    std::lock_guard<std::mutex> guard(readLock);
    slices.push_back(read);
    return true;
  });
  StartEngine(settings);
  const std::string log = RunOnce(600);
  EXPECT_NE(log.find(" Library contains 1200 tracks, 1200 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  {
    std::lock_guard<std::mutex> guard(readLock);
    EXPECT_EQ(std::accumulate(slices.begin(), slices.end(), size_t{0}), kFiles);
  }
  EXPECT_EQ(engine_->Pool().DecisionsFromIndex(), kFiles);
  EXPECT_EQ(engine_->Indexer().CarriedCount(), 0u);
  EXPECT_EQ(Tree(Dest()).size(), kFiles);
}

}  // namespace
