#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "engine/ModuleRegistry.h"
#include "engine/STNStdReport.h"
#include "engine/clkVDecoder.h"
#include "foundation/text/XNativePath.h"
#include "sync/SyncDB.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "SyncTestEnv.h"

namespace fs = std::filesystem;

namespace {

std::string Narrow(const XStr& text) {
  XStr copy(text.p);
  return copy.GetUTF8();
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A short FLAC tagged by flac itself, with a given modification time.
void MakeFlac(const std::string& path, const std::string& tags, const std::string& date) {
  fs::create_directories(fs::path(path).parent_path());
  const std::string wav = path + ".src.wav";
  ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.05 sine 440"), 0);
  ASSERT_EQ(Shell("flac -s -f " + tags + " -o '" + path + "' '" + wav + "'"), 0);
  fs::remove(wav);
  ASSERT_EQ(Shell("touch -d '" + date + "' '" + path + "'"), 0);
}

bool Mp3Decodable() {
  clkVDecoder decoder;
  const STNStdReport report(-1, -1, -1);
  return clkVDecoder::LoadForFile(L".mp3", decoder, report);
}

class LibraryIndexerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }

  void SetUp() override {
    lib = env.Root() + "/Music";
    MakeFlac(lib + "/Mara/Harbour/01.flac", "-T ARTIST=Mara -T ALBUM=Harbour -T TITLE=Tide", "2024-03-03 10:00");
    MakeFlac(lib + "/Mara/Harbour/02.flac", "-T ARTIST=Mara -T ALBUM=Harbour -T TITLE=Quay", "2024-03-03 09:00");
    MakeFlac(lib + "/Olle/Fjord/01.flac", "-T ARTIST=Olle -T ALBUM=Fjord -T 'ALBUMARTIST=Olle Band'",
             "2024-02-02 10:00");
    MakeFlac(lib + "/Ina/Stone/01.flac", "-T ARTIST=Ina -T ALBUM=Stone -T GENRE=Folk -T GENRE=Pop -T GENRE=Jazz",
             "2024-01-01 10:00");
    MakeFlac(lib + "/loose.flac", "", "2023-01-01 10:00");
    MakeFlac(lib + "/upper/SONG.FLAC", "-T ARTIST=Ina -T ALBUM=Stone", "2023-06-01 10:00");
    MakeFlac(lib + "/.Trashes/t.flac", "-T ARTIST=Mara -T ALBUM=Old", "2022-01-01 10:00");
    MakeFlac(lib + "/$RECYCLE.BIN/r.flac", "-T ARTIST=Gone", "2022-01-01 10:00");
    MakeFlac(lib + "/@recycle/r.flac", "-T ARTIST=Gone", "2022-01-01 10:00");
    MakeFlac(lib + "/Mara/._01.flac", "-T ARTIST=Mara", "2022-01-01 10:00");
    // A killed conversion's hidden temporary file keeps its output's extension; neither it
    // nor a hidden track of the user's look-alike name is a track.
    MakeFlac(lib + "/Mara/Harbour/.03.flac.p4321.rewrite.tmp.flac", "-T ARTIST=Mara -T TITLE=Half",
             "2024-03-03 10:00");
    MakeFlac(lib + "/Mara/Harbour/.04.flac.p4321.2.rewrite.tmp.flac", "-T ARTIST=Mara", "2024-03-03 10:00");
    SyncTestEnv::WriteBytes(lib + "/notes.txt", {'x'});
    // A link back up the tree is followed once, not round and round.
    fs::create_directory_symlink("..", lib + "/Mara/loop");
    files = 7;
  }

  std::string lib;
  size_t files = 0;
  SyncTestEnv env;
};

XStrList Folders(const std::string& folder) {
  XStrList list;
  list.Add(XStr::FromUTF8(folder.c_str()));
  return list;
}

const STFileInDB* Find(clsLibraryIndexer& indexer, const std::string& path) {
  return indexer.FindFile(SyncDB::HashString(XStr::FromUTF8(path.c_str())));
}

