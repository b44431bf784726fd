// Whole sync runs through the engine: a requested run of a folder sync converts and
// copies a small library, a second run finds nothing to do, a changed source is stored
// again, deleted sources leave the destination, and a library folder that cannot be read
// or holds nothing any more, a library file that cannot be read, or a deletion that
// fails, never passes for a successful run.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "sync/FileModesBind.h"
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

// Runs whose engine keeps to the file modes as any user does: library files it cannot read,
// destination folders it cannot write.
class SyncRunFileModesTest : public SyncRunTestBase {
protected:
  void SetUp() override {
    MakeLibrary();
    // The engine's threads, started below, keep to the file modes as any user does.
    bind_ = std::make_unique<FileModesBind>();
    ASSERT_TRUE(bind_->Bound()) << strerror(errno);
    NTag settings;
    DefaultSettings(settings);
    StartEngine(settings);
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(Library(), ignored))
      if (item.is_regular_file()) fs::permissions(item.path(), fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& item : fs::recursive_directory_iterator(Dest(), ignored))
      if (item.is_directory()) fs::permissions(item.path(), fs::perms::owner_all);
  }

  struct Case {
    const char* Name;
    const char* Reason;
  };
  static constexpr Case kCases[] = {
      {"refused", "the permission to read it was refused"},
      {"cut", "it is cut short or damaged"},
      {"damaged", "it is cut short or damaged"},
      {"noise", "it is not audio"},
      {"empty", "it is empty"},
  };

  // Writes a file that cannot be read for the case's reason at path, from the bytes of a
  // sound FLAC file, with a modification time later than the one before.
  void MakeUnreadable(const Case& c, const std::string& path, const std::vector<uint8_t>& sound, int ahead) {
    std::vector<uint8_t> bytes = sound;
    if (std::string(c.Name) == "cut") bytes.resize(100);
    if (std::string(c.Name) == "damaged")
      for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7919 + 13) & 0xFF);
    if (std::string(c.Name) == "noise")
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + (i * 31 + 7) % 26);
    if (std::string(c.Name) == "empty") bytes.clear();
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    SyncTestEnv::WriteBytes(path, bytes);
    Touch(path, ahead);
    if (std::string(c.Name) == "refused") fs::permissions(path, fs::perms::none);
  }

  std::unique_ptr<FileModesBind> bind_;
};

