/*
 * Checks how a naming turns a template, a source's tags and its path into a sub-path, and then
 * into a full path with the destination in front and the extension behind. Most tests build a
 * naming with the fixture's helper, change its public fields between calls and compare the result
 * as UTF-8. The others send a naming or the recent list through the settings and read it back. The
 * settings location, the default key and the encoder catalogue are static state shared by the
 * tests, so each has to be set or cleared around its use.
 */
#include "sync/KVCFileNaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/settings/XRegistry.h"
#include "foundation/settings/XRegistryTransaction.h"
#include "platform/ScratchFolder.h"
#include "sync/KVNamingSourceInfo.h"

namespace {

XStr W(const std::string& s) { return XStr::FromUTF8(s.c_str()); }
std::string N(const XStr& s) { return XStr(s).GetUTF8(); }

// Every test gets a settings file of its own under the program's default key.
class KVCFileNamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // googletest constructs the fixture anew for each test, so dir_ is new as well and no stored
    // value carries over.
    XRegistry::SetFileLocation(W(dir_ / "settings.json").p, true);
    XRegistry::SetDefaultKey(L"HKCU", L"Software\\Lindqvar\\Orbisync");
  }
  // Resets the default key only; the file location stays until the next SetUp replaces it.
  void TearDown() override { XRegistry::SetDefaultKey(nullptr, nullptr); }

  // Replaces just the template. The type stays as the factory set it, which is kDynamic, as the
  // settings round trip below shows.
  KVCFileNaming::Ptr Dynamic(const char* templ, const std::string& folder) {
    auto naming = KVCFileNaming::namingSingleFolder(KVFileURL::FolderURL(W(folder)));
    naming->dynamicFormat = W(templ);
    return naming;
  }

  ScratchFolder dir_;
};

void Tag(KVNamingSourceInfo& info, const wchar_t* name, const wchar_t* value) { info.IDTags.AddTag(name, value); }

TEST_F(KVCFileNamingTest, TemplateNamesTheSubPathWithCleanedValues) {
  auto naming = Dynamic("[artist]/[album]/[track] [title]", dir_ / "out");
  KVNamingSourceInfo info;
  Tag(info, L"artist", L"Up/Down");
  Tag(info, L"album", L"Live: 1992");
  Tag(info, L"track", L"3/12");
  Tag(info, L"title", L"Rolling Storm");
  KVFileURL source = KVFileURL::FileURL(W(dir_ / "in/a.flac"));
  std::optional<XStr> sub = naming->subPathForSource(&source, &info);
  ASSERT_TRUE(sub);
  // A slash inside a value becomes "-", so it cannot add a folder level, while the template's own
  // slashes still separate folders. The colon becomes ";", and the track "3/12" loses its total
  // and is padded to "03".
  EXPECT_EQ(N(*sub), "Up-Down/Live; 1992/03 Rolling Storm");
  std::optional<KVFileURL> full = naming->fullPathForSource(&source, &info, W(".mp3"));
  ASSERT_TRUE(full);
  EXPECT_EQ(N(full->Path()), dir_ / "out/Up-Down/Live; 1992/03 Rolling Storm.mp3");
  // A template that needs tags names nothing without them.
  EXPECT_FALSE(naming->subPathForSource(&source, nullptr));
}

TEST_F(KVCFileNamingTest, HostileTagValuesNameAFileInsideTheDestination) {
  auto naming = Dynamic("[artist]/[title]", dir_ / "out");
  KVNamingSourceInfo info;
  Tag(info, L"artist", L"../../etc");
  Tag(info, L"title", L"pass/wd\x01\x1f\x7f\n..");
  std::optional<KVFileURL> full = naming->fullPathForSource(nullptr, &info, W(".mp3"));
  ASSERT_TRUE(full);
  std::string path = N(full->Path());
  std::string folder = dir_ / "out/";
  // The compared prefix ends in "/", so a sibling folder whose name merely begins with "out" would
  // not pass.
  ASSERT_EQ(path.compare(0, folder.size(), folder), 0) << path;
  std::string inside = path.substr(folder.size());
  // The one slash allowed is the template's separator; those in both tag values must have been
  // replaced.
  EXPECT_EQ(std::count(inside.begin(), inside.end(), '/'), 1) << inside;
  EXPECT_EQ(inside.find("../"), std::string::npos) << inside;
  // Without the cast, UTF-8 bytes above 127 would be negative where char is signed and fail the
  // comparison with 32.
  for (char c : inside) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 && c != 127) << inside;
}