TEST_F(LibraryIndexerTest, IndexesTagsAndFeedsTheSelections) {
  bool withMp3 = Mp3Decodable();
  if (withMp3) {
    ASSERT_EQ(Shell("sox -n -r 44100 -c 1 '" + env.Root() + "/t.wav' synth 0.1 sine 440"), 0);
    ASSERT_EQ(Shell("lame --quiet --tt Swell --ta Mara --tl Harbour '" + env.Root() + "/t.wav' '" + lib + "/Mara/Harbour/03.mp3'"), 0);
    ASSERT_EQ(Shell("touch -d '2024-03-03 08:00' '" + lib + "/Mara/Harbour/03.mp3'"), 0);
    ++files;
  } else {
    std::cerr << "No module decodes .mp3 yet: the library is indexed without its MP3 file.\n";
  }
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  ASSERT_EQ(indexer.FileCount(), files);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("FileNamesHash.bin")).size(), 360 * files);

  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  const STFileInDB* tide = Find(indexer, lib + "/Mara/Harbour/01.flac");
  ASSERT_NE(tide, nullptr);
  EXPECT_EQ(Narrow(indexer.MetaValueFromHash(tide->Meta[1][0], 1)), "Mara - Harbour");
  EXPECT_EQ(Narrow(indexer.MetaValueFromHash(tide->Meta[0][0], 0)), "Mara");
  EXPECT_EQ(Narrow(indexer.FileNameFromHash(tide->PathHash)), lib + "/Mara/Harbour/01.flac");
  EXPECT_EQ(tide->Size, fs::file_size(lib + "/Mara/Harbour/01.flac"));
  EXPECT_EQ(tide->Meta[6][0], 0);
  const STFileInDB* fjord = Find(indexer, lib + "/Olle/Fjord/01.flac");
  ASSERT_NE(fjord, nullptr);
  EXPECT_EQ(Narrow(indexer.MetaValueFromHash(fjord->Meta[1][0], 1)), "Olle Band - Fjord");
  const STFileInDB* loose = Find(indexer, lib + "/loose.flac");
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(Narrow(indexer.MetaValueFromHash(loose->Meta[0][0], 0)), "[no Artist]");
  const STFileInDB* stone = Find(indexer, lib + "/Ina/Stone/01.flac");
  ASSERT_NE(stone, nullptr);
  EXPECT_EQ(Narrow(indexer.MetaValueFromHash(stone->Meta[5][2], 5)), "Jazz");
  EXPECT_NE(Find(indexer, lib + "/upper/SONG.FLAC"), nullptr);
  EXPECT_NE(Find(indexer, lib + "/.Trashes/t.flac"), nullptr);
  EXPECT_EQ(Find(indexer, lib + "/Mara/._01.flac"), nullptr);
  EXPECT_EQ(Find(indexer, lib + "/Mara/Harbour/.03.flac.p4321.rewrite.tmp.flac"), nullptr);
  EXPECT_EQ(Find(indexer, lib + "/Mara/Harbour/.04.flac.p4321.2.rewrite.tmp.flac"), nullptr);
  EXPECT_EQ(indexer.MetaUsage(SyncDB::HashString(L"Mara - Harbour"), 1), withMp3 ? 3u : 2u);
  if (withMp3) {
    const STFileInDB* swell = Find(indexer, lib + "/Mara/Harbour/03.mp3");
    ASSERT_NE(swell, nullptr);
    EXPECT_EQ(Narrow(indexer.MetaValueFromHash(swell->Meta[1][0], 1)), "Mara - Harbour");
  }

  std::vector<int64_t> source;
  for (const auto& list : indexer.FileLists())
    for (const STFileInDB& r : list) source.push_back(r.PathHash);
  clsASync sync;
  NTag settings;
  settings.SetTag(L"SPLNewAlbumCount", L"2");
  std::vector<int64_t> newest;
  sync.GetNewAlbums(newest, settings, source);
  std::vector<std::string> names;
  for (int64_t h : newest) names.push_back(Narrow(indexer.FileNameFromHash(h)).substr(lib.size()));
  std::vector<std::string> expected = {"/Mara/Harbour/01.flac", "/Mara/Harbour/02.flac"};
  if (withMp3) expected.push_back("/Mara/Harbour/03.mp3");
  expected.push_back("/Olle/Fjord/01.flac");
  EXPECT_EQ(names, expected);

  settings.SetTag(L"SPLNewTrackCount", L"3");
  std::vector<int64_t> tracks;
  sync.GetNewTracks(tracks, settings, source);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0], tide->PathHash);

  settings.SetTag(L"SPLRndTrackCount", L"100");
  std::vector<int64_t> random;
  sync.GetRandomTracks(random, settings, source);
  EXPECT_EQ(random.size(), source.size());
  settings.SetTag(L"SPLRndAlbumCount", L"100");
  std::vector<int64_t> albums;
  sync.GetRandomAlbums(albums, settings, source);
  // A file without an album tag is no album: every other file is taken.
  EXPECT_EQ(albums.size(), source.size() - 1);
  EXPECT_EQ(std::count(albums.begin(), albums.end(), loose->PathHash), 0);

  // Chosen albums: album-artist hash plus album hash, as the settings store them.
  const uint64_t key = static_cast<uint64_t>(fjord->Meta[4][0]) + static_cast<uint64_t>(fjord->Meta[1][0]);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(key >> (8 * i));
  settings.AddTagData(L"AlbumHashChoosen", bytes, 8);
  std::vector<int64_t> chosen;
  sync.GetChosenAlbums(chosen, settings, source);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], fjord->PathHash);
}

// Untagged tracks are the newest of the library: New Albums still picks a tagged album,
// and Random Albums never takes them for one.
TEST_F(LibraryIndexerTest, AlbumSelectionsTakeUntaggedTracksForNoAlbum) {
  ASSERT_EQ(Shell("touch -d '2025-05-05 10:00' '" + lib + "/loose.flac'"), 0);
  MakeFlac(lib + "/loose2.flac", "-T TITLE=Drift", "2025-05-06 10:00");
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  ASSERT_EQ(indexer.FileCount(), files + 1);
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  std::vector<int64_t> source;
  for (const auto& list : indexer.FileLists())
    for (const STFileInDB& r : list) source.push_back(r.PathHash);
  auto names = [&](const std::vector<int64_t>& hashes) {
    std::vector<std::string> out;
    for (int64_t h : hashes) out.push_back(Narrow(indexer.FileNameFromHash(h)).substr(lib.size()));
    std::sort(out.begin(), out.end());
    return out;
  };
  clsASync sync;
  NTag settings;
  settings.SetTag(L"SPLNewAlbumCount", L"1");
  std::vector<int64_t> newest;
  sync.GetNewAlbums(newest, settings, source);
  EXPECT_EQ(names(newest), (std::vector<std::string>{"/Mara/Harbour/01.flac", "/Mara/Harbour/02.flac"}));

  settings.SetTag(L"SPLRndAlbumCount", L"1000");
  std::vector<int64_t> albums;
  sync.GetRandomAlbums(albums, settings, source);
  for (const std::string& name : names(albums)) EXPECT_EQ(name.find("/loose"), std::string::npos) << name;
  EXPECT_EQ(albums.size(), source.size() - 2);
}