TEST_F(SyncRunFileModesTest, AFileTheRunCannotReadLeavesItIncompleteNamingTheFileAndWhy) {
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);
  ASSERT_EQ(Tree(Dest()).size(), 4u);
  const std::vector<uint8_t> sound = SyncTestEnv::ReadBytes(Album() + "/Tide.flac");

  // A new file: left out, named with its reason, and the run is not a success.
  int ahead = 5;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Album() + "/New " + c.Name + ".flac";
    SyncTestEnv::WriteBytes(path, {});
    MakeUnreadable(c, path, sound, ahead++);
    const size_t before = ReadUtf16Log(DetailedLog()).size();
    const std::string log = RunOnce();
    EXPECT_NE(log.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << log;
    EXPECT_NE(log.find("Sync incomplete: '" + path + "' could not be read (" + c.Reason + ")."), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Successfully completed"), std::string::npos) << log;
    const std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
    EXPECT_NE(detailed.find("  Left out '" + path + "': " + std::string(c.Reason) + "\r\n"), std::string::npos)
        << detailed;
    EXPECT_EQ(Count(detailed, "  Left out '"), 1u) << detailed;
    EXPECT_EQ(Tree(Dest()).size(), 4u);
    fs::remove(path);
  }
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);

  // A file synced before that cannot be read now keeps its earlier copy.
  const std::vector<std::string> stored = Tree(Dest());
  std::vector<std::vector<uint8_t>> copies;
  for (const std::string& file : stored) copies.push_back(SyncTestEnv::ReadBytes(Dest() + "/" + file));
  const std::string tide = Album() + "/Tide.flac";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    MakeUnreadable(c, tide, sound, ahead++);
    const std::string log = RunOnce();
    EXPECT_NE(log.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << log;
    EXPECT_NE(log.find("Sync incomplete: '" + tide + "' could not be read (" + c.Reason + ")."), std::string::npos)
        << log;
    ASSERT_EQ(Tree(Dest()), stored);
    for (size_t i = 0; i < stored.size(); ++i)
      EXPECT_EQ(SyncTestEnv::ReadBytes(Dest() + "/" + stored[i]), copies[i]) << stored[i];
  }

  // Several at once: the summary counts them, the detailed log names each.
  for (const Case& c : kCases) {
    const std::string path = Album() + "/Also " + c.Name + ".flac";
    SyncTestEnv::WriteBytes(path, {});
    MakeUnreadable(c, path, sound, ahead++);
  }
  const size_t before = ReadUtf16Log(DetailedLog()).size();
  const std::string several = RunOnce();
  const size_t unread = std::size(kCases) + 1;
  EXPECT_NE(several.find("Sync incomplete: " + std::to_string(unread) +
                         " library files could not be read (see detailed log)."),
            std::string::npos)
      << several;
  EXPECT_EQ(Count(ReadUtf16Log(DetailedLog()).substr(before), "  Left out '"), unread);

  // Mended, each is read and stored again, and the run succeeds.
  for (const Case& c : kCases) fs::remove(Album() + "/Also " + c.Name + ".flac");
  fs::permissions(tide, fs::perms::owner_read | fs::perms::owner_write);
  SyncTestEnv::WriteBytes(tide, sound);
  Touch(tide, ahead++);
  const std::string mended = RunOnce();
  EXPECT_NE(mended.find(" Library contains 4 tracks, 1 tracks requiring syncing"), std::string::npos) << mended;
  EXPECT_NE(mended.find("Successfully completed in"), std::string::npos) << mended;

  // Another sync's library shares the index, and so do files of an extension this sync
  // leaves out that the other sync takes: what the index could not read there is none of
  // this sync's business.
  Sync().SetSetting(L"extexcluded", L".ogg");
  const std::string otherLibrary = env_.Root() + "/other library";
  fs::create_directories(otherLibrary);
  NTag other;
  other.CopyFrom(Sync().Settings);
  other.SetTag(L"uniqueid", L"777");
  other.SetTag(L"extexcluded", L"");
  other.SetTag(L"LibPaths", XNativePath::Decode(otherLibrary + "\r" + Library()).p);
  other.SetTag(L"ShareLocation", XNativePath::Decode(env_.Root() + "/other destination").p);
  ASSERT_GE(engine_->AddSync(other), 0);
  const std::string excluded = Album() + "/Skipped.ogg";
  SyncTestEnv::WriteBytes(excluded, std::vector<uint8_t>(4096, 'z'));
  Touch(excluded, ahead++);
  const std::string refused = Album() + "/Refused.ogg";
  SyncTestEnv::WriteBytes(refused, sound);
  Touch(refused, ahead++);
  fs::permissions(refused, fs::perms::none);
  const std::string elsewhere = otherLibrary + "/Elsewhere.flac";
  SyncTestEnv::WriteBytes(elsewhere, sound);
  Touch(elsewhere, ahead++);
  fs::permissions(elsewhere, fs::perms::none);
  XStrList folders;
  folders.Add(XNativePath::Decode(otherLibrary).p);
  folders.Add(XNativePath::Decode(Library()).p);
  ASSERT_TRUE(engine_->IndexPathsAndWait(folders));
  const std::string passing = RunOnce();
  EXPECT_NE(passing.find("Successfully completed in"), std::string::npos) << passing;
  EXPECT_EQ(passing.find("could not be read"), std::string::npos) << passing;
}

