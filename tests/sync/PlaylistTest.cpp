#include "sync/playlist/Playlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "platform/ScratchFolder.h"
#include "tags/NTag.h"

namespace {

struct Entry {
  std::wstring filename, length, title, artist;
  bool operator==(const Entry& o) const {
    return filename == o.filename && length == o.length && title == o.title && artist == o.artist;
  }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << XStr(e.filename.c_str()).GetUTF8() << " | " << XStr(e.length.c_str()).GetUTF8() << " | "
            << XStr(e.title.c_str()).GetUTF8() << " | " << XStr(e.artist.c_str()).GetUTF8();
}

std::vector<Entry> Entries(Playlist::List& list) {
  std::vector<Entry> out;
  for (int64_t i = 0; i < list.Count(); ++i) {
    NTag* t = list.GetAt(i);
    out.push_back({t->GetTag(L"filename").p, t->GetTag(L"length").p, t->GetTag(L"title").p,
                   t->GetTag(L"artist").p});
  }
  return out;
}

std::vector<Entry> ReadM3U(const std::string& text, const wchar_t* base, bool utf8 = true) {
  Playlist::List list;
  EXPECT_TRUE(Playlist::ReadM3U(list, text.data(), text.size(), utf8, base));
  return Entries(list);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

XStr W(const std::string& utf8) { return XStr::FromUTF8(utf8.c_str()); }

TEST(PlaylistTest, ExtendedM3UEntriesCarryLengthTitleAndArtist) {
  EXPECT_EQ(ReadM3U("#EXTM3U\n#EXTINF:215,Artist - Title\nsong.mp3\n", L"/lists/"),
            (std::vector<Entry>{{L"/lists/song.mp3", L"215000", L"Title", L"Artist"}}));
  EXPECT_EQ(ReadM3U("#EXTINF:1,Artist - Title - Live\na.mp3\n#EXTINF:2,Only Title\nb.mp3", L""),
            (std::vector<Entry>{{L"a.mp3", L"1000", L"Title", L"Artist"}, {L"b.mp3", L"2000", L"Only Title", L""}}));
  EXPECT_EQ(ReadM3U("#EXTINF:-1,Station\nhttp://radio.example/stream\n", L"/lists/"),
            (std::vector<Entry>{{L"http://radio.example/stream", L"-1", L"Station", L""}}));
  // A comment between the information line and its path drops the length and title.
  EXPECT_EQ(ReadM3U("#EXTINF:5,A - T\n# note\nx.mp3\n", L""),
            (std::vector<Entry>{{L"x.mp3", L"", L"", L"A"}}));
}

TEST(PlaylistTest, RelativePathsResolveAsPlayersResolveThem) {
  EXPECT_EQ(ReadM3U("..\\..\\music\\x.mp3\n", L"/a/b/c/")[0].filename, L"/a/music/x.mp3");
  EXPECT_EQ(ReadM3U("sub\\x.mp3\n", L"")[0].filename, L"sub/x.mp3");
  EXPECT_EQ(ReadM3U("sub\\x.mp3\n", nullptr)[0].filename, L"sub/x.mp3");
  EXPECT_EQ(ReadM3U("C:\\Music\\x.mp3\n", L"/a/")[0].filename, L"C:\\Music\\x.mp3");
  EXPECT_EQ(ReadM3U("\\\\server\\x.mp3\n", L"/a/")[0].filename, L"\\\\server\\x.mp3");
  EXPECT_EQ(ReadM3U("/abs/x.mp3\n", L"/a/")[0].filename, L"/abs/x.mp3");
}

TEST(PlaylistTest, TextEncodingsAndLineEnds) {
  // Windows-1252 without the flag, UTF-8 with it; CR, LF and CR LF all end lines.
  EXPECT_EQ(ReadM3U("caf\xe9.mp3\r\nb.mp3\rc.mp3\n  d.mp3  ", L"", false).size(), 4u);
  EXPECT_EQ(ReadM3U("caf\xe9.mp3\r\n", L"", false)[0].filename, L"caf\u00e9.mp3");
  EXPECT_EQ(ReadM3U("caf\xc3\xa9.mp3\r\n", L"", true)[0].filename, L"caf\u00e9.mp3");
  // UTF-8 whose continuation byte is one that Windows-1252 leaves undefined.
  EXPECT_EQ(ReadM3U("\xc3\x81\xc3\x8d.mp3", L"", true)[0].filename, L"\u00c1\u00cd.mp3");
  EXPECT_EQ(ReadM3U(std::string("a\0b.mp3", 7), L"", true)[0].filename, L"ab.mp3");
}

TEST(PlaylistTest, M3UFileWithBomCrLfAndRelativePaths) {
  ScratchFolder dir;
  std::string folder = dir.Path() + "/lists";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteBytes(folder + "/p.m3u",
             "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,Mara - Tide\r\nsongs\\Tide.flac\r\n../other.mp3\r\n"
             "old caf\xe9.mp3\r\n");
  Playlist::List list;
  ASSERT_TRUE(Playlist::ReadM3UFile(list, W(folder + "/p.m3u")));
  std::vector<Entry> entries = Entries(list);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (Entry{W(folder + "/songs/Tide.flac").p, L"12000", L"Tide", L"Mara"}));
  EXPECT_EQ(entries[1].filename, std::wstring(W(dir.Path() + "/other.mp3").p));
  EXPECT_EQ(entries[2].filename, std::wstring(W(folder + "/old caf\xc3\xa9.mp3").p));
  EXPECT_FALSE(Playlist::ReadM3UFile(list, W(folder + "/missing.m3u")));
  EXPECT_EQ(list.Count(), 0);
}

void Sample(Playlist::List& list, const std::string& folder) {
  NTag* a = Playlist::AddEntry(list);
  a->AddTag(L"filename", W(folder + "/Björk/Jóga Ω Ångström.flac").p);
  a->AddTag(L"length", L"215999");
  a->AddTag(L"title", L"Jóga Ω Ångström");
  a->AddTag(L"artist", L"Björk");
  NTag* b = Playlist::AddEntry(list);
  b->AddTag(L"filename", L"/elsewhere/Up.mp3");
  b->AddTag(L"length", L"61000");
  b->AddTag(L"album artist", L"Up-Down");
  Playlist::AddEntry(list);  // no filename: not written
  NTag* d = Playlist::AddEntry(list);
  d->AddTag(L"filename", L"http://radio.example/s");
  d->AddTag(L"length", L"-1");
  d->AddTag(L"title", L"Line\r\nBreak");
}

TEST(PlaylistTest, M3U8WrittenAndReadBackKeepsNamesLengthsTitlesAndArtists) {
  ScratchFolder dir;
  Playlist::List list;
  Sample(list, dir.Path());
  std::string path = dir.Path() + "/list.M3U8";
  ASSERT_TRUE(Playlist::WriteM3U(list, W(path), true, false, false));
  std::string bytes = FileBytes(path);
  EXPECT_EQ(bytes.substr(0, 9), "#EXTM3U\r\n");
  EXPECT_NE(bytes.find("#EXTINF:215,Bj\xc3\xb6rk - J\xc3\xb3ga"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\r\nBj\xc3\xb6rk/J\xc3\xb3ga"), std::string::npos) << bytes;  // relative
  EXPECT_NE(bytes.find("#EXTINF:61,Up_Down - Up\r\n/elsewhere/Up.mp3"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("#EXTINF:-1,Line; Break\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.back(), '\n');

  Playlist::List back;
  ASSERT_TRUE(Playlist::ReadM3UFile(back, W(path)));
  std::vector<Entry> entries = Entries(back);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0],
            (Entry{W(dir.Path() + "/Björk/Jóga Ω Ångström.flac").p, L"215000", L"Jóga Ω Ångström", L"Björk"}));
  EXPECT_EQ(entries[1], (Entry{L"/elsewhere/Up.mp3", L"61000", L"Up", L"Up_Down"}));
  EXPECT_EQ(entries[2], (Entry{L"http://radio.example/s", L"-1", L"Line; Break", L""}));
}

TEST(PlaylistTest, PlainM3UIsWindows1252WithLeadingLineEnd) {
  ScratchFolder dir;
  Playlist::List list;
  Sample(list, dir.Path());
  std::string path = dir.Path() + "/list.m3u";
  ASSERT_TRUE(Playlist::WriteM3U(list, W(path), false, true, false));
  EXPECT_EQ(FileBytes(path), "\r\n" + dir.Path() + "/Bj\xf6rk/J\xf3ga _ \xc5ngstr\xf6m.flac\r\n/elsewhere/Up.mp3"
                                                   "\r\nhttp://radio.example/s");
  EXPECT_FALSE(Playlist::WriteM3U(list, W(dir.Path() + "/no/such/folder/x.m3u"), true, false, false));
}

TEST(PlaylistTest, PLSWrittenAndReadBack) {
  ScratchFolder dir;
  Playlist::List list;
  Sample(list, dir.Path());
  std::string path = dir.Path() + "/list.pls";
  ASSERT_TRUE(Playlist::WritePLS(list, W(path), false));
  std::string bytes = FileBytes(path);
  EXPECT_EQ(bytes.substr(0, 12), "[playlist]\r\n");
  EXPECT_NE(bytes.find("File1=Bj\xf6rk/J\xf3ga _ \xc5ngstr\xf6m.flac\r\nTitle1=J\xf3ga _ \xc5ngstr\xf6m\r\nLength1=215\r\n"),
            std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("File3=http://radio.example/s\r\nTitle3=Line; Break\r\nLength3=-1\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("NumberOfEntries=3\r\nVersion=2\r\n"), std::string::npos);

  Playlist::List back;
  ASSERT_TRUE(Playlist::ReadPLSFile(back, W(path)));
  std::vector<Entry> entries = Entries(back);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (Entry{W(dir.Path() + "/Björk/Jóga _ Ångström.flac").p, L"215000", L"Jóga _ Ångström", L""}));
  EXPECT_EQ(entries[1], (Entry{L"/elsewhere/Up.mp3", L"61000", L"Up", L""}));
  EXPECT_EQ(entries[2], (Entry{L"http://radio.example/s", L"-1", L"Line; Break", L""}));
}

TEST(PlaylistTest, PLSKeysIgnoreCaseAndMissingNumbersArePassedOver) {
  std::string text = "[Playlist]\nFILE1=a.mp3\ntitle1=A\nLength1=3\nNumberOfEntries=2\nVersion=2\n";
  Playlist::List list;
  ASSERT_TRUE(Playlist::ReadPLS(list, text.data(), text.size(), L"/base/"));
  EXPECT_EQ(Entries(list), (std::vector<Entry>{{L"/base/a.mp3", L"3000", L"A", L""}}));
  std::string noHeader = "File1=a.mp3\nNumberOfEntries=1\n";
  EXPECT_FALSE(Playlist::ReadPLS(list, noHeader.data(), noHeader.size(), nullptr));
  EXPECT_EQ(list.Count(), 0);
  // PLS paths keep their backslashes and ".." parts.
  std::string rel = "[playlist]\nFile1=..\\x.mp3\nNumberOfEntries=99999999999\n";
  ASSERT_TRUE(Playlist::ReadPLS(list, rel.data(), rel.size(), L"/b/"));
  EXPECT_EQ(Entries(list)[0].filename, L"/b/..\\x.mp3");
  XStrList lines{L"Version=2", L"file1=x"};
  EXPECT_EQ(std::wstring(Playlist::ValueOfKey(lines, L"FILE1=").p), L"x");
  EXPECT_EQ(std::wstring(Playlist::ValueOfKey(lines, L"title1=").p), L"");
}

TEST(PlaylistTest, EmptyBuffersReadAsEmptyPlaylists) {
  Playlist::List list;
  EXPECT_TRUE(Playlist::ReadM3U(list, nullptr, 0, true, nullptr));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(Playlist::ReadPLS(list, nullptr, 0, nullptr));
}

}  // namespace

namespace {

struct RelativeCase {
  std::string Entry;    // below the scratch folder
  std::string Written;  // "" when the entry is written as its whole path
};

}  // namespace

TEST(PlaylistTest, OnlyFilesBelowThePlaylistsOwnFolderAreWrittenRelativeToIt) {
  ScratchFolder dir;
  const std::string folder = dir.Path() + "/Lists";
  const RelativeCase cases[] = {
      {"/Lists/a.flac", "a.flac"},
      {"/Lists/Rock/a.flac", "Rock/a.flac"},
      // Another case is another folder, and a longer name is no sub-folder.
      {"/lists/a.flac", ""},
      {"/LISTS/Rock/a.flac", ""},
      {"/Lists2/a.flac", ""},
  };
  for (const RelativeCase& c : cases) {
    Playlist::List list;
    Playlist::AddEntry(list)->AddTag(L"filename", W(dir.Path() + c.Entry).p);
    const std::string path = dir.Path() + "/Lists/list.m3u8";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(Playlist::WriteM3U(list, W(path), true, false, false));
    const std::string expected = c.Written.empty() ? dir.Path() + c.Entry : c.Written;
    EXPECT_NE(FileBytes(path).find("\r\n" + expected), std::string::npos) << c.Entry << ": " << FileBytes(path);
    if (!c.Written.empty()) {
      EXPECT_EQ(FileBytes(path).find(dir.Path()), std::string::npos) << c.Entry;
    }
  }
}