// A count below 1 selects nothing, for every selection; 1 selects something.
TEST_F(LibraryIndexerTest, CountsBelowOneSelectNothing) {
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  ASSERT_EQ(indexer.FileCount(), files);
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  std::vector<int64_t> source;
  for (const auto& list : indexer.FileLists())
    for (const STFileInDB& r : list) source.push_back(r.PathHash);
  clsASync sync;
  using Selection = void (clsASync::*)(std::vector<int64_t>&, NTag&, const std::vector<int64_t>&);
  const struct {
    const wchar_t* Count;
    Selection Select;
  } selections[] = {{L"SPLNewAlbumCount", &clsASync::GetNewAlbums},
                    {L"SPLNewTrackCount", &clsASync::GetNewTracks},
                    {L"SPLRndAlbumCount", &clsASync::GetRandomAlbums},
                    {L"SPLRndTrackCount", &clsASync::GetRandomTracks}};
  for (const auto& selection : selections) {
    for (const wchar_t* count : {L"-1", L"0", L"-9223372036854775807", L"", L"none"}) {
      NTag counted;
      counted.SetTag(selection.Count, count);
      std::vector<int64_t> picked;
      (sync.*selection.Select)(picked, counted, source);
      EXPECT_TRUE(picked.empty()) << Narrow(XStr(selection.Count)) << "=" << Narrow(XStr(count));
    }
    NTag one;
    one.SetTag(selection.Count, L"1");
    std::vector<int64_t> picked;
    (sync.*selection.Select)(picked, one, source);
    EXPECT_FALSE(picked.empty()) << Narrow(XStr(selection.Count));
  }
}

TEST_F(LibraryIndexerTest, LaterPassesFollowChangesAndKeepAMissingFolder) {
  {
    clsSyncManager engine;
    engine.Indexer().AddLibraryPaths(Folders(lib));
    engine.WaitWhileIndexing();
    ASSERT_EQ(engine.Indexer().FileCount(), files);
  }
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  ASSERT_EQ(indexer.FileCount(), files);  // loaded from the files
  const int64_t harbour = SyncDB::HashString(L"Mara - Harbour");
  // A touched file is read again and its values keep their counts.
  ASSERT_EQ(Shell("touch '" + lib + "/Mara/Harbour/01.flac'"), 0);
  fs::remove(lib + "/loose.flac");
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  EXPECT_EQ(indexer.FileCount(), files - 1);
  EXPECT_EQ(indexer.MetaUsage(harbour, 1), 2u);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("FileNamesHash.bin")).size(), 360 * (files - 1));

  // An unmounted or unreadable library folder is not a library whose files were deleted.
  fs::rename(lib, lib + ".away");
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.FileCount(), files - 1);
  fs::rename(lib + ".away", lib);
  fs::remove(lib + "/upper/SONG.FLAC");
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.FileCount(), files - 2);

  indexer.ClearIndex();
  EXPECT_EQ(indexer.FileCount(), 0u);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("FileNames.bin")).size(), 0u);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("FileNamesHash.bin")).size(), 0u);
  engine.ReindexAllAndWait();
  EXPECT_EQ(indexer.FileCount(), files - 2);
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  const STFileInDB* tide = Find(indexer, lib + "/Mara/Harbour/01.flac");
  ASSERT_NE(tide, nullptr);
  EXPECT_EQ(Narrow(indexer.MetaValueFromHash(tide->Meta[1][0], 1)), "Mara - Harbour");
}

// A folder whose listing fails for a reason other than a refused permission (here its
// path is longer than the system takes) is named with the system's words alone, which
// the run's note puts after "could not be read"; the files found elsewhere are indexed.
TEST_F(LibraryIndexerTest, AFolderThatCannotBeListedIsNamedWithTheSystemsWords) {
  std::string deep = lib + "/deep";
  const std::string part(200, 'd');
  // Made one level at a time from inside the last: no path given to the system is long.
  fs::create_directories(deep);
  // The levels stay open: the chain is removed from the inside out at the end, as no path
  // to its far end can be given.
  std::vector<int> levels{::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(levels.back(), 0);
  struct Remover {
    std::vector<int>& Levels;
    std::string Part;
    ~Remover() {
      for (size_t i = Levels.size(); i-- > 0;) {
        if (i + 1 < Levels.size()) ::unlinkat(Levels[i], Part.c_str(), AT_REMOVEDIR);
        ::close(Levels[i]);
      }
    }
  } remover{levels, part};
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(::mkdirat(levels.back(), part.c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels.back(), 0);
    deep += "/" + part;
  }
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.FileCount(), files);
  bool named = false;
  for (const clsLibraryIndexer::UndecodableFile& folder : indexer.UnreadableFolders()) {
    std::string path = Narrow(folder.Path);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    EXPECT_EQ(Narrow(folder.Reason), "File name too long") << path.size();
    EXPECT_EQ(deep.rfind(path, 0), 0u) << path.size();
    named = true;
  }
  EXPECT_TRUE(named);
}

