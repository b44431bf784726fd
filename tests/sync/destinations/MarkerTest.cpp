/*
 * Tests the marker a sync leaves on a volume: a file named Orbisync in the volume's top folder
 * that holds an NTag list as a binary blob. The tests on files build volumes below the root of a
 * DestinationTestEnv, plant or write a marker there, and read it back both as tags and through
 * IsDeviceOf. The name filter and the import are tested on names and tag lists in memory, with no
 * volume. RawOf serves both sides: it makes blobs to plant as markers, and it lets two tag lists
 * be compared whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DestinationTestEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "tags/NTag.h"

namespace {

// A failed conversion is reported with EXPECT_TRUE because ASSERT_TRUE can't be used in a function
// that returns a value.
std::string RawOf(const NTag& tags) {
  XMemBuffer blob;
  EXPECT_TRUE(tags.ToRawData(blob));
  // The length is passed along because UTF-16 text is full of zero bytes, and a string built from
  // the pointer alone would end at the first one.
  return std::string(reinterpret_cast<const char*>(blob.data), blob.used);
}

// A sync's settings as they stand on this computer, secrets included.
void FillSettings(NTag& settings) {
  // Too large for a double to hold exactly, so an id that took a detour through floating point
  // would no longer match in IsDeviceOf.
  settings.AddTag(L"uniqueid", L"-4711000000000000042");
  settings.AddTag(L"Type", L"1");
  settings.AddTag(L"Name", L"Car stick");
  settings.AddTag(L"LibPaths", L"/home/kim/Music\r/srv/music");
  settings.AddTag(L"FTP_Host", L"ftp.example.org");
  settings.AddTag(L"FTP_User", L"kim");
  settings.AddTag(L"FTP_Password", L"hunter2");
  settings.AddTag(L"dariva2000_ClientID", L"client-17");
  settings.AddTag(L"dariva2000_ClientSecret", L"c-secret");
  settings.AddTag(L"dariva2000_ServerSecret", L"s-secret");
  settings.AddTag(L"Remote_AccessIDHigh", L"99");
  // In lower case on purpose: a filter that minds case would let this item through, and the
  // comparison of whole blobs in the round trip would show it.
  settings.AddTag(L"remote_accessidlow", L"98");
  settings.AddTag(L"Remote_AccessSyncID", L"3");
  settings.AddTag(L"Naming", L"[artist]/[title]");
  const uint8_t hashes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  settings.AddTagData(L"AlbumHashChoosen", hashes, sizeof hashes);
  settings.AddTag(L"Removeable_Drive", L"/media/kim/STICK");
}

}  // namespace

// The table pins the edges of the match. Case doesn't count (FTP_Password, ftp_password), and a
// plain prefix won't do: LibPathsWithFiles is private while LibPathsShown is public. An empty name
// is public.
TEST(DeviceMarker, TellsPrivateSettingsFromPublicOnes) {
  struct Case {
    const wchar_t* name;
    bool isPrivate;
  } cases[] = {
      {L"FTP_Password", true},          {L"ftp_password", true},         {L"ProxyPassword", true},
      {L"dariva2000_ClientSecret", true}, {L"dariva2000_ServerSecret", true}, {L"dariva2000_ClientID", true},
      {L"Remote_AccessIDHigh", true},   {L"Remote_AccessIDLow", true},   {L"Remote_AccessSyncID", true},
      {L"Remote_AccessSourceUnqiue", true}, {L"LibPaths", true},         {L"libpaths", true}, {L"LibPathsWithFiles", true},
      {L"uniqueid", false},             {L"Type", false},                {L"FTP_Host", false},
      {L"FTP_User", false},             {L"Naming", false},              {L"LibPathsShown", false},
      {L"Removeable_Drive", false},     {L"DSPSettings", false},         {L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clDeviceMarker::IsPrivateSetting(c.name), c.isPrivate) << DestinationTestEnv::N(XStr(c.name));
}

// What a stick carries: the identity and the settings another computer could import,
// never a password, an app secret, a pairing or access id or this computer's folders.
TEST(DeviceMarker, RoundTripsThePublicSettingsOnly) {
  DestinationTestEnv env;
  const std::string stick = env.Root() + "/STICK";
  std::filesystem::create_directories(stick);
  NTag settings;
  FillSettings(settings);
  ASSERT_TRUE(clDeviceMarker::Write(DestinationTestEnv::W(stick).p, settings));

  const std::string path = stick + "/Orbisync";
  EXPECT_EQ(DestinationTestEnv::N(clFileAccessFileSystem::GetMarkerPath(DestinationTestEnv::W(stick).p)), path);
  // A volume path that already ends in a slash must give the same marker path, without a doubled
  // slash.
  EXPECT_EQ(DestinationTestEnv::N(clFileAccessFileSystem::GetMarkerPath(DestinationTestEnv::W(stick + "/").p)), path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string bytes = DestinationTestEnv::ReadText(path);
  for (const char* secret : {"hunter2", "c-secret", "s-secret", "client-17", "/home/kim/Music"}) {
    // The blob is UTF-16: look for the text's units.
    std::string wide;
    // Each character becomes its byte followed by a zero, the low byte first, so "hunter2" is
    // searched for as 14 bytes. This holds for ASCII only, so a secret added to the list must be
    // ASCII too.
    for (const char* c = secret; *c; ++c) wide += std::string{*c, '\0'};
    EXPECT_EQ(bytes.find(wide), std::string::npos) << secret;
  }

  NTag back;
  clFileAccessFileSystem::ReadDeviceMarker(DestinationTestEnv::W(stick).p, back);
  NTag expected;
  // Added in the order FillSettings uses, since the blobs are compared byte by byte and a
  // different order would fail as well.
  for (const wchar_t* name : {L"uniqueid", L"Type", L"Name", L"FTP_Host", L"FTP_User", L"Naming"})
    expected.AddTag(name, settings.GetTag(name).p);
  // The hashes are binary, so the whole item is copied rather than its text.
  expected.AddTagItem(*settings.FindTag(L"AlbumHashChoosen"));
  expected.AddTag(L"Removeable_Drive", L"/media/kim/STICK");
  // Of the 16 items handed in, 8 must come back. Comparing everything catches a lost public item
  // as well as a private one that slipped through, such as the access ids, which the text search
  // doesn't look for.
  EXPECT_EQ(RawOf(back), RawOf(expected));
  // The settings handed in are not changed by the filtering.
  EXPECT_EQ(DestinationTestEnv::N(settings.GetTag(L"FTP_Password")), "hunter2");

  EXPECT_TRUE(clFileAccessFileSystem::IsDeviceOf(DestinationTestEnv::W(stick).p, -4711000000000000042LL));
  EXPECT_FALSE(clFileAccessFileSystem::IsDeviceOf(DestinationTestEnv::W(stick).p, 42));
  // No leftovers of the write beside the marker.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(stick)) entries += e.path().filename() == "Orbisync" ? 0 : 1;
  EXPECT_EQ(entries, 0);
}

// A link named like the marker, pointing at a user's file: reading does not follow it,
// writing replaces the link and leaves the user's file as it was.
TEST(DeviceMarker, NeverFollowsALinkInItsPlace) {
  DestinationTestEnv env;
  const std::string stick = env.Root() + "/STICK";
  std::filesystem::create_directories(stick);
  NTag foreign;
  foreign.AddTag(L"uniqueid", L"77");
  const std::string userFile = env.Root() + "/diary.txt";
  // The user's file holds a sound marker blob with the id 77. With ordinary text in it, a reader
  // that followed the link would fail anyway and the test would prove nothing.
  DestinationTestEnv::WriteText(userFile, RawOf(foreign));
  const std::string before = DestinationTestEnv::ReadText(userFile);
  ASSERT_EQ(::symlink(userFile.c_str(), (stick + "/Orbisync").c_str()), 0);

  NTag read;
  EXPECT_FALSE(clDeviceMarker::Read(DestinationTestEnv::W(stick).p, read));
  EXPECT_EQ(read.Count(), 0);
  EXPECT_FALSE(clFileAccessFileSystem::IsDeviceOf(DestinationTestEnv::W(stick).p, 77));

  NTag settings;
  settings.AddTag(L"uniqueid", L"5");
  ASSERT_TRUE(clDeviceMarker::Write(DestinationTestEnv::W(stick).p, settings));
  EXPECT_EQ(DestinationTestEnv::ReadText(userFile), before);
  struct stat st {};
  // lstat looks at the entry itself. stat would follow a link left in place and report the diary,
  // which is a regular file too.
  ASSERT_EQ(::lstat((stick + "/Orbisync").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(clFileAccessFileSystem::IsDeviceOf(DestinationTestEnv::W(stick).p, 5));
}

TEST(DeviceMarker, ReadsOnlyARegularFileOfAMarkersSize) {
  DestinationTestEnv env;
  const std::string root = env.Root();
  NTag tags;
  tags.AddTag(L"uniqueid", L"12");
  tags.AddTag(L"Type", L"1");
  // The id comes first in the blob, so the cut case, which loses the last 3 bytes, damages only
  // Type and still has the id.
  const std::string good = RawOf(tags);

  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int64_t items;
  } cases[] = {
      {"missing", [](const std::string&) {}, 0},
      {"folder", [](const std::string& m) { std::filesystem::create_directories(m); }, 0},
      {"fifo", [](const std::string& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }, 0},
      {"empty", [](const std::string& m) { DestinationTestEnv::WriteText(m, ""); }, 0},
      {"too large",
       [&](const std::string& m) {
         std::string big = good;
         // One byte over the limit. The content still begins with the sound blob, so it is the
         // size that has to rule it out and not damage at the start.
         big.resize(clDeviceMarker::kMaxSize + 1, '\0');
         DestinationTestEnv::WriteText(m, big);
       },
       0},
      // A damaged blob keeps the items before the damage.
      {"cut", [&](const std::string& m) { DestinationTestEnv::WriteText(m, good.substr(0, good.size() - 3)); }, 1},
      {"sound", [&](const std::string& m) { DestinationTestEnv::WriteText(m, good); }, 2},
  };
  for (const Case& c : cases) {
    const std::string volume = root + "/" + c.name;
    std::filesystem::create_directories(volume);
    c.make(volume + "/Orbisync");
    NTag read;
    // For the FIFO, a plain blocking open would wait for a writer that never comes, and the test
    // would hang here.
    clFileAccessFileSystem::ReadDeviceMarker(DestinationTestEnv::W(volume).p, read);
    EXPECT_EQ(read.Count(), c.items) << c.name;
    // Wherever an item was read, the id was among them, so one item is enough for the volume to be
    // recognized as the device of sync 12.
    EXPECT_EQ(clFileAccessFileSystem::IsDeviceOf(DestinationTestEnv::W(volume).p, 12), c.items > 0) << c.name;
  }
}

TEST(DeviceMarker, AWriteThatCannotBeMadeFailsAndKeepsTheOldMarker) {
  DestinationTestEnv env;
  NTag settings;
  settings.AddTag(L"uniqueid", L"9");
  EXPECT_FALSE(clDeviceMarker::Write(DestinationTestEnv::W(env.Root() + "/not-mounted").p, settings));

  const std::string stick = env.Root() + "/STICK";
  std::filesystem::create_directories(stick);
  // The same settings can be written to an ordinary folder, so the two refusals in this test come
  // from the place and not from the tags.
  ASSERT_TRUE(clDeviceMarker::Write(DestinationTestEnv::W(stick).p, settings));
  // A folder in the marker's place cannot be replaced: the write fails, the folder stays.
  const std::string other = env.Root() + "/OTHER";
  // The inner folder keeps the one in the marker's place from being empty, so it can't be removed
  // by a plain rmdir or replaced by a rename.
  std::filesystem::create_directories(other + "/Orbisync/inside");
  EXPECT_FALSE(clDeviceMarker::Write(DestinationTestEnv::W(other).p, settings));
  EXPECT_TRUE(std::filesystem::is_directory(other + "/Orbisync/inside"));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(other)) entries += e.path().filename() == "Orbisync" ? 0 : 1;
  EXPECT_EQ(entries, 0);
}

namespace {

// A marker from another computer's sync imported into a new one: its naming, formats and
// filters always, what could run a program or start runs only when confirmed, its id only
// when it is one this program makes, and never the new sync's own place and library.
TEST(DeviceMarker, ImportTakesOnlyWhatItMay) {
  NTag marker;
  marker.AddTag(L"uniqueid", L"-77");
  marker.AddTag(L"Type", L"5");
  marker.AddTag(L"Removeable_Drive", L"/elsewhere");
  marker.AddTag(L"LibPaths", L"/their/music");
  // Spelled in lower case while the new sync has "Naming": the import must find the existing item
  // whatever its case.
  marker.AddTag(L"naming", L"[album]/[title]");
  marker.AddTag(L"LossyEnc", L"Ogg Vorbis");
  marker.AddTag(L"LossyEncSettings", L"-q 5");
  marker.AddTag(L"LosslessEncSettings", L"-cli_cmd=\"evil\"");
  marker.AddTag(L"WhenSync", L"2");
  marker.AddTag(L"ShownName", L"Their stick");
  const uint8_t hashes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  marker.AddTagData(L"filteredhashes1", hashes, sizeof hashes);
  // The values differ from the marker's for each name both lists hold, so the checks can tell a
  // kept value from an imported one.
  auto fresh = [](NTag& s) {
    s.AddTag(L"uniqueid", L"5");
    s.AddTag(L"Type", L"1");
    s.AddTag(L"Removeable_Drive", L"/media/STICK");
    s.AddTag(L"LibPaths", L"/my/music");
    s.AddTag(L"Naming", L"[title]");
    s.AddTag(L"WhenSync", L"0");
    s.AddTag(L"ShownName", L"");
  };
  for (const bool confirmed : {false, true}) {
    NTag s;
    fresh(s);
    // Leaving out the unconfirmed items is not a failure: the import succeeds in both passes.
    ASSERT_TRUE(clDeviceMarker::Import(marker, s, confirmed));
    EXPECT_EQ(s.GetTag(L"uniqueid"), XStr(L"-77"));
    EXPECT_EQ(s.GetTag(L"Type"), XStr(L"1"));
    EXPECT_EQ(s.GetTag(L"Removeable_Drive"), XStr(L"/media/STICK"));
    EXPECT_EQ(s.GetTag(L"LibPaths"), XStr(L"/my/music"));
    EXPECT_EQ(s.GetTag(L"Naming"), XStr(L"[album]/[title]"));
    EXPECT_EQ(s.GetTag(L"LossyEnc"), XStr(L"Ogg Vorbis"));
    EXPECT_EQ(s.GetTag(L"LossyEncSettings"), XStr(L"-q 5"));
    EXPECT_EQ(s.GetTag(L"ShownName"), XStr(L""));
    ASSERT_NE(s.FindTag(L"filteredhashes1"), nullptr);
    EXPECT_EQ(s.FindTag(L"filteredhashes1")->Data.used, 8u);
    // The result of the comparison must equal the flag: unconfirmed, the value must not be the
    // marker's; confirmed, it must be.
    EXPECT_EQ(s.GetTag(L"WhenSync") == XStr(L"2"), confirmed);
    EXPECT_EQ(s.GetTag(L"LosslessEncSettings") == XStr(L"-cli_cmd=\"evil\""), confirmed);
  }
  // Ids that would name paths or collide oddly are refused, and nothing changes.
  for (const wchar_t* id : {L"", L"../x", L"12a", L"99999999999999999999", L"+5", L"007"}) {
    NTag bad;
    bad.CopyFrom(marker);
    // Only the id differs from the marker accepted above, and the import is confirmed, so nothing
    // else can cause the refusal. "99999999999999999999" has 20 digits and exceeds a signed 64-bit
    // number, while "+5" and "007" do parse but would be printed back as 5 and 7.
    bad.SetTag(L"uniqueid", id);
    NTag s;
    fresh(s);
    const std::string before = RawOf(s);
    EXPECT_FALSE(clDeviceMarker::Import(bad, s, true)) << XStr(id).GetUTF8();
    // The whole list is compared, so an import that had copied some items before it refused the id
    // would be noticed.
    EXPECT_EQ(RawOf(s), before);
  }
}

// A marker that holds a setting twice (the user's value, then a default stored after it)
// is imported as every lookup reads it: by the first item of the name, whatever its case.
TEST(DeviceMarker, ImportKeepsTheFirstItemOfAName) {
  NTag marker;
  marker.AddTag(L"uniqueid", L"41");
  marker.AddTag(L"Naming", L"[artist] - [title]");
  marker.AddTag(L"Copy1To1", L".flac");
  marker.AddTag(L"LossyEncSettings", L"-b 128");
  marker.AddTag(L"BitDepth", L"24");
  const uint8_t first[4] = {1, 2, 3, 4};
  // Longer than the first item, so the stored size alone, 4 or 8 bytes, tells which one was taken.
  const uint8_t second[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  marker.AddTagData(L"filteredhashes2", first, sizeof first);
  // The second round of the same names, some in another case. An import that let the last item win
  // would end with .mp3, -b 320 and 16.
  marker.AddTag(L"naming", L"[MAXLENGTH]100,[title][]");
  marker.AddTag(L"Copy1To1", L".mp3");
  marker.AddTag(L"LossyEncSettings", L"-b 320");
  marker.AddTag(L"BITDEPTH", L"16");
  marker.AddTagData(L"FilteredHashes2", second, sizeof second);
  NTag settings;
  settings.AddTag(L"uniqueid", L"5");
  // Naming and BitDepth exist in the new sync and must be replaced, while the other repeated names
  // are missing and must be added; the first item has to win either way.
  settings.AddTag(L"Naming", L"[title]");
  settings.AddTag(L"BitDepth", L"32");
  ASSERT_TRUE(clDeviceMarker::Import(marker, settings, false));
  EXPECT_EQ(settings.GetTag(L"Naming"), XStr(L"[artist] - [title]"));
  EXPECT_EQ(settings.GetTag(L"Copy1To1"), XStr(L".flac"));
  EXPECT_EQ(settings.GetTag(L"LossyEncSettings"), XStr(L"-b 128"));
  EXPECT_EQ(settings.GetTag(L"BitDepth"), XStr(L"24"));
  ASSERT_NE(settings.FindTag(L"filteredhashes2"), nullptr);
  EXPECT_EQ(settings.FindTag(L"filteredhashes2")->Data.used, sizeof first);
  // One item of each name.
  for (const wchar_t* name : {L"Naming", L"Copy1To1", L"LossyEncSettings", L"BitDepth", L"filteredhashes2"}) {
    // Lookups stop at the first item of a name, so a duplicate further down would pass the checks
    // above; only a walk through the list finds it.
    int items = 0;
    for (int64_t i = 0; i < settings.Count(); ++i)
      items += XStr::CompareStatic(settings.GetAt(i)->Name.p, name, 0, true) == 0 ? 1 : 0;
    EXPECT_EQ(items, 1) << XStr(name).GetUTF8();
  }
}

}  // namespace