// A library folder the run cannot read whole (its listing refused, or its entries not to
// be looked at) is not taken for emptied: the copies of what it held stay, with
// "DelMissingFiles" or without, while a file deleted from a folder that was read goes as
// the setting says; the run is incomplete, naming the folder and why. Readable again, it
// needs nothing stored.
TEST_F(SyncRunFileModesTest, AFolderTheRunCannotReadKeepsItsCopiesAndFailsTheRun) {
  const std::string sub = Library() + "/Kai";
  fs::create_directories(sub + "/Deeper");
  const std::string wav = env_.Root() + "/tone.wav";
  for (const char* title : {"One", "Two", "Deeper/Three"})
    ASSERT_EQ(Shell("flac --silent -f -T ARTIST=Kai -T ALBUM=Reef -T TITLE=" + fs::path(title).filename().string() +
                    " -o " + Q(sub + "/" + title + ".flac") + " " + Q(wav)),
              0);
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);
  const std::vector<std::string> all = Tree(Dest());
  ASSERT_EQ(all.size(), 7u);
  const std::string gull = Album() + "/Gull.flac";
  const std::vector<uint8_t> gullBytes = SyncTestEnv::ReadBytes(gull);
  std::string gullCopy;
  for (const std::string& file : all)
    if (file.rfind("Mara/Harbour/Gull.", 0) == 0) gullCopy = file;
  ASSERT_FALSE(gullCopy.empty());

  struct Case {
    const char* DelMissingFiles;
    fs::perms Mode;
    const char* Reason;  // its beginning
  };
  const Case cases[] = {
      {"1", fs::perms::none, "the permission to read it was refused)."},
      {"0", fs::perms::none, "the permission to read it was refused)."},
      // Listed, but not one entry can be looked at: a folder or a track, nothing is known.
      {"1", fs::perms::owner_read, "its entry '"},
  };
  int ahead = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DelMissingFiles=") + c.DelMissingFiles + ", mode " +
                 std::to_string(static_cast<int>(c.Mode)));
    Sync().SetSetting(L"DelMissingFiles", XNativePath::Decode(c.DelMissingFiles).p);
    fs::remove(gull);
    fs::permissions(sub, c.Mode);
    const size_t before = ReadUtf16Log(DetailedLog()).size();
    const std::string log = RunOnce();
    fs::permissions(sub, fs::perms::owner_all);
    EXPECT_NE(log.find(" Library contains 6 tracks, 0 tracks requiring syncing"), std::string::npos) << log;
    EXPECT_NE(log.find("Sync incomplete: library folder '" + sub + "' could not be read (" + c.Reason),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Successfully completed"), std::string::npos) << log;
    const std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
    EXPECT_NE(detailed.find("  Unable to read the folder '" + sub + "': "), std::string::npos) << detailed;
    EXPECT_EQ(detailed.find("Kai/Reef"), std::string::npos) << detailed;
    std::vector<std::string> expected = all;
    if (std::string(c.DelMissingFiles) == "1") std::erase(expected, gullCopy);
    EXPECT_EQ(Tree(Dest()), expected);

    // Readable again, with Gull back (a newer file): only Gull is stored.
    SyncTestEnv::WriteBytes(gull, gullBytes);
    Touch(gull, ahead++);
    const std::string mended = RunOnce();
    EXPECT_NE(mended.find(" Library contains 7 tracks, 1 tracks requiring syncing"), std::string::npos) << mended;
    EXPECT_NE(mended.find("Successfully completed in"), std::string::npos) << mended;
    EXPECT_EQ(Tree(Dest()), all);
  }
}

// A library file emptied (or made empty) under the name of any format is named with the
// reason, as files that cannot be read for other reasons are; a copy stored before stays.
TEST_F(SyncRunFileModesTest, AnEmptyFileOfAnyFormatIsNamedAsEmpty) {
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);
  const std::vector<std::string> stored = Tree(Dest());
  std::vector<std::string> empty;
  for (const char* extension : {".flac", ".mp3", ".wav", ".m4a", ".ogg", ".opus", ".aiff", ".wv", ".ape"}) {
    empty.push_back(Album() + "/Empty" + extension);
    SyncTestEnv::WriteBytes(empty.back(), {});
  }
  // Beacon.mp3, stored before, emptied.
  const std::string beacon = Album() + "/Beacon.mp3";
  SyncTestEnv::WriteBytes(beacon, {});
  Touch(beacon, 5);
  empty.push_back(beacon);
  const size_t before = ReadUtf16Log(DetailedLog()).size();
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Sync incomplete: " + std::to_string(empty.size()) +
                     " library files could not be read (see detailed log)."),
            std::string::npos)
      << log;
  const std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
  for (const std::string& path : empty)
    EXPECT_NE(detailed.find("  Left out '" + path + "': it is empty\r\n"), std::string::npos) << path << detailed;
  EXPECT_EQ(Tree(Dest()), stored);
}