// A folder of many new files has its tags read side by side: every record still carries
// its own file's values, and a changed file among unchanged ones is read again.
TEST_F(LibraryIndexerTest, AFolderOfManyFilesGetsEachFilesOwnTags) {
  const std::string crowd = lib + "/Crowd";
  fs::create_directories(crowd);
  const std::string wav = env.Root() + "/crowd.wav";
  ASSERT_EQ(Shell("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.02 sine 440"), 0);
  constexpr int kCount = 30;
  auto name = [&](int i) { return crowd + "/" + std::to_string(100 + i) + ".flac"; };
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(Shell("flac -s -f -T ARTIST=Singer" + std::to_string(i) + " -T ALBUM=Set" + std::to_string(i % 3) +
                    " -o '" + name(i) + "' '" + wav + "'"),
              0);
  auto check = [&](clsLibraryIndexer& indexer, int changed) {
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    for (int i = 0; i < kCount; ++i) {
      const STFileInDB* record = Find(indexer, name(i));
      ASSERT_NE(record, nullptr) << name(i);
      const std::string artist = "Singer" + std::to_string(i) + (i == changed ? "b" : "");
      EXPECT_EQ(Narrow(indexer.MetaValueFromHash(record->Meta[0][0], 0)), artist);
      EXPECT_EQ(Narrow(indexer.MetaValueFromHash(record->Meta[1][0], 1)), artist + " - Set" + std::to_string(i % 3));
      EXPECT_EQ(Narrow(indexer.FileNameFromHash(record->PathHash)), name(i));
    }
  };
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  ASSERT_EQ(indexer.FileCount(), files + kCount);
  check(indexer, -1);

  ASSERT_EQ(Shell("metaflac --remove-tag=ARTIST --set-tag=ARTIST=Singer7b '" + name(7) + "'"), 0);
  ASSERT_EQ(Shell("touch -d '2030-01-01 10:00' '" + name(7) + "'"), 0);
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.FileCount(), files + kCount);
  check(indexer, 7);
  EXPECT_EQ(indexer.MetaUsage(SyncDB::HashString(L"Singer7"), 0), 0u);
  EXPECT_EQ(indexer.MetaUsage(SyncDB::HashString(L"Singer7b"), 0), 1u);
}

// The files of folders listed together are read side by side, ahead of the folder whose
// records are being made (more files than are read ahead at once): every file keeps its
// own tags, and each folder's records are made together, in the walk's order, never
// mixed with another folder's.
TEST_F(LibraryIndexerTest, FoldersReadSideBySideKeepTheirOwnTagsAndOrder) {
  constexpr int kFolders = 12;
  constexpr int kFiles = 60;
  constexpr int kOwnAlbum = 4;  // files of each folder with an album of their own
  const std::string shelf = lib + "/Shelf";
  MakeFlac(env.Root() + "/seed.flac", "", "2024-04-04 10:00");
  auto folderOf = [&](int f) { return shelf + "/F" + std::to_string(f); };
  auto name = [&](int f, int i) { return folderOf(f) + "/" + std::to_string(100 + i) + ".flac"; };
  auto album = [&](int f, int i) { return "Album" + std::to_string(f) + (i < kOwnAlbum ? "-" + std::to_string(i) : ""); };
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(folderOf(f));
    for (int i = 0; i < kFiles; ++i) fs::copy_file(env.Root() + "/seed.flac", name(f, i));
    ASSERT_EQ(Shell("metaflac --set-tag=ARTIST=Artist" + std::to_string(f) + " --set-tag=ALBUM=" + album(f, kOwnAlbum) +
                    " '" + folderOf(f) + "'/1[0-9][0-9].flac"),
              0);
    for (int i = 0; i < kOwnAlbum; ++i)
      ASSERT_EQ(Shell("metaflac --remove-tag=ALBUM --set-tag=ALBUM=" + album(f, i) + " '" + name(f, i) + "'"), 0);
  }
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  ASSERT_EQ(indexer.FileCount(), files + kFolders * kFiles);
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // each folder's first and last path offset
  for (int f = 0; f < kFolders; ++f) {
    std::pair<uint32_t, uint32_t> span{std::numeric_limits<uint32_t>::max(), 0};
    for (int i = 0; i < kFiles; ++i) {
      const STFileInDB* record = Find(indexer, name(f, i));
      ASSERT_NE(record, nullptr) << name(f, i);
      const std::string artist = "Artist" + std::to_string(f);
      EXPECT_EQ(Narrow(indexer.MetaValueFromHash(record->Meta[0][0], 0)), artist) << name(f, i);
      EXPECT_EQ(Narrow(indexer.MetaValueFromHash(record->Meta[1][0], 1)), artist + " - " + album(f, i)) << name(f, i);
      span.first = std::min(span.first, record->PathOffset);
      span.second = std::max(span.second, record->PathOffset);
    }
    spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t k = 1; k < spans.size(); ++k) EXPECT_LT(spans[k - 1].second, spans[k].first);
}

