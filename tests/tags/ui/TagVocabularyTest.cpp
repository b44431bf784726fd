// The word lists of the tag editors: genres, default fields, the tag-name combo list.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "tags/ui/GenreList.h"
#include "tags/ui/KVCTagNameList.h"
#include "tags/ui/KVFixedFields.h"
#include "tags/ui/KVGlobalOptions.h"
#include "tags/ui/KVLocalizedText.h"

namespace {

std::vector<std::wstring> Items(const XStrList& list) {
  std::vector<std::wstring> out;
  for (int64_t i = 0; i < list.Count(); ++i) out.emplace_back(list.GetText(i));
  return out;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A program data folder of the test's own.
class Vocabulary : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    ASSERT_TRUE(XPath::SetProgramDataFolder(L"Orbisync"));
    folder = scratch.File("Orbisync");
  }
  std::string File(const char* name) const { return folder + "/" + name; }

  ScratchFolder scratch;
  ScopedEnv appData{"_APPDATA_OVERRIDE", scratch.Path()};
  std::string folder;
};

TEST_F(Vocabulary, MissingGenreFileIsCreatedWithTheBuiltInListAndReadSorted) {
  XStrList genres;
  GenreList::LoadGenres(genres);
  ASSERT_EQ(genres.Count(), 126);
  const std::vector<std::wstring> all = Items(genres);
  const std::vector<std::wstring> first(all.begin(), all.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::wstring>{L"Acapella", L"Acid", L"Acid Jazz", L"Acid Punk", L"Acoustic"}));
  EXPECT_TRUE(genres.Find(L"Dance Hall"));
  EXPECT_FALSE(genres.Find(L"Undefined"));

  // The file holds the table order, one CR LF line each.
  const std::string bytes = ReadBytes(File("genres.txt"));
  EXPECT_EQ(bytes.rfind("Blues\r\nClassic Rock\r\n", 0), 0u);
  EXPECT_EQ(bytes.substr(bytes.size() - 12), "Dance Hall\r\n");
  size_t lines = 0;
  for (size_t at = 0; (at = bytes.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 126u);
}

TEST_F(Vocabulary, UserGenreFileReplacesTheBuiltInList) {
  ASSERT_TRUE(XPath::CreateFolder(XStr::FromUTF8(folder.c_str())));
  // Mixed line ends, an empty line, a zero byte and a Windows-1252 letter (0xFA).
  std::string bytes = "zydeco\r\n\r\nBlues\rM";
  bytes += '\xFA';
  bytes += "sica\nPo";
  bytes += '\0';
  bytes += "p";
  WriteBytes(File("genres.txt"), bytes);
  XStrList genres;
  GenreList::LoadGenres(genres);
  EXPECT_EQ(Items(genres), (std::vector<std::wstring>{L"Blues", L"Música", L"Pop", L"zydeco"}));
}

TEST_F(Vocabulary, DefaultTagEditFields) {
  XStrList fields;
  LoadDefaultTagEditFields(fields);
  const std::vector<std::wstring> builtIn = {L"Artist", L"Title",        L"Album",   L"Track", L"Year",
                                             L"Genre",  L"Disc", L"Album Artist", L"Composer"};
  EXPECT_EQ(Items(fields), builtIn);
  EXPECT_EQ(ReadBytes(File("DefaultTagEdit.txt")).rfind("Artist\r\nTitle\r\nAlbum\r\n", 0), 0u);

  // The user's file in its own order, not sorted.
  WriteBytes(File("DefaultTagEdit.txt"), "Title\nArtist\n");
  LoadDefaultTagEditFields(fields);
  EXPECT_EQ(Items(fields), (std::vector<std::wstring>{L"Title", L"Artist"}));
  std::vector<std::wstring> viaClass;
  for (const XStr& field : KVFixedFields::fields()) viaClass.emplace_back(field.p);
  EXPECT_EQ(viaClass, (std::vector<std::wstring>{L"Title", L"Artist"}));
  EXPECT_TRUE(KVFixedFields::infoFields().empty());
  EXPECT_TRUE(KVFixedFields::readOnlyFields().empty());
  EXPECT_STREQ(KVFixedFields::makeUserFriendly(L"replaygain_track_gain").p, L"replaygain_track_gain");
  EXPECT_STREQ(KVFixedFields::importUserFriendly(L"Album Artist").p, L"Album Artist");
}