// A track stored under a new name whose old copy cannot be deleted (its folder is read
// only): the old name stays recorded, the run fails, and a later run deletes it, with
// "DelMissingFiles" or without.
TEST_F(SyncRunFileModesTest, AnOldCopyThatCannotBeDeletedFailsTheRunAndGoesAtALaterRun) {
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);
  ASSERT_EQ(Tree(Dest()).size(), 4u);
  const std::string wav = env_.Root() + "/tone.wav";
  struct Case {
    const char* DelMissingFiles;
    const char* From;
    const char* To;
  };
  const Case cases[] = {{"1", "Harbour", "Harbour Lights"}, {"0", "Harbour Lights", "Harbour"}};
  int ahead = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DelMissingFiles=") + c.DelMissingFiles);
    Sync().SetSetting(L"DelMissingFiles", XNativePath::Decode(c.DelMissingFiles).p);
    const std::string oldCopy = Dest() + "/Mara/" + c.From + "/Beacon.mp3";
    const std::string newCopy = Dest() + "/Mara/" + c.To + "/Beacon.mp3";
    ASSERT_TRUE(fs::exists(oldCopy));
    // The track moves to another album folder; the old one takes no changes.
    ASSERT_EQ(Shell("lame --quiet -b 128 --tt Beacon --ta Mara --tl " + Q(c.To) + " " + Q(wav) + " " +
                    Q(Album() + "/Beacon.mp3")),
              0);
    Touch(Album() + "/Beacon.mp3", ahead++);
    fs::permissions(Dest() + "/Mara/" + c.From, fs::perms::owner_read | fs::perms::owner_exec);

    size_t before = ReadUtf16Log(DetailedLog()).size();
    const std::string failed = RunOnce();
    EXPECT_NE(failed.find(" Library contains 4 tracks, 1 tracks requiring syncing"), std::string::npos) << failed;
    EXPECT_NE(failed.find(" Some files could not be removed from the destination (see detailed log)"),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("Sync incomplete (see detailed log)."), std::string::npos) << failed;
    std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
    EXPECT_NE(detailed.find(" Deleting: Mara/" + std::string(c.From) + "/Beacon.mp3\r\n Unable to delete file.\r\n"),
              std::string::npos)
        << detailed;
    EXPECT_TRUE(fs::exists(oldCopy));
    EXPECT_TRUE(fs::exists(newCopy));

    // The old name is on record, also for an engine started anew; while the folder takes
    // no changes, each run fails again.
    engine_.reset();
    engine_ = std::make_unique<clsSyncManager>();
    engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(converter_));
    ASSERT_EQ(engine_->GetSyncCount(), 1);
    Sync().SetSetting(L"DelMissingFiles", XNativePath::Decode(c.DelMissingFiles).p);
    const std::string again = RunOnce();
    EXPECT_NE(again.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << again;
    EXPECT_NE(again.find(" Some files could not be removed from the destination"), std::string::npos) << again;
    EXPECT_NE(again.find("Sync incomplete (see detailed log)."), std::string::npos) << again;
    EXPECT_TRUE(fs::exists(oldCopy));

    // Writable again: the next run deletes it and succeeds; the one after has nothing to do.
    fs::permissions(Dest() + "/Mara/" + c.From, fs::perms::owner_all);
    before = ReadUtf16Log(DetailedLog()).size();
    const std::string mended = RunOnce();
    EXPECT_NE(mended.find("Successfully completed in"), std::string::npos) << mended;
    detailed = ReadUtf16Log(DetailedLog()).substr(before);
    EXPECT_NE(detailed.find(" Deleting: Mara/" + std::string(c.From) + "/Beacon.mp3\r\n"), std::string::npos)
        << detailed;
    EXPECT_FALSE(fs::exists(oldCopy));
    EXPECT_TRUE(fs::exists(newCopy));
    EXPECT_EQ(Tree(Dest()).size(), 4u);
    const std::string quiet = RunOnce();
    EXPECT_NE(quiet.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("Successfully completed in"), std::string::npos) << quiet;
  }
}

// A replaced copy whose old file goes says so in the detailed log.
TEST_F(SyncRunTest, AReplacedCopysOldFileIsDeletedAndLogged) {
  ASSERT_NE(RunOnce().find("Successfully completed in"), std::string::npos);
  const std::string wav = env_.Root() + "/tone.wav";
  ASSERT_EQ(Shell("lame --quiet -b 128 --tt Lighthouse --ta Mara --tl Harbour " + Q(wav) + " " +
                  Q(Album() + "/Beacon.mp3")),
            0);
  Touch(Album() + "/Beacon.mp3", 5);
  const size_t before = ReadUtf16Log(DetailedLog()).size();
  const std::string log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  const std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
  EXPECT_NE(detailed.find(" Deleting: Mara/Harbour/Beacon.mp3\r\n"), std::string::npos) << detailed;
  EXPECT_EQ(detailed.find("Unable to delete"), std::string::npos) << detailed;
  EXPECT_FALSE(fs::exists(Stored("Mara/Harbour/Beacon.mp3")));
  EXPECT_TRUE(fs::exists(Stored("Mara/Harbour/Lighthouse.mp3")));
}