// A folder of more entries than one batch lists is listed over several: each of its
// tracks is found once with its own tags, its records are made together before those of
// its sub-folders, whose files are found as well, and a second pass finds the same.
TEST_F(LibraryIndexerTest, AFolderOfMoreEntriesThanABatchIsIndexedWhole) {
  constexpr int kTracks = 4500;
  constexpr int kOthers = 100;  // entries that are no tracks count toward a batch too
  constexpr int kTagged = 9;    // tracks with tags of their own, spread over the folder
  const std::string big = lib + "/Big";
  MakeFlac(env.Root() + "/seed.flac", "-T ARTIST=Seed", "2024-04-04 10:00");
  fs::create_directories(big);
  auto name = [&](int i) { return big + "/" + std::to_string(10000 + i) + ".flac"; };
  for (int i = 0; i < kTracks; ++i) fs::copy_file(env.Root() + "/seed.flac", name(i));
  for (int i = 0; i < kOthers; ++i) SyncTestEnv::WriteBytes(big + "/note" + std::to_string(i) + ".txt", {'x'});
  for (int k = 0; k < kTagged; ++k)
    ASSERT_EQ(Shell("metaflac --remove-tag=ARTIST --set-tag=ARTIST=Own" + std::to_string(k) + " '" +
                    name(k * kTracks / kTagged) + "'"),
              0);
  MakeFlac(big + "/Sub/inner.flac", "-T ARTIST=Inner", "2024-05-05 10:00");
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  const size_t expected = files + kTracks + 1;
  ASSERT_EQ(indexer.FileCount(), expected);
  {
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    uint32_t last = 0;
    for (int i = 0; i < kTracks; ++i) {
      const STFileInDB* record = Find(indexer, name(i));
      ASSERT_NE(record, nullptr) << name(i);
      std::string artist = "Seed";
      for (int k = 0; k < kTagged; ++k)
        if (i == k * kTracks / kTagged) artist = "Own" + std::to_string(k);
      EXPECT_EQ(Narrow(indexer.MetaValueFromHash(record->Meta[0][0], 0)), artist) << name(i);
      last = std::max(last, record->PathOffset);
    }
    const STFileInDB* inner = Find(indexer, big + "/Sub/inner.flac");
    ASSERT_NE(inner, nullptr);
    EXPECT_GT(inner->PathOffset, last);
  }
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.FileCount(), expected);
}

// A folder of more tracks than a batch lists is read and its records made in slices of
// at most kSliceEntries files. A pass stopped after a few slices keeps the records it
// made, each whole and once; the next process's pass makes the rest, so that each track
// is in the index exactly once with its own tags, and a pass after that reads nothing.
TEST_F(LibraryIndexerTest, ABigFolderIsReadInSlicesAndAStopBetweenThemLosesAndDoublesNothing) {
  constexpr int kTracks = 4500;  // more than a batch (4,096 entries) and eight slices
  constexpr int kTagged = 11;    // tracks with tags of their own, spread over the folder
  constexpr size_t kSlicesBeforeStop = 3;
  const std::string big = lib + "/Big";
  MakeFlac(env.Root() + "/seed.flac", "-T ARTIST=Seed -T ALBUM=Pile", "2024-04-04 10:00");
  fs::create_directories(big);
  auto name = [&](int i) { return big + "/" + std::to_string(10000 + i) + ".flac"; };
  for (int i = 0; i < kTracks; ++i) fs::copy_file(env.Root() + "/seed.flac", name(i));
  auto artistOf = [&](int i) {
    for (int k = 0; k < kTagged; ++k)
      if (i == k * kTracks / kTagged) return "Own" + std::to_string(k);
    return std::string("Seed");
  };
  for (int k = 0; k < kTagged; ++k)
    ASSERT_EQ(Shell("metaflac --remove-tag=ARTIST --set-tag=ARTIST=" + artistOf(k * kTracks / kTagged) + " '" +
                    name(k * kTracks / kTagged) + "'"),
              0);
  const size_t expected = files + kTracks;
  // The tracks of the big folder the index holds, each checked for its own tags and path.
  auto indexed = [&](clsLibraryIndexer& indexer) {
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    size_t count = 0;
    for (int i = 0; i < kTracks; ++i) {
      const STFileInDB* record = Find(indexer, name(i));
      if (!record) continue;
      ++count;
      EXPECT_EQ(Narrow(indexer.MetaValueFromHash(record->Meta[0][0], 0)), artistOf(i)) << name(i);
      EXPECT_EQ(Narrow(indexer.MetaValueFromHash(record->Meta[1][0], 1)), artistOf(i) + " - Pile") << name(i);
      EXPECT_EQ(Narrow(indexer.FileNameFromHash(record->PathHash)), name(i));
    }
    return count;
  };
  struct HookReset {
    ~HookReset() { clsLibraryIndexer::SetSliceHookForTesting(nullptr); }
  } reset;
  // The other folders hold a track or two each: the slices of the big folder are the full
  // ones, and the first pass stops after the third.
  std::vector<size_t> slices;
  auto full = [&] { return std::count(slices.begin(), slices.end(), clsLibraryIndexer::kSliceEntries); };
  clsLibraryIndexer::SetSliceHookForTesting([&](size_t read) {
    slices.push_back(read);
    return static_cast<size_t>(full()) < kSlicesBeforeStop;
  });
  size_t madeBeforeStop = 0;
  {
    clsSyncManager engine;
    clsLibraryIndexer& indexer = engine.Indexer();
    indexer.AddLibraryPaths(Folders(lib));
    engine.WaitWhileIndexing();
    // No slice's records are made once the pass stopped.
    ASSERT_EQ(static_cast<size_t>(full()), kSlicesBeforeStop);
    EXPECT_EQ(slices.back(), clsLibraryIndexer::kSliceEntries);
    for (size_t read : slices) EXPECT_LE(read, clsLibraryIndexer::kSliceEntries);
    madeBeforeStop = indexer.FileCount();
    EXPECT_LT(madeBeforeStop, expected);
    EXPECT_EQ(indexed(indexer), kSlicesBeforeStop * clsLibraryIndexer::kSliceEntries);
  }
  slices.clear();
  clsLibraryIndexer::SetSliceHookForTesting([&](size_t read) {
    slices.push_back(read);
    return true;
  });
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  ASSERT_EQ(indexer.FileCount(), madeBeforeStop);
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  EXPECT_EQ(indexer.FileCount(), expected);
  EXPECT_EQ(indexed(indexer), static_cast<size_t>(kTracks));
  // The tracks the stopped pass made records of are not read again, the rest are.
  size_t read = 0;
  for (size_t n : slices) {
    EXPECT_LE(n, clsLibraryIndexer::kSliceEntries);
    read += n;
  }
  EXPECT_EQ(read, expected - madeBeforeStop);
  slices.clear();
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.FileCount(), expected);
  read = 0;
  for (size_t n : slices) read += n;
  EXPECT_EQ(read, 0u);
}