TEST_F(KVCFileNamingTest, SourcePathsAsciiFoldingAndLeadingDots) {
  auto naming = Dynamic("[origpath]/[origfilename]", "/");
  KVFileURL source = KVFileURL::FileURL(W("/Users/u/Music/A/B/song.flac"));
  EXPECT_EQ(N(*naming->subPathForSource(&source, nullptr)), "/Users/u/Music/A/B/song");
  // No slash stands between these elements, yet the result has one after "B": the path element
  // supplies it, and the explicit slash of the template before did not double it.
  naming->dynamicFormat = W("[origpath][artist]");
  KVNamingSourceInfo info;
  Tag(info, L"artist", L"x:y");
  EXPECT_EQ(N(*naming->subPathForSource(&source, &info)), "/Users/u/Music/A/B/x;y");
  // Compared exactly: "[Origpath]" is expanded and cleaned as a whole.
  naming->dynamicFormat = W("[Origpath]x");
  EXPECT_EQ(N(*naming->subPathForSource(&source, nullptr)), "/Users/u/Music/A/B/x");

  naming->dynamicFormat = W("[artist]");
  naming->_ansiOnly = true;
  KVNamingSourceInfo nordic;
  Tag(nordic, L"artist", L"J\u00f6kul \u00c6ther \u00df \u0173");
  // Folding gives one ASCII letter for each character rather than a transliteration: U+00C6
  // becomes "A", not "AE", and U+00DF becomes "b", not "ss".
  EXPECT_EQ(N(*naming->subPathForSource(nullptr, &nordic)), "Jokul Ather b h");
  naming->_ansiOnly = false;
  naming->dynamicFormat = W(".hidden/.x");
  // The leading dot goes from the folder and from the file name alike. A template without elements
  // needs neither a source nor tags, so both may be null.
  EXPECT_EQ(N(*naming->subPathForSource(nullptr, nullptr)), "hidden/x");
}

TEST_F(KVCFileNamingTest, TypesAndFullPaths) {
  KVFileURL source = KVFileURL::FileURL(W("/music/A/song.flac"));
  KVCFileNaming beside;
  // A default-constructed naming puts the output beside its source. The sub-path is then only the
  // bare name and the folder comes from the source, which is why a full path without a source is
  // refused below.
  EXPECT_EQ(N(*beside.subPathForSource(&source, nullptr)), "song");
  EXPECT_EQ(N(beside.fullPathForSource(&source, nullptr, W(".mp3"))->Path()), "/music/A/song.mp3");
  EXPECT_FALSE(beside.fullPathForSource(nullptr, nullptr, W(".mp3")));
  EXPECT_TRUE(beside.isOrigFileName());
  EXPECT_TRUE(beside.isSameFolder());
  EXPECT_TRUE(beside.prepareFolder());
  beside.fileNamingType = KVCFileNaming::kNone;
  EXPECT_FALSE(beside.subPathForSource(&source, nullptr));
  EXPECT_FALSE(beside.prepareFolder());

  auto same = KVCFileNaming::namingSameFolder();
  EXPECT_TRUE(same->isSameFolder());
  EXPECT_TRUE(same->isOrigFileName());
  EXPECT_FALSE(same->needsMetaFromFiles());
  auto one = KVCFileNaming::namingSingleFolder(KVFileURL::FolderURL(W(dir_ / "flat")));
  EXPECT_EQ(N(one->fullPathForSource(&source, nullptr, W(".mp3"))->Path()), dir_ / "flat/song.mp3");
  // The test never makes "flat" itself, so this has to succeed without a destination prepared
  // beforehand.
  EXPECT_TRUE(one->prepareFolder());
  EXPECT_TRUE(one->sanity());
  EXPECT_TRUE(KVCFileNaming::namingUsesEncoderInfo(W("[artist] [k_bitrate]")));
  EXPECT_FALSE(KVCFileNaming::namingUsesEncoderInfo(W("[Encoder]")));
  // A backslash in a template counts as a folder separator and is normalised to "/".
  EXPECT_EQ(N(KVCFileNaming::sanitizeDynamicPattern(W("[a]\\[b]"))), "[a]/[b]");
}