// Art to export as folder.jpg whose PNG header claims 65535 x 65535 pixels is no picture
// a player could show: each track's copy goes without it, and the detailed log says so.
TEST_F(SyncRunTest, AnArtFileThatDoesNotDecodeIsNotStored) {
  const std::vector<uint8_t> png = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R',
                                    0,    0,    0xFF, 0xFF, 0,    0,    0xFF, 0xFF, 8, 2, 0, 0,    0,   1,   2,   3,
                                    4,    0,    0,    0,    0,    'I',  'E',  'N',  'D', 0xAE, 0x42, 0x60, 0x82};
  // Embedded in each FLAC as its front cover (the sides metaflac records are its own).
  const std::string picture = env_.Root() + "/claims.png";
  SyncTestEnv::WriteBytes(picture, png);
  for (const char* track : {"Tide.flac", "Shore.flac", "Gull.flac"})
    ASSERT_EQ(Shell("metaflac --import-picture-from=" + Q("3|image/png||1x1x24|" + picture) + " " +
                    Q(Album() + "/" + track)),
              0);
  Sync().SetSetting(L"ArtMode", L"3");
  const size_t before = ReadUtf16Log(DetailedLog()).size();
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Library contains 4 tracks, 4 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  EXPECT_EQ(Tree(Dest()).size(), 4u);
  EXPECT_FALSE(fs::exists(Stored("Mara/Harbour/folder.jpg")));
  const std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
  for (const char* track : {"Tide.flac", "Shore.flac", "Gull.flac"})
    EXPECT_NE(detailed.find("    Album art of " + Album() + "/" + track + " left out: its picture cannot be decoded\r\n"),
              std::string::npos)
        << track << "\n"
        << detailed;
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
  // A folder where the stored file was is no file the sync stored: it is kept.
  fs::remove(gull);
  fs::create_directories(gull + "/kept");
  fs::remove(Album() + "/Gull.flac");

  const std::string log = RunOnce();
  EXPECT_NE(log.find("Sync incomplete (see detailed log)."), std::string::npos) << log;
  EXPECT_EQ(log.find("Successfully completed"), std::string::npos) << log;
  EXPECT_NE(log.find(" Some files could not be removed from the destination"), std::string::npos) << log;
  const std::string detailed = ReadUtf16Log(DetailedLog());
  EXPECT_NE(detailed.find(" Not deleting Mara/Harbour/Gull"), std::string::npos) << detailed;
  EXPECT_EQ(detailed.find(" Deleting: Mara/Harbour/Gull"), std::string::npos) << detailed;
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

// Entries under an audio name that are no file to read are named in the detailed log and
// passed over: a link to nothing, a link in a loop, a link to a device, a pipe.
TEST_F(SyncRunTest, EntriesThatAreNoFileToReadAreNamed) {
  const std::string ghost = Album() + "/Ghost.flac";
  const std::string loop = Album() + "/Loop.flac";
  const std::string device = Album() + "/Null.mp3";
  const std::string pipe = Album() + "/Pipe.flac";
  fs::create_symlink(Album() + "/gone.flac", ghost);
  fs::create_symlink("Loop.flac", loop);
  fs::create_symlink("/dev/null", device);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << strerror(errno);
  // Not under an audio name: passed over without a word.
  fs::create_symlink(Album() + "/gone.txt", Album() + "/notes.txt");
  const size_t before = ReadUtf16Log(DetailedLog()).size();
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Library contains 4 tracks, 4 tracks requiring syncing"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  const std::string detailed = ReadUtf16Log(DetailedLog()).substr(before);
  for (const auto& [path, what] : {std::pair<std::string, std::string>{ghost, "it is a link to nothing"},
                                   {loop, "it is a link in a loop"},
                                   {device, "it is no file (a device, a pipe or a socket)"},
                                   {pipe, "it is no file (a device, a pipe or a socket)"}})
    EXPECT_NE(detailed.find("  Passed over '" + path + "': " + what + "\r\n"), std::string::npos) << detailed;
  EXPECT_EQ(Count(detailed, "  Passed over '"), 4u) << detailed;
  EXPECT_EQ(Tree(Dest()).size(), 4u);
}

// The line of a failed conversion says "Error:" once, though the job's own text begins
// with that word.
TEST_F(SyncRunTest, AFailedConversionIsLoggedWithErrorOnce) {
  const std::string failed = env_.Root() + "/failed-once";
  std::ofstream(converter_) << "#!/bin/sh\nif mkdir " << Q(failed) << " 2>/dev/null; then exit 1; fi\nexec "
                            << Q(POOL_TEST_CHILD) << " \"$@\"\n";
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" Error: running Transmuter: it exited with status 1 without saying why  for source file: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Error: Error"), std::string::npos) << log;
}

}  // namespace