// Files deleted here and there leave the index, from every one of its lists, and the
// rest stay; a file changed after its record was made is read again once, then no more.
TEST_F(LibraryIndexerTest, DeletedFilesLeaveTheIndexAndChangedOnesAreReadOnce) {
  const std::string crowd = lib + "/Many";
  constexpr int kCount = 64;
  auto name = [&](int i) { return crowd + "/" + std::to_string(1000 + i) + ".flac"; };
  MakeFlac(name(0), "-T ARTIST=Crowd", "2024-05-05 10:00");
  for (int i = 1; i < kCount; ++i) fs::copy_file(name(0), name(i));
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  ASSERT_EQ(indexer.FileCount(), files + kCount);

  for (int i = 0; i < kCount; i += 3) fs::remove(name(i));
  ASSERT_EQ(Shell("touch -d '2030-01-01 10:00' '" + name(4) + "'"), 0);
  engine.IndexPathsAndWait(Folders(lib));
  {
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    size_t kept = 0;
    for (int i = 0; i < kCount; ++i) {
      const STFileInDB* record = Find(indexer, name(i));
      EXPECT_EQ(record != nullptr, i % 3 != 0) << name(i);
      kept += record != nullptr;
    }
    EXPECT_EQ(indexer.FileCount(), files + kept);
    ASSERT_NE(Find(indexer, lib + "/Mara/Harbour/01.flac"), nullptr);
  }
  // Nothing changed since: the pass reads nothing, so the index is not written.
  const auto saved = fs::last_write_time(env.Profile("FileNamesHash.bin"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(fs::last_write_time(env.Profile("FileNamesHash.bin")), saved);
}

// Damaged index files load their whole records, in order, and never crash a look-up.
// A file's path hash is that of its whole path as decoded text, whatever bytes its folder
// and name hold: bytes that are no UTF-8 (a sequence cut short just before the "/", a
// stray continuation byte), multi-byte characters, and folder names long enough that the
// path crosses the digest's 64-byte blocks at any point.
TEST_F(LibraryIndexerTest, PathHashesAreThoseOfTheWholeDecodedPath) {
  const std::vector<std::string> paths = {
      lib + "/odd\xc3/name\xe2\x82.flac",
      lib + "/\x80stray/\xff.flac",
      lib + "/Bj\xc3\xb6rk/J\xc3\xb3ga \xf0\x9f\x8e\xb5.flac",
      lib + "/" + std::string(13, 'a') + "/x.flac",
      lib + "/" + std::string(14, 'b') + "/" + std::string(40, 'y') + ".flac",
      lib + "/" + std::string(15, 'c') + "/\xc3.flac",
  };
  for (const std::string& path : paths) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(lib + "/Mara/Harbour/01.flac", path);
  }
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  EXPECT_EQ(indexer.FileCount(), files + paths.size());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_NE(indexer.FindFile(SyncDB::HashString(XNativePath::Decode(path))), nullptr);
  }
}

TEST_F(LibraryIndexerTest, DamagedIndexFilesLoadWhatIsSound) {
  std::vector<uint8_t> records(360 * 3 + 77);
  for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 131 + 7);
  // Two records with one hash, unsorted, with paths far outside "FileNames.bin".
  memcpy(records.data() + 360 * 2, records.data(), 8);
  SyncTestEnv::WriteBytes(env.Profile("FileNamesHash.bin"), records);
  SyncTestEnv::WriteBytes(env.Profile("FileNames.bin"), {'/', 'x'});
  std::vector<uint8_t> meta(20 * 4 + 3, 0xEE);
  SyncTestEnv::WriteBytes(env.Profile("MetaHash-1.bin"), meta);
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  EXPECT_EQ(indexer.FileCount(), 2u);
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  for (const auto& list : indexer.FileLists())
    for (const STFileInDB& r : list) {
      EXPECT_EQ(indexer.FindFile(r.PathHash), &r);
      (void)indexer.FileNameFromHash(r.PathHash);
    }
  EXPECT_EQ(Narrow(indexer.MetaValueFromHash(static_cast<int64_t>(0xEEEEEEEEEEEEEEEEull), 1)), "");
}

}  // namespace