TEST_F(KVCFileNamingTest, EncoderValuesComeFromTheNamingAndTheCatalogue) {
  auto naming = Dynamic("[encoder+] [k_bitrate]", dir_ / "out");
  naming->_encoderName = W("MP3");
  naming->_encoderExtra = W("-b 128");
  KVNamingSourceInfo info;
  info.bitRate = 900;
  // "[encoder+]" joins the encoder's name and its extra text with a space. With no catalogue set,
  // "[k_bitrate]" falls back to the source's own 900.
  EXPECT_EQ(N(*naming->subPathForSource(nullptr, &info)), "MP3 -b 128 900");
  // Answers "128" for MP3 whatever the source is; that answer takes precedence over the 900 in
  // info.
  KVCFileNaming::SetEncoderCatalogue([](const XStr& name, const KVNamingSourceInfo*, const XStr&) {
    return name == L"MP3" ? std::optional<XStr>(XStr(L"128")) : std::nullopt;
  });
  EXPECT_EQ(N(*naming->subPathForSource(nullptr, &info)), "MP3 -b 128 128");
  // The catalogue outlives this naming, so leaving it set would change bit rates in later tests of
  // the same process.
  KVCFileNaming::SetEncoderCatalogue(nullptr);
}

TEST_F(KVCFileNamingTest, SavesAndReadsItselfUnderASettingsKey) {
  mkdir((dir_ / "dest").c_str(), 0700);
  auto naming = Dynamic("[artist]/[album]/[track] [title]", dir_ / "dest");
  const XStr key(L"Software\\Lindqvar\\Orbisync\\Syncs\\7");
  XRegistryTransaction t;
  naming->serializeToRegKey(key, t);
  // The naming writes through the transaction, so the commit has to come before the key is read
  // back.
  ASSERT_TRUE(t.Commit());
  auto back = KVCFileNaming::initWithRegKey(key);
  EXPECT_EQ(back->fileNamingType, KVCFileNaming::kDynamic);
  EXPECT_EQ(N(back->dynamicFormat), "[artist]/[album]/[track] [title]");
  EXPECT_TRUE(back->_destination->resolve());
  EXPECT_EQ(N(back->_destination->url().Path()), dir_ / "dest");
  EXPECT_TRUE(back->isEqualTo(naming.get()));
  // Equality ignores the encoder's name but not the template, which is changed next.
  back->_encoderName = W("other");
  EXPECT_TRUE(back->isEqualTo(naming.get()));
  back->dynamicFormat = W("x");
  EXPECT_FALSE(back->isEqualTo(naming.get()));

  // A stored type 7 loads as type 0 and converts to the same-folder naming.
  XRegistry::SetDWORD(7, L"KVCUserFolder", L"HKCU", key.p);
  EXPECT_EQ(KVCFileNaming::initWithRegKey(key)->fileNamingType, KVCFileNaming::kBesideSource);
  // The same key read by the converting loader: the source's absolute folder under the destination
  // "/" lands beside the source again, so the meaning of type 0 is kept in dynamic form.
  auto converted = KVCFileNaming::initWithRegKeyR16(key);
  EXPECT_EQ(converted->fileNamingType, KVCFileNaming::kDynamic);
  EXPECT_EQ(N(converted->dynamicFormat), "[origpath]/[origfilename]");
  EXPECT_EQ(N(converted->_destination->url().Path()), "/");
  // Already dynamic, so there is nothing left to convert.
  EXPECT_FALSE(converted->convertToR16Dynamic());
  // A folder that does not exist yet is kept by its path.
  auto later = Dynamic("[title]", dir_ / "later");
  XRegistryTransaction t2;
  later->serializeToRegKey(XStr(L"Software\\Later"), t2);
  ASSERT_TRUE(t2.Commit());
  auto laterBack = KVCFileNaming::initWithRegKey(XStr(L"Software\\Later"));
  EXPECT_TRUE(laterBack->_destination->resolved());
  EXPECT_EQ(N(laterBack->_destination->url().Path()), dir_ / "later");
  // Nothing stored: the defaults.
  auto empty = KVCFileNaming::initWithRegKey(XStr(L"Software\\Nothing"));
  EXPECT_EQ(N(empty->dynamicFormat), "[artist]/[artist] - [title]");
  // Read as pairs, a character and its substitute: "/" gives "-" and ":" gives ";", as in the
  // template test above.
  EXPECT_EQ(N(empty->_characterReplacement), "/-:;");
}