TEST_F(Vocabulary, GlobalOptionsHandOutTheGenreLists) {
  const std::vector<XStr> standard = KVGlobalOptions::hardcodedGenres();
  ASSERT_EQ(standard.size(), 126u);
  EXPECT_STREQ(standard.front().p, L"Blues");
  EXPECT_STREQ(standard.back().p, L"Dance Hall");
  WriteBytes(File("genres.txt"), "Rock\r\nAmbient\r\n");
  const std::vector<XStr> user = KVGlobalOptions::standardGenresImpl();
  ASSERT_EQ(user.size(), 2u);
  EXPECT_STREQ(user[0].p, L"Ambient");
  // The cached list is the one read first, for the life of the process.
  const std::vector<XStr> cached = KVGlobalOptions::standardGenres();
  WriteBytes(File("genres.txt"), "Jazz\r\n");
  ASSERT_EQ(KVGlobalOptions::standardGenres().size(), cached.size());
  EXPECT_EQ(KVGlobalOptions::standardGenresImpl().size(), 1u);
}

TEST_F(Vocabulary, GlobalOptionsAnswerTheInternetSwitchProfilePathsAndProcessors) {
  ScopedEnv store("XCLASS_XREGISTRY_LOCATION", scratch.File("XRegistry"));
  XRegistry::SetDefaultKey(L"HKCU", L"Software\\Lindqvar\\Orbisync");
  EXPECT_TRUE(KVGlobalOptions::allowInterentAccess());  // missing counts as 0
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"NoInternetForKV"));
  EXPECT_FALSE(KVGlobalOptions::allowInterentAccess());
  ASSERT_TRUE(XRegistry::SetDWORD(0, L"NoInternetForKV"));
  EXPECT_TRUE(KVGlobalOptions::allowInterentAccess());
  // Exactly one "/" between the profile folder (which ends with one) and the name.
  EXPECT_EQ(KVGlobalOptions::pathInProfile(L"genres.txt").GetUTF8(), folder + "/genres.txt");
  EXPECT_GE(KVGlobalOptions::numCPUs(), 1);
  EXPECT_EQ(KVGlobalOptions::numThreads(), KVGlobalOptions::numCPUs());
}

// Reads both lists without a profile from inside `folder` and ends the process: 0 when
// they are the built-in lists and nothing was written there.
[[noreturn]] void ListsWithoutProfile(const std::string& folder) {
  if (!XPath::GetProgramDataFolder().IsEmpty()) {
    std::fprintf(stderr, "a profile is set\n");
    std::_Exit(3);
  }
  std::filesystem::current_path(folder);
  XStrList genres;
  XStrList fields;
  GenreList::LoadGenres(genres);
  LoadDefaultTagEditFields(fields);
  const bool wroteAnything = !std::filesystem::is_empty(folder);
  std::fprintf(stderr, "genres %d, fields %d, wrote %d\n", static_cast<int>(genres.Count()),
               static_cast<int>(fields.Count()), wroteAnything ? 1 : 0);
  std::_Exit(genres.Count() == 126 && fields.Count() == 9 && !wroteAnything ? 0 : 1);
}

// The profile is process-wide and other tests of this program set one, so the check runs
// in a fresh run of the test program (the "threadsafe" death-test style re-executes it).
TEST(VocabularyWithoutProfile, BuiltInListsAndNothingWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchFolder scratch;
  EXPECT_EXIT(ListsWithoutProfile(scratch.Path()), ::testing::ExitedWithCode(0), "genres 126, fields 9, wrote 0");
}

TEST(KVCTagNameList, StandardAndTechnicalNamesSortedThenAlbumArtworkLast) {
  const KVCTagNameList list("en_US");
  ASSERT_EQ(list.numberOfItemsInComboBox(), 38 + 12 + 1);
  EXPECT_EQ(list.numberOfItemsInComboBoxCell(), list.numberOfItemsInComboBox());
  const int64_t last = list.numberOfItemsInComboBox() - 1;
  EXPECT_STREQ(list.objectValueForItemAtIndex(last).p, L"[Album Artwork]");
  EXPECT_STREQ(list.objectValueForItemAtIndex(0).p, L"Album");
  EXPECT_STREQ(list.objectValueForItemAtIndex(1).p, L"Album Artist");
  EXPECT_STREQ(list.objectValueForItemAtIndex(last + 1).p, L"");
  for (int64_t i = 1; i < last; ++i)
    EXPECT_LE(KVLocalizedText::compareStandard(list.objectValueForItemAtIndex(i - 1).p,
                                               list.objectValueForItemAtIndex(i).p, "en_US"),
              0)
        << i;
  // Technical names sort among the others, ignoring case.
  const std::vector<XStr>& names = list.tagNames();
  auto at = [&](const wchar_t* name) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int64_t>(i);
    return int64_t{-1};
  };
  EXPECT_LT(at(L"Rating"), at(L"replaygain_album_gain"));
  EXPECT_LT(at(L"replaygain_track_peak"), at(L"Show Work Movement"));
  EXPECT_LT(at(L"Movement Count"), at(L"Movement Name"));
  EXPECT_GE(at(L"Compilation"), 0);
}

}  // namespace