namespace {

// Clearing the index while a pass runs waits for the pass: nothing the pass was adding
// comes back after the clear.
TEST_F(LibraryIndexerTest, ClearingWaitsForAPassInProgress) {
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  for (int i = 0; i < 2000 && indexer.TracksFound() == 0 && indexer.IsBusy(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  indexer.ClearIndex();
  EXPECT_EQ(indexer.FileCount(), 0u);
  engine.WaitWhileIndexing();
  EXPECT_EQ(indexer.FileCount(), 0u);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("FileNamesHash.bin")).size(), 0u);
}

TEST_F(LibraryIndexerTest, ARunsRequestJoinsTheWaitingStartUpPass) {
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  // The start-up pass waits for a run's request (here as long as a hang would take)...
  indexer.DelayNextPass(600000);
  indexer.AddLibraryPaths(Folders(lib));
  // ...which starts it at once: one pass serves both.
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.PassesRun(), 1u);
  EXPECT_EQ(indexer.FileCount(), files);
  // A later request has a pass of its own: files may have changed since.
  fs::remove(lib + "/loose.flac");
  engine.IndexPathsAndWait(Folders(lib));
  EXPECT_EQ(indexer.PassesRun(), 2u);
  EXPECT_EQ(indexer.FileCount(), files - 1);
}

TEST_F(LibraryIndexerTest, ADelayedPassRunsAloneWhenNoRunAsks) {
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.DelayNextPass(100);
  indexer.AddLibraryPaths(Folders(lib));
  EXPECT_TRUE(indexer.IsBusy());
  engine.WaitWhileIndexing();
  EXPECT_EQ(indexer.PassesRun(), 1u);
  EXPECT_EQ(indexer.FileCount(), files);
}

}  // namespace

// The lists' order: by a hash's low 4 bits, then by the hash as a signed number.
TEST(LibraryIndexerListOrder, SortsByListThenBySignedHash) {
  const auto listOf = [](int64_t h) { return static_cast<uint64_t>(h) & 15; };
  const auto reference = [&](std::vector<int64_t> hashes) {
    std::sort(hashes.begin(), hashes.end(),
              [&](int64_t a, int64_t b) { return listOf(a) != listOf(b) ? listOf(a) < listOf(b) : a < b; });
    return hashes;
  };
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    std::vector<int64_t> hashes;
    std::vector<int64_t> sorted;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {42}, {42}},
      {"one list, signs mixed", {16, -16, 0, kMin, 32}, {kMin, -16, 0, 16, 32}},
      {"the list before the value", {1, 16, -15, 2}, {16, -15, 1, 2}},
      {"the extremes", {kMax, kMin, -1, 0, 1}, {kMin, 0, 1, -1, kMax}},
      {"equal hashes stay", {5, 5, -11, 5}, {-11, 5, 5, 5}},
      {"high bits alone differ", {kMin + 3, 3, kMax - 12, -13}, {kMin + 3, -13, 3, kMax - 12}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> hashes = c.hashes;
    clsLibraryIndexer::SortInListOrder(hashes);
    EXPECT_EQ(hashes, c.sorted) << c.what;
    EXPECT_EQ(hashes, reference(c.hashes)) << c.what;
  }
  // Hashes as the paths give them (spread over all 64 bits), against the plain sort.
  std::vector<int64_t> spread;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 5000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    spread.push_back(static_cast<int64_t>(x));
  }
  std::vector<int64_t> sorted = spread;
  clsLibraryIndexer::SortInListOrder(sorted);
  EXPECT_EQ(sorted, reference(spread));
}