TEST_F(KVCFileNamingTest, RecentListKeepsTenPairs) {
  std::vector<KVCFileNaming::Ptr> many;
  // Twelve namings numbered 0 to 11; the first ten are kept, so the last one loaded is number 9.
  for (int i = 0; i < 12; ++i) many.push_back(Dynamic(("[artist] " + std::to_string(i)).c_str(), dir_ / std::to_string(i)));
  KVCFileNaming::saveRecentList(many);
  auto list = KVCFileNaming::loadRecentList();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(N(list[9]->dynamicFormat), "[artist] 9");
  EXPECT_EQ(N(list[9]->_destination->url().Path()), dir_ / "9");
  XStr stored;
  XRegistry::GetString(stored, L"kVCLastFolder-0");
  // One string holds both halves of a pair: the folder, the separator "{_._}" and then the
  // template.
  EXPECT_EQ(N(stored), dir_ / "0" + "{_._}[artist] 0");

  KVCFileNaming::saveRecentList({many[0], many[1], many[2]});
  EXPECT_EQ(KVCFileNaming::loadRecentList().size(), 3u);
  // A shorter list has to delete what the longer one left behind. Entries 3 and 9 are the first
  // and last of those leftovers.
  EXPECT_FALSE(XRegistry::ValueExists(L"kVCLastFolder-3"));
  EXPECT_FALSE(XRegistry::ValueExists(L"kVCLastFolder-9"));
  // Two malformed entries, one with "(null)" as its folder and one that the separator splits into
  // three parts instead of two. Neither may add an item to the list.
  XRegistry::SetString(L"(null){_._}x", L"kVCLastFolder-4");
  XRegistry::SetString(L"/a{_._}x{_._}y", L"kVCLastFolder-5");
  EXPECT_EQ(KVCFileNaming::loadRecentList().size(), 3u);
}

TEST_F(KVCFileNamingTest, DescriptionShowsTheFolderAndTheColouredPattern) {
  auto naming = Dynamic("[artist]/[IFCOMP]C[]", "/music");
  EXPECT_EQ(N(naming->descriptionRaw()), "/music/[artist]/[IFCOMP]C[]");
  // The readable form replaces "[artist]" by its display name but leaves the conditional
  // "[IFCOMP]C[]" as written.
  EXPECT_EQ(N(naming->description()), "/music/Artist/[IFCOMP]C[]");
  KVStyledText styled = naming->attributedDescription();
  // Fatal on purpose: the indexes 1 and 3 below would reach past the end of a shorter list.
  ASSERT_EQ(styled.runs.size(), 6u);
  EXPECT_EQ(styled.runs[1].color.role, KVTextColor::Role::SystemBlue);
  EXPECT_EQ(styled.runs[3].color.role, KVTextColor::Role::SystemGreen);
  EXPECT_EQ(N(KVCFileNaming::addColorsToPattern(W("[title]")).PlainText()), "Title");
}

}  // namespace