// A name's extension against one of the engine's: ASCII letters in either case, other
// characters as they decode, the whole extension and nothing more.
TEST(LibraryIndexerExtensions, MatchesTheWholeExtensionAsciiCaseBlind) {
  struct Case {
    const wchar_t* extension;
    const char* bytes;
    bool matches;
  };
  const Case cases[] = {
      {L".mp3", ".mp3", true},
      {L".mp3", ".MP3", true},
      {L".FLAC", ".flac", true},
      {L".mp3", ".mp4", false},
      {L".mp3", ".mp", false},
      {L".mp", ".mp3", false},
      {L".mp3", ".mp3 ", false},
      {L".m4a", ".M4A", true},
      {L".\u00e9", ".\xC3\xA9", true},         // decoded before the comparison
      {L".\u00c9", ".\xC3\xA9", false},        // only ASCII letters fold
      {L".a\u00e9", ".A\xC3\xA9", true},       // ASCII folded ahead of the decoded part
      {L".mp3", ".mp3\xC3\xA9", false},
      {L".mp\u00e9", ".mp\xC3\xA9x", false},
      {L".[", ".{", false},                    // not letters: 32 apart, but not the same
      {L".@", ".`", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clsLibraryIndexer::ExtensionMatches(c.extension, c.bytes), c.matches)
        << static_cast<const void*>(c.extension) << " " << c.bytes;
}

// Many hashes looked up at once give what FindFile gives each: indexed files in any order
// and more than once, hashes of no file (in every list, at both ends of the lists), none.
TEST_F(LibraryIndexerTest, FindFilesGivesEachHashsRecordAsFindFileDoes) {
  const std::string crowd = lib + "/Copies";
  for (int f = 0; f < 6; ++f) {
    const std::string folder = crowd + "/" + std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < 40; ++i)
      fs::copy_file(lib + "/loose.flac", folder + "/" + std::to_string(i) + ".flac");
  }
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  ASSERT_EQ(indexer.FileCount(), files + 240);

  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  std::vector<int64_t> indexed;
  for (const auto& list : indexer.FileLists())
    for (const STFileInDB& record : list) indexed.push_back(record.PathHash);
  std::vector<int64_t> absent;
  for (int64_t h : indexed) absent.push_back(h + 16);  // the same list, no file's hash (almost surely)
  for (int64_t b = 0; b < 16; ++b) {
    absent.push_back(std::numeric_limits<int64_t>::min() + b);
    absent.push_back(std::numeric_limits<int64_t>::max() - 15 + b);
    absent.push_back(b);
  }
  std::vector<int64_t> reversed(indexed.rbegin(), indexed.rend());
  std::vector<int64_t> mixed;
  for (size_t i = 0; i < indexed.size(); ++i) {
    mixed.push_back(indexed[(i * 97) % indexed.size()]);
    if (i % 3 == 0) mixed.push_back(absent[(i * 31) % absent.size()]);
    if (i % 5 == 0) mixed.push_back(indexed[i]);
  }
  struct Case {
    const char* what;
    std::vector<int64_t> hashes;
  };
  const Case cases[] = {
      {"none", {}},
      {"one", {indexed[3]}},
      {"one absent", {absent[0]}},
      {"every file, in the lists' order", indexed},
      {"every file, backwards", reversed},
      {"files twice and absent hashes, scattered", mixed},
      {"absent hashes only", absent},
      {"a few", {indexed[5], absent[7], indexed[5], indexed[200]}},
  };
  for (const Case& c : cases) {
    const std::vector<const STFileInDB*> found = indexer.FindFiles(c.hashes);
    ASSERT_EQ(found.size(), c.hashes.size()) << c.what;
    size_t hits = 0;
    for (size_t i = 0; i < c.hashes.size(); ++i) {
      EXPECT_EQ(found[i], indexer.FindFile(c.hashes[i])) << c.what << " " << i;
      if (found[i]) {
        EXPECT_EQ(found[i]->PathHash, c.hashes[i]) << c.what << " " << i;
        ++hits;
      }
    }
    if (&c == &cases[3]) {
      EXPECT_EQ(hits, indexed.size());
    }
  }
  // Sparse look-ups, from every place of the lists: each file alone, and every third.
  for (size_t i = 0; i < indexed.size(); ++i) {
    const std::vector<const STFileInDB*> one = indexer.FindFiles({indexed[i]});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], indexer.FindFile(indexed[i])) << i;
    EXPECT_NE(one[0], nullptr) << i;
  }
  std::vector<int64_t> thirds;
  for (size_t i = 1; i < indexed.size(); i += 3) thirds.push_back(indexed[i]);
  const std::vector<const STFileInDB*> found = indexer.FindFiles(thirds);
  for (size_t i = 0; i < thirds.size(); ++i) EXPECT_EQ(found[i], indexer.FindFile(thirds[i])) << i;
}

namespace {

// A destination folder inside the library is not walked, whichever way it is spelled (it
// is met by its device and inode); a folder beside it whose name only begins like it is.
TEST_F(LibraryIndexerTest, LeftOutFoldersAreNotWalkedAndTheirRecordsGo) {
  MakeFlac(lib + "/out/Mara/copy.flac", "-T ARTIST=Mara", "2024-04-04 10:00");
  MakeFlac(lib + "/outer/kept.flac", "-T ARTIST=Mara", "2024-04-04 10:00");
  clsSyncManager engine;
  clsLibraryIndexer& indexer = engine.Indexer();
  indexer.AddLibraryPaths(Folders(lib));
  engine.WaitWhileIndexing();
  {
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    ASSERT_NE(Find(indexer, lib + "/out/Mara/copy.flac"), nullptr);
  }

  // Named through a link from outside the library, with a trailing "/".
  fs::create_directory_symlink(lib + "/out", env.Root() + "/destination");
  indexer.SetLeftOutFolders(Folders(env.Root() + "/destination/"));
  EXPECT_EQ(Narrow(indexer.LeftOutFolders().GetText(0)), env.Root() + "/destination/");
  engine.IndexPathsAndWait(Folders(lib));
  {
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    EXPECT_EQ(Find(indexer, lib + "/out/Mara/copy.flac"), nullptr);
    EXPECT_NE(Find(indexer, lib + "/outer/kept.flac"), nullptr);
    EXPECT_NE(Find(indexer, lib + "/Mara/Harbour/01.flac"), nullptr);
    EXPECT_EQ(indexer.FileCount(), files + 1);
  }

  // Left out no more: walked again.
  indexer.SetLeftOutFolders(XStrList());
  engine.IndexPathsAndWait(Folders(lib));
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  EXPECT_NE(Find(indexer, lib + "/out/Mara/copy.flac"), nullptr);
}

}  // namespace
