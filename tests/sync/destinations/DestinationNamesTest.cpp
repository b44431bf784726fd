// Names on destinations: Windows' rules for FAT-like volumes (forbidden characters,
// trailing dots and blanks, device names, lengths in UTF-16 units), and two sources that
// never share one stored file, also where the file system takes names that differ in
// case for one, or where an older list made two sources share a name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "DestinationFixture.h"
#include "fixtures/FakeVolumeSource.h"
#include "foundation/containers/XList.h"
#include "foundation/files/XPath.h"
#include "sync/clsDeviceFileNames.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "sync/destinations/clFileAccessNetworkShare.h"
#include "sync/destinations/clWindowsFileNames.h"
#include "sync/naming/DynamicNaming.h"
#include "fixtures/MountNamespace.h"
#include "foundation/text/XNativePath.h"

namespace fs = std::filesystem;
using W = DestinationTestEnv;

namespace {

std::wstring Repeat(const std::wstring& text, int times) {
  std::wstring out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(WindowsFileNames, CleansWhatWindowsRefuses) {
  struct Case {
    std::wstring In;
    const wchar_t* Table;
    std::wstring Suffix;
    std::wstring Out;
  };
  const wchar_t* options = L"/-:;";
  const std::vector<Case> cases = {
      {L"Mara Lind/Harbour/A:B?.flac", options, L"", L"Mara Lind/Harbour/A;B_.flac"},
      {L"Mara Lind/Harbour/A:B?.flac", nullptr, L"", L"Mara Lind/Harbour/A_B_.flac"},
      {L"He said \"Hi\" <3|*\\.mp3", options, L"", L"He said _Hi_ _3___.mp3"},
      {L"a\x01" L"b\x7f" L"c.flac", nullptr, L"", L"a_b_c.flac"},
      // Trailing dots and blanks go from folders and names; the extension stays.
      {L"Live./Vol. 2 ./Encore. .mp3", nullptr, L"", L"Live/Vol. 2/Encore. .mp3"},
      {L"R.E.M./.../...", nullptr, L"", L"R.E.M/_/_"},
      // Device names, with or without an extension, in any case.
      {L"CON/aux.flac", nullptr, L"", L"CON_/aux_.flac"},
      {L"Nul/com3.tar.mp3", nullptr, L"", L"Nul_/com3_.tar.mp3"},
      {L"LPT9/COM10.mp3", nullptr, L"", L"LPT9_/COM10.mp3"},
      {L"CON.flac", nullptr, L" (2)", L"CON (2).flac"},
      {L"Console/PRN .flac", nullptr, L"", L"Console/PRN_ .flac"},
      // The options' table comes first: "*" removes, the extension's dot is never taken.
      {L"A:B?.flac", L"?*", L"", L"A_B.flac"},
      {L"a.b.flac", L".-", L"", L"a-b.flac"},
      {L"x:y.flac", L":?", L"", L"x_y.flac"},
      {L"Tide.flac", nullptr, L" (12)", L"Tide (12).flac"},
  };
  for (const Case& c : cases) {
    const XStr out = clWindowsFileNames::Clean(XStr(c.In.c_str()), c.Table, 0, XStr(c.Suffix.c_str()));
    EXPECT_EQ(std::wstring(out.p), c.Out) << W::N(XStr(c.In.c_str()));
    // Cleaning is a pure function, and the file layer's own cleaning leaves the result be.
    EXPECT_EQ(std::wstring(clWindowsFileNames::Clean(XStr(c.In.c_str()), c.Table, 0, XStr(c.Suffix.c_str())).p),
              c.Out);
    EXPECT_EQ(std::wstring(clFileAccessFolder::CleanRelativePath(out).p), c.Out);
  }
}

TEST(WindowsFileNames, KeepsComponentsAndPathsWithinTheirLengthsInUtf16Units) {
  // 200 characters outside the BMP are 400 UTF-16 units: cut to what fits beside ".flac".
  const std::wstring emoji = Repeat(L"\U0001F3B5", 200);
  XStr out = clWindowsFileNames::Clean(XStr((emoji + L".flac").c_str()), nullptr, 0, XStr());
  std::wstring text(out.p);
  EXPECT_EQ(clWindowsFileNames::Utf16Units(text), 255);
  EXPECT_EQ(text, Repeat(L"\U0001F3B5", 125) + L".flac");

  // A long title keeps its counter and extension, and no more than 249 characters.
  out = clWindowsFileNames::Clean(XStr((Repeat(L"t", 300) + L".flac").c_str()), nullptr, 0, XStr(L" (7)"));
  text = out.p;
  EXPECT_EQ(text.size(), 249u);
  EXPECT_EQ(text.substr(text.size() - 9), L" (7).flac");

  // The whole path fits FAT's limit: the longest part gives way first, and nothing is
  // cut so that a dot or blank would end it.
  const std::wstring path = L"Mara Lind/" + Repeat(L"Harbour Lights ", 10) + L"/" + Repeat(L"Tide. ", 30) + L".flac";
  out = clWindowsFileNames::Clean(XStr(path.c_str()), nullptr, clWindowsFileNames::kMaxFatPathUnits, XStr(L" (2)"));
  text = out.p;
  EXPECT_LE(clWindowsFileNames::Utf16Units(text), clWindowsFileNames::kMaxFatPathUnits);
  EXPECT_EQ(text.compare(0, 10, L"Mara Lind/"), 0) << W::N(out);
  EXPECT_EQ(text.substr(text.size() - 9), L" (2).flac");
  for (size_t slash = text.find(L'/'); slash != std::wstring::npos; slash = text.find(L'/', slash + 1))
    EXPECT_TRUE(text[slash - 1] != L'.' && text[slash - 1] != L' ') << W::N(out);

  for (const wchar_t* name : {L"CON", L"con.txt", L"AUX .mp3", L"com1", L"LPT\u00B9.x"})
    EXPECT_TRUE(clWindowsFileNames::IsReservedName(name)) << W::N(XStr(name));
  for (const wchar_t* name : {L"CONSOLE", L"COM10", L"LPT", L"xCON", L"NULL.mp3"})
    EXPECT_FALSE(clWindowsFileNames::IsReservedName(name)) << W::N(XStr(name));
}

// A relative path cleaned the long way: each component that is not empty, "." or ".."
// with control characters and DEL as "_", through the file layer's safe-name rules.
std::wstring CleanedComponentByComponent(const std::wstring& path) {
  std::wstring out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find(L'/', start);
    std::wstring part = path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
    if (!part.empty() && part != L"." && part != L"..") {
      for (wchar_t& c : part)
        if (c < 32 || c == 127) c = L'_';
      XStr safe(part.c_str());
      XPath::MakeSafeFileName(safe, false, nullptr, false, false);
      if (!safe.IsEmpty()) out += (out.empty() ? L"" : L"/") + std::wstring(safe.p);
    }
    if (slash == std::wstring::npos) return out;
    start = slash + 1;
  }
}

TEST(DeviceNameCleaning, ANameTakenAsCleanIsOneTheRulesLeaveAlone) {
  // Every path of up to five characters of these, and components around the cut length.
  const std::wstring alphabet = {L'a', L'.', L' ', L'/', static_cast<wchar_t>(31), static_cast<wchar_t>(127)};
  std::vector<std::wstring> paths = {L"", Repeat(L"a", 249), Repeat(L"a", 250), L"x/" + Repeat(L"b", 249) + L"/y",
                                     L"x/" + Repeat(L"b", 250) + L"/y", Repeat(L"t", 245) + L".mp3",
                                     Repeat(L"t", 246) + L".mp3", L"Mara/.Harbour/Tide", L"Mara/Harbour/ Tide.mp3",
                                     L"a\u65E5\U0001F3B5/b"};
  std::vector<std::wstring> level = {L""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::wstring> next;
    for (const std::wstring& stem : level)
      for (wchar_t c : alphabet) next.push_back(stem + c);
    paths.insert(paths.end(), next.begin(), next.end());
    level = std::move(next);
  }
  size_t clean = 0;
  for (const std::wstring& path : paths) {
    const std::wstring want = CleanedComponentByComponent(path);
    const XStr text(path.c_str());
    EXPECT_EQ(std::wstring(clFileAccessFolder::CleanRelativePath(text).p), want) << W::N(text);
    EXPECT_EQ(std::wstring(clFileAccessFolder::CleanRelativePathUncached(text).p), want) << W::N(text);
    if (path.find(L'.') == std::wstring::npos)
      EXPECT_EQ(std::wstring(DynamicNaming::MakeSafeRelativePath(text).p), want) << W::N(text);
    if (DynamicNaming::IsSafeRelativePath(text.p)) {
      ++clean;
      EXPECT_EQ(want, path) << W::N(text);
    }
  }
  EXPECT_GT(clean, 100u);
}

// Runs body on a thread of its own in a mount namespace of that thread's own (as root),
// where it may mount file systems that the rest of the process never sees. A thread, not
// a forked child: a child of this many-threaded process could find a lock (the
// allocator's) held for ever by a thread that did not come along.
std::string RunInThreadMountNamespace(const std::function<std::string(bool canMount)>& body) {
  std::string report;
  std::thread worker([&] {
    const bool canMount = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    report = body(canMount);
  });
  worker.join();
  return report;
}

// The UTF-8 bytes of each component of a name, as the kernel gets them.
std::vector<size_t> ComponentBytes(const std::wstring& name) {
  std::vector<size_t> sizes;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find(L'/', start);
    sizes.push_back(XNativePath::Encode(name.substr(start, slash - start).c_str()).size());
    if (slash == std::wstring::npos) return sizes;
    start = slash + 1;
  }
}

TEST(DeviceNameLengths, CutByBytesWhereTheFileSystemCountsThemAndByUnitsWhereItCountsUnits) {
  const std::wstring ja = L"\u65E5";   // 3 bytes, 1 unit
  const std::wstring oe = L"\u00D6";   // 2 bytes, 1 unit
  const std::wstring note = L"\U0001F3B5";  // 4 bytes, 2 units
  struct Case {
    std::wstring In;
    std::wstring Suffix;
    std::wstring Bytes;    // the name where the file system counts bytes
    std::wstring Windows;  // Windows' names on FAT, exFAT or NTFS (units)
  };
  const std::vector<Case> cases = {
      // A 95-character Japanese title is 285 bytes: 83 characters and ".mp3" are 253.
      {Repeat(ja, 95) + L".mp3", L"", Repeat(ja, 83) + L".mp3", Repeat(ja, 95) + L".mp3"},
      // The counter stays whole; the title gives way for it.
      {Repeat(ja, 95) + L".mp3", L" (2)", Repeat(ja, 82) + L" (2).mp3", Repeat(ja, 95) + L" (2).mp3"},
      // Folders are cut as well, by whole characters.
      {L"Mara/" + Repeat(oe, 200) + L"/Tide.flac", L"", L"Mara/" + Repeat(oe, 127) + L"/Tide.flac",
       L"Mara/" + Repeat(oe, 200) + L"/Tide.flac"},
      {L"a" + Repeat(ja, 100) + L".mp3", L"", L"a" + Repeat(ja, 83) + L".mp3", L"a" + Repeat(ja, 100) + L".mp3"},
      {Repeat(note, 200) + L".flac", L"", Repeat(note, 62) + L".flac", Repeat(note, 125) + L".flac"},
      // A dot in a title on a file without an extension: the counter still stays.
      // (Windows' names take the text after the dot for an extension: not compared here.)
      {L"Vol." + Repeat(ja, 100), L" (2)", L"Vol." + Repeat(ja, 82) + L" (2)", L""},
      // What fits is left alone.
      {L"Mara Lind/Harbour/Tide.flac", L"", L"Mara Lind/Harbour/Tide.flac", L"Mara Lind/Harbour/Tide.flac"},
      {Repeat(L"t", 244) + L".flac", L"", Repeat(L"t", 244) + L".flac", Repeat(L"t", 244) + L".flac"},
      // At the limits: 249 characters, 255 bytes in a folder and in a file name.
      {Repeat(L"t", 245) + L".mp3", L"", Repeat(L"t", 245) + L".mp3", Repeat(L"t", 245) + L".mp3"},
      {Repeat(L"t", 246) + L".mp3", L"", Repeat(L"t", 245) + L".mp3", L""},
      {L"a/" + Repeat(L"f", 249) + L"/x", L"", L"a/" + Repeat(L"f", 249) + L"/x", L""},
      {L"a/" + Repeat(L"f", 250) + L"/x", L"", L"a/" + Repeat(L"f", 249) + L"/x", L""},
      {Repeat(ja, 85) + L"/" + Repeat(ja, 83) + L"x.mp3", L"", Repeat(ja, 85) + L"/" + Repeat(ja, 83) + L"x.mp3", L""},
      {Repeat(ja, 85) + L"x/" + Repeat(ja, 85), L"", Repeat(ja, 85) + L"/" + Repeat(ja, 85), L""},
  };
  clFileAccessNetworkShare folder;
  for (const Case& c : cases) {
    const std::wstring bytes = folder.ShapeDeviceName(XStr(c.In.c_str()), XStr(c.Suffix.c_str())).p;
    EXPECT_EQ(bytes, c.Bytes) << W::N(XStr(c.In.c_str()));
    for (size_t size : ComponentBytes(bytes)) EXPECT_LE(size, 255u) << W::N(XStr(bytes.c_str()));
    EXPECT_EQ(std::wstring(clFileAccessFolder::CleanRelativePath(XStr(bytes.c_str())).p), bytes);

    if (c.Windows.empty()) continue;
    const std::wstring units = clWindowsFileNames::Clean(XStr(c.In.c_str()), nullptr, 0, XStr(c.Suffix.c_str())).p;
    EXPECT_EQ(units, c.Windows) << W::N(XStr(c.In.c_str()));
    // Windows' names on a volume that counts bytes (a stick formatted ext4) meet both limits.
    const std::wstring both =
        clWindowsFileNames::Clean(XStr(c.In.c_str()), nullptr, 0, XStr(c.Suffix.c_str()), 255).p;
    EXPECT_EQ(both, c.Bytes) << W::N(XStr(c.In.c_str()));
  }

  for (const char* type : {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk"})
    EXPECT_TRUE(clFileAccessFolder::CountsNameUnits(type)) << type;
  for (const char* type : {"ext4", "tmpfs", "btrfs", "xfs", "nfs4", "cifs", ""})
    EXPECT_FALSE(clFileAccessFolder::CountsNameUnits(type)) << type;
}

// The one rule every destination names a store by: the expansion cleaned, the file's own
// name where the file-name part comes out empty, the stored file's extension, and the
// final name claimed, numbered when another track holds it. Rows are stored one after
// another into one folder; a row with an earlier row's hash is that track stored again.
class StoreNameRuleTest : public DestinationFixture {
protected:
  StoreNameRuleTest() : DestinationFixture(L"5550017", L"2") {
    share = env.Root() + "/share";
    fs::create_directories(share);
    settings.SetTag(L"ShareLocation", W::W(share).p);
  }
  std::string share;
};

TEST_F(StoreNameRuleTest, EmptyAndDotNamesFallBackToTheFilesOwnNameAndClashesAreNumbered) {
  struct Case {
    std::wstring Expanded;
    std::wstring OwnName;  // "origfilename"; empty: none given
    std::wstring Library;  // the library file
    std::wstring Stored;   // the file stored (its extension counts)
    int64_t Hash;
    std::wstring Want;
    bool Numbered;
  };
  const std::vector<Case> cases = {
      {L"Mara/Harbour/Tide", L"01 Tide", L"/l/01 Tide.flac", L"/t/_ob1.flac", 1, L"Mara/Harbour/Tide.flac", false},
      // No template, or one whose tags are all missing.
      {L"", L"02 Swell", L"/l/02 Swell.flac", L"/t/_ob2.mp3", 2, L"02 Swell.mp3", false},
      {L"/", L"03 Gull", L"/l/03 Gull.wav", L"/l/03 Gull.wav", 3, L"03 Gull.wav", false},
      // Titles "." and "..": the name, not the bare extension, and the extension kept.
      {L".", L"04", L"/l/04.flac", L"/l/04.flac", 4, L"04.flac", false},
      {L"..", L"05", L"/l/a/05.flac", L"/l/a/05.flac", 5, L"05.flac", false},
      // Two tracks of one file name in different library folders.
      {L".", L"05", L"/l/b/05.flac", L"/l/b/05.flac", 6, L"05 (2).flac", true},
      {L"..", L"05", L"/l/c/05.flac", L"/l/c/05.flac", 7, L"05 (3).flac", true},
      // Folder levels stay; an empty file-name part below them takes the file's name.
      {L"Mara/..", L"08", L"/l/08.flac", L"/l/08.flac", 8, L"Mara/08.flac", false},
      {L"Mara/Harbour/", L"09", L"/l/09.flac", L"/l/09.flac", 9, L"Mara/Harbour/09.flac", false},
      {L"./../.", L"", L"/l/10 Quay.flac", L"/l/10 Quay.flac", 10, L"10 Quay.flac", false},
      // A name without a letter or digit of any script (dots, blanks, punctuation) is no
      // name either: the file's own name, as for an empty one.
      {L"...", L"11", L"/l/11.flac", L"/l/11.flac", 11, L"11.flac", false},
      {L"Mara/....", L"15 Reef", L"/l/15 Reef.flac", L"/l/t/_ob15.mp3", 15, L"Mara/15 Reef.mp3", false},
      {L". .", L"16", L"/l/16.flac", L"/l/16.flac", 16, L"16.flac", false},
      {L"   ", L"17", L"/l/17.flac", L"/l/17.flac", 17, L"17.flac", false},
      {L"!!!", L"18", L"/l/18.flac", L"/l/18.flac", 18, L"18.flac", false},
      {L"\u2014", L"19", L"/l/19.flac", L"/l/19.flac", 19, L"19.flac", false},
      {L"_", L"20", L"/l/20.flac", L"/l/20.flac", 20, L"20.flac", false},
      // Letters and digits of any script are a name, however short.
      {L"\u0416\u0430\u0440\u0430", L"21", L"/l/21.flac", L"/l/21.flac", 21, L"\u0416\u0430\u0440\u0430.flac", false},
      {L"\u6771", L"22", L"/l/22.flac", L"/l/22.flac", 22, L"\u6771.flac", false},
      {L"...1", L"23", L"/l/23.flac", L"/l/23.flac", 23, L"1.flac", false},
      {L"- 7 -", L"24", L"/l/24.flac", L"/l/24.flac", 24, L"- 7 -.flac", false},
      // A part loses its leading dots and blanks, so that no track is a hidden file; a
      // folder part of nothing else is the placeholder.
      {L".../   /.hidden", L"26", L"/l/26.flac", L"/l/26.flac", 26, L"_/_/hidden.flac", false},
      // The file's own name is taken as it is, whatever it holds; only dots leave the
      // safe-name placeholder, with its extension and its number.
      {L"!!!", L"!!!", L"/l/!!!.flac", L"/l/!!!.flac", 25, L"!!!.flac", false},
      {L"..", L"..", L"/l/...flac", L"/l/...flac", 12, L"_.flac", false},
      {L" .", L"", L"/l/..flac", L"/l/..flac", 13, L"_ (2).flac", true},
      // Stored again: each keeps the name it holds, numbered or not.
      {L".", L"05", L"/l/b/05.flac", L"/l/b/05.flac", 6, L"05 (2).flac", true},
      {L"..", L"05", L"/l/a/05.flac", L"/l/a/05.flac", 5, L"05.flac", false},
      {L"", L"02 Swell", L"/l/02 Swell.flac", L"/t/_ob2.mp3", 2, L"02 Swell.mp3", false},
      // The same expansion from another track: numbered.
      {L"Mara/Harbour/Tide", L"01 Tide", L"/l/x/01 Tide.flac", L"/l/x/01 Tide.flac", 14,
       L"Mara/Harbour/Tide (2).flac", true},
  };
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  std::vector<std::wstring> names;
  for (const Case& c : cases) {
    const std::string label = W::N(XStr(c.Expanded.c_str())) + " / " + W::N(XStr(c.Library.c_str()));
    NTag values;
    if (!c.OwnName.empty()) values.SetTag(L"origfilename", c.OwnName.c_str());
    XStr proposed;
    bool numbered = false;
    const XStr name = dest.ClaimStoreName(0, c.Hash, XStr(c.Expanded.c_str()), values, XStr(c.Library.c_str()),
                                          XStr(c.Stored.c_str()), &proposed, &numbered);
    EXPECT_EQ(std::wstring(name.p), c.Want) << label;
    EXPECT_EQ(numbered, c.Numbered) << label;
    // What is claimed is what is stored: cleaning it again changes nothing.
    EXPECT_EQ(std::wstring(clFileAccessFolder::CleanRelativePath(name).p), std::wstring(name.p)) << label;
    EXPECT_EQ(std::wstring(clFileAccessFolder::CleanRelativePath(proposed).p), std::wstring(proposed.p)) << label;
    ASSERT_TRUE(dest.RecordStoredFile(0, c.Hash, 1000 + c.Hash, 10, name.p, nullptr)) << label;
    names.push_back(name.p);
  }
  // Every track has a name of its own.
  std::vector<std::wstring> distinct;
  for (size_t i = 0; i < cases.size(); ++i) {
    bool again = false;
    for (size_t j = 0; j < i; ++j) again = again || cases[j].Hash == cases[i].Hash;
    if (!again) distinct.push_back(names[i]);
  }
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  dest.EndRun(true);
}

// Real file systems that count bytes, mounted in a namespace of the test's own: a folder
// sync stores a 285-byte Japanese title, a second title that differs only after the cut
// gets its own numbered name, and a stick on tmpfs stores a 200-character album; storing
// again changes nothing.
class LongNamesTest : public DestinationFixture {
protected:
  LongNamesTest() : DestinationFixture(L"5550003", L"2") {}
};

TEST_F(LongNamesTest, NamesInScriptsOfSeveralBytesAreStoredOnExt4AndTmpfs) {
  const std::string ja = "\xE6\x97\xA5";  // U+65E5
  std::string title(ja.size() * 95, ' ');
  for (int i = 0; i < 95; ++i) title.replace(static_cast<size_t>(i) * 3, 3, ja);
  const std::string other = title.substr(0, ja.size() * 90) + "Live";
  std::string album;
  for (int i = 0; i < 200; ++i) album += "\xC3\x96";  // U+00D6
  const Track first{"1.mp3", "Mara", "Harbour", title, 31, 300};
  const Track second{"2.mp3", "Mara", "Harbour", other, 32, 400};
  const Track third{"3.flac", "Mara", album, "Tide", 33, 500};
  for (const Track& t : {first, second, third}) MakeSource(t);
  std::string cut;
  for (int i = 0; i < 83; ++i) cut += ja;

  const std::string image = env.Root() + "/ext4.img";
  const std::string folder = env.Root() + "/dest";
  const std::string stick = env.Root() + "/media/STICK";
  fs::create_directories(folder);
  fs::create_directories(stick);

  const std::string report = RunInThreadMountNamespace([&](bool canMount) -> std::string {
    if (!canMount) return "SKIP: no mount namespace here";
    std::ostringstream out;
    for (const std::string type : {"tmpfs", "ext4"}) {
      const std::string mount = type == "tmpfs"
                                    ? "mount -t tmpfs -o size=4m tmpfs '" + folder + "'"
                                    : "truncate -s 16M '" + image + "' && mkfs.ext4 -q -F '" + image +
                                          "' && mount -o loop '" + image + "' '" + folder + "'";
      if (std::system(mount.c_str()) != 0) return "SKIP: " + type + " cannot be mounted here";
      settings.SetTag(L"uniqueid", type == "tmpfs" ? L"5550003" : L"5550004");
      settings.SetTag(L"ShareLocation", W::W(folder).p);
      // Another sync, whose folder's file system is learnt at its first opening.
      settings.DeleteTag(L"ShareLocationMount");
      for (int round = 0; round < 2; ++round) {
        clFileAccessNetworkShare dest;
        if (!OpenDestination(dest)) return out.str() + type + ": not opened";
        for (const Track& t : {first, second}) {
          STCopyFileShared transfer;
          int64_t added = 0;
          bool stop = false;
          out << type << " " << t.file << " stored=" << StoreAndComplete(dest, t, L"[artist]/[title]", 0, transfer, &added, &stop) << "\n";
        }
        dest.EndRun(true);
      }
      std::vector<std::string> files;
      for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file() && item.path().filename().string()[0] != '.')
          files.push_back(fs::relative(item.path(), folder).string() + "=" + std::to_string(item.file_size()));
      std::sort(files.begin(), files.end());
      for (const std::string& file : files) out << type << " " << file << "\n";
      std::system(("umount '" + folder + "'").c_str());
    }

    // A stick on tmpfs: Windows' names, and the album folder within 255 bytes.
    if (std::system(("mount -t tmpfs -o size=4m tmpfs '" + stick + "'").c_str()) != 0)
      return "SKIP: tmpfs cannot be mounted here";
    NTag marker;
    marker.SetTag(L"uniqueid", L"5550005");
    if (!clDeviceMarker::Write(W::W(stick).p, marker)) return out.str() + "no marker";
    settings.SetTag(L"uniqueid", L"5550005");
    settings.SetTag(L"Type", L"1");
    settings.SetTag(L"Removeable_Drive", W::W(stick).p);
    FakeVolumeSource none;
    clFileAccessFileSystem dest(&none);
    if (!OpenDestination(dest)) return out.str() + "stick not opened";
    STCopyFileShared transfer;
    int64_t added = 0;
    bool stop = false;
    out << "stick stored=" << StoreAndComplete(dest, third, L"[artist]/[album]/[title]", 0, transfer, &added, &stop)
        << " windows=" << dest.WindowsNames() << "\n";
    dest.EndRun(true);
    for (const auto& item : fs::recursive_directory_iterator(stick))
      if (item.is_regular_file() && item.path().filename() != "Orbisync" &&
          item.path().parent_path().filename() != "Orbisync")
        out << "stick " << fs::relative(item.path(), stick).string() << "\n";
    std::system(("umount '" + stick + "'").c_str());
    return out.str();
  });
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  // Both runs store both tracks; the second title, equal to the first after the cut, has
  // its own numbered name, and the second run makes nothing new.
  std::string cutAlbum;
  for (int i = 0; i < 127; ++i) cutAlbum += "\xC3\x96";
  std::string expected;
  for (const std::string type : {"tmpfs", "ext4"}) {
    for (int round = 0; round < 2; ++round) expected += type + " 1.mp3 stored=1\n" + type + " 2.mp3 stored=1\n";
    expected += type + " Mara/" + cut.substr(0, 82 * 3) + " (2).mp3=400\n" + type + " Mara/" + cut + ".mp3=300\n";
  }
  expected += "stick stored=1 windows=1\nstick Mara/" + cutAlbum + "/Tide.flac\n";
  EXPECT_EQ(report, expected);
}

TEST(DeviceNameComparison, FoldsCaseOnlyWhereTheDestinationDoes) {
  EXPECT_EQ(std::wstring(clsDeviceFileNames::ComparisonForm(L"Mara Lind/\u00C9mile ß.flac", true).p),
            L"MARA LIND/\u00C9MILE ß.FLAC");
  EXPECT_EQ(std::wstring(clsDeviceFileNames::ComparisonForm(L"mara lind/\u00E9mile.flac", true).p),
            L"MARA LIND/\u00C9MILE.FLAC");
  EXPECT_EQ(std::wstring(clsDeviceFileNames::ComparisonForm(L"Mara Lind", false).p), L"Mara Lind");
  EXPECT_EQ(clsDeviceFileNames::ComparisonHash(L"A;B_.flac", true), clsDeviceFileNames::ComparisonHash(L"a;b_.FLAC", true));
  EXPECT_NE(clsDeviceFileNames::ComparisonHash(L"A;B_.flac", false),
            clsDeviceFileNames::ComparisonHash(L"a;b_.FLAC", false));

  // A destination's key is the comparison hash, also asked again for one name, after the
  // folding changed, from another destination, and for a name longer than most.
  clFileAccessNetworkShare first;
  clFileAccessNetworkShare second;
  second.SetNamesFoldCase(true);
  const std::wstring longName = L"/" + Repeat(L"x", 300) + L".flac";
  for (const wchar_t* name : {L"Mara/Tide.flac", L"/Mara/Tide.flac", L"Mara/Tide.flac", longName.c_str(),
                              longName.c_str(), L"a;b_.FLAC"}) {
    const wchar_t* bare = name + (name[0] == L'/' ? 1 : 0);
    for (bool fold : {false, true, false}) {
      first.SetNamesFoldCase(fold);
      EXPECT_EQ(first.NameKey(name), clsDeviceFileNames::ComparisonHash(bare, fold)) << W::N(XStr(name));
      EXPECT_EQ(second.NameKey(name), clsDeviceFileNames::ComparisonHash(bare, true)) << W::N(XStr(name));
    }
  }

  // The file systems whose names follow Windows' rules, as the mount table names them.
  for (const char* type : {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "cifs", "smb3", "fuseblk"})
    EXPECT_TRUE(clFileAccessFolder::IsWindowsFileSystem(type)) << type;
  for (const char* type : {"ext4", "tmpfs", "btrfs", "nfs4", "xfs", ""})
    EXPECT_FALSE(clFileAccessFolder::IsWindowsFileSystem(type)) << type;
}

// A FAT reached through FUSE ("fuse.fusefat") is known by what it refuses: the probe
// finds it refusing Windows' characters where tmpfs takes them and leaves nothing
// behind, and a folder sync there gets Windows' names, so a title with "?" and ":" is
// stored.
class FuseFatTest : public DestinationFixture {
protected:
  FuseFatTest() : DestinationFixture(L"5550006", L"2") {}
};

TEST_F(FuseFatTest, AFolderThatRefusesWindowsCharactersGetsWindowsNames) {
  const Track t{"1.flac", "Mara", "Harbour", "A:B?", 41, 300};
  MakeSource(t);
  const std::string image = env.Root() + "/fat.img";
  const std::string point = env.Root() + "/point";
  fs::create_directories(point);
  const std::string report = RunInThreadMountNamespace([&](bool canMount) -> std::string {
    if (!canMount) return "SKIP: no mount namespace here";
    if (std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0)
      return "SKIP: fusefat or mkfs.vfat is not installed";
    std::ostringstream out;
    const std::string mounts[] = {
        "mount -t tmpfs -o size=1m tmpfs '" + point + "'",
        "truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null && fusefat -o rw+ '" + image + "' '" +
            point + "' >/dev/null"};
    for (const std::string& mount : mounts) {
      if (std::system(mount.c_str()) != 0) return "SKIP: cannot mount with " + mount;
      bool refuses = false;
      const int error = clFileAccessFolder::ProbeFolder(W::W(point), nullptr, &refuses);
      out << "error=" << error << " refuses=" << refuses
          << " left=" << std::distance(fs::directory_iterator(point), fs::directory_iterator()) << "\n";
      if (mount.find("fusefat") != std::string::npos) {
        settings.SetTag(L"ShareLocation", W::W(point).p);
        clFileAccessNetworkShare dest;
        if (!OpenDestination(dest)) return out.str() + "not opened";
        STCopyFileShared transfer;
        int64_t added = 0;
        bool stop = false;
        out << "windows=" << dest.WindowsNames()
            << " stored=" << StoreAndComplete(dest, t, L"[artist]/[album]/[title]", 0, transfer, &added, &stop) << "\n";
        dest.EndRun(true);
        out << "file=" << fs::is_regular_file(point + "/Mara/Harbour/A;B_.flac") << "\n";
      }
      std::system(("umount '" + point + "'").c_str());
    }
    return out.str();
  });
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  EXPECT_EQ(report, "error=0 refuses=0 left=0\nerror=0 refuses=1 left=0\nwindows=1 stored=1\nfile=1\n");
}

// A removable volume (a folder of the test with the sync's marker): its names follow
// Windows' rules and compare without case, whatever the folder's file system does.
class VolumeNamesTest : public DestinationFixture {
protected:
  VolumeNamesTest() : DestinationFixture(L"5550002", L"1") {
    stick = env.Root() + "/media/STICK";
    fs::create_directories(stick);
    NTag marker;
    marker.SetTag(L"uniqueid", L"5550002");
    EXPECT_TRUE(clDeviceMarker::Write(W::W(stick).p, marker));
    settings.SetTag(L"Removeable_Drive", W::W(stick).p);
    // The volume source lists the stick: a sync's volume is the root of a mounted one.
    source.Set({FakeVolumeSource::Make(stick, "STICK")});
  }

  bool Store(clFileAccessCommon& dest, const Track& t, int32_t folder = 0) {
    STCopyFileShared transfer;
    transfer.Source = W::W(library + "/" + t.file);
    int64_t added = 0;
    bool stop = false;
    return StoreAndComplete(dest, t, L"[artist]/[album]/[title]", folder, transfer, &added, &stop);
  }

  bool Has(const std::string& relative) const { return fs::is_regular_file(stick + "/" + relative); }
  std::string Bytes(const std::string& relative) const { return W::ReadText(stick + "/" + relative); }

  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(stick))
      if (item.is_regular_file() && item.path().filename() != "Orbisync")
        files.push_back(fs::relative(item.path(), stick).string());
    std::sort(files.begin(), files.end());
    return files;
  }

  FakeVolumeSource source;
  std::string stick;
};

TEST_F(VolumeNamesTest, TwoSourcesNeverShareOneFile) {
  const Track upper{"1.flac", "Mara Lind", "Harbour", "A:B?", 11, 300};
  const Track lower{"2.flac", "Mara Lind", "Harbour", "a:b?", 12, 400};
  const Track shout{"3.flac", "MARA LIND", "Harbour", "Tide", 13, 500};
  const Track plain{"4.flac", "Mara Lind", "Harbour", "Tide", 14, 600};
  for (const Track& t : {upper, lower, shout, plain}) MakeSource(t);
  clFileAccessFileSystem dest(&source);
  ASSERT_TRUE(OpenDestination(dest));
  EXPECT_TRUE(dest.WindowsNames());
  EXPECT_TRUE(dest.NamesFoldCase());
  ASSERT_TRUE(dest.TestDestination());

  for (const Track& t : {upper, lower, shout, plain}) ASSERT_TRUE(Store(dest, t)) << t.title;
  EXPECT_EQ(Files(), (std::vector<std::string>{"MARA LIND/Harbour/Tide.flac", "Mara Lind/Harbour/A;B_.flac",
                                                "Mara Lind/Harbour/Tide (2).flac", "Mara Lind/Harbour/a;b_ (2).flac"}));
  EXPECT_EQ(Bytes("Mara Lind/Harbour/a;b_ (2).flac"), Pattern(400, 12));
  EXPECT_EQ(Bytes("Mara Lind/Harbour/Tide (2).flac"), Pattern(600, 14));
  // The line names the track that moved.
  EXPECT_NE(env.LogText().find("  The name " + stick + "/Mara Lind/Harbour/a;b_.flac belongs to another track; " +
                               library + "/2.flac is stored as " + stick + "/Mara Lind/Harbour/a;b_ (2).flac\n"),
            std::string::npos)
      << env.LogText();

  // Stored again, every source keeps the name it has; nothing new appears.
  for (const Track& t : {upper, lower, shout, plain}) ASSERT_TRUE(Store(dest, t)) << t.title;
  EXPECT_EQ(Files().size(), 4u);
  EXPECT_EQ(Bytes("Mara Lind/Harbour/a;b_ (2).flac"), Pattern(400, 12));

  // Deleting one source removes its file only.
  XObjSimpleArray<int64_t> keep;
  for (int64_t hash : {12, 13, 14}) *keep.AddNew() = hash;
  ASSERT_TRUE(dest.DeleteMissingFiles(0, keep, true));
  EXPECT_FALSE(Has("Mara Lind/Harbour/A;B_.flac"));
  EXPECT_EQ(Bytes("Mara Lind/Harbour/a;b_ (2).flac"), Pattern(400, 12));
  EXPECT_EQ(Bytes("MARA LIND/Harbour/Tide.flac"), Pattern(500, 13));
  dest.EndRun(true);
}

TEST_F(VolumeNamesTest, ANameTwoSourcesCameToShareIsSettledWithoutLosingAFile) {
  const Track first{"1.flac", "Mara", "Harbour", "Tide", 21, 300};
  const Track second{"2.flac", "Mara", "Harbour", "Tide", 22, 400};
  MakeSource(first);
  MakeSource(second);
  clFileAccessFileSystem dest(&source);
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, first));
  // What an older version recorded for a second source of the same name: the first's file.
  ASSERT_TRUE(dest.RecordStoredFile(0, 22, 1000 + 22, 300, L"Mara/Harbour/Tide.flac", nullptr));

  // Both are stored again; neither is taken for up to date.
  XList items;
  STFileCheck a, b;
  a.SourceHash = 21;
  a.SourceModified = 1021;
  b.SourceHash = 22;
  b.SourceModified = 1022;
  items.Add(&a);
  items.Add(&b);
  ASSERT_TRUE(dest.CheckFiles(items));
  EXPECT_TRUE(a.NeedsSync);
  EXPECT_TRUE(b.NeedsSync);

  // Deleting one of them leaves the file for the other.
  XObjSimpleArray<int64_t> keepFirst;
  *keepFirst.AddNew() = 21;
  ASSERT_TRUE(dest.DeleteMissingFiles(0, keepFirst, true));
  EXPECT_EQ(Bytes("Mara/Harbour/Tide.flac"), Pattern(300, 21));

  // Stored again in either order, the lower source keeps the name and the other gets its own.
  ASSERT_TRUE(dest.RecordStoredFile(0, 22, 1000 + 22, 300, L"Mara/Harbour/Tide.flac", nullptr));
  ASSERT_TRUE(Store(dest, second));
  ASSERT_TRUE(Store(dest, first));
  EXPECT_EQ(Files(), (std::vector<std::string>{"Mara/Harbour/Tide (2).flac", "Mara/Harbour/Tide.flac"}));
  EXPECT_EQ(Bytes("Mara/Harbour/Tide.flac"), Pattern(300, 21));
  EXPECT_EQ(Bytes("Mara/Harbour/Tide (2).flac"), Pattern(400, 22));
  ASSERT_TRUE(dest.CheckFiles(items));
  EXPECT_FALSE(a.NeedsSync);
  EXPECT_FALSE(b.NeedsSync);

  // A source renamed in case only (its tags changed) on a folder that tells case apart:
  // the old file goes, the new one stays.
  const Track renamed{"1.flac", "MARA", "Harbour", "Tide", 21, 300};
  ASSERT_TRUE(Store(dest, renamed));
  EXPECT_TRUE(Has("MARA/Harbour/Tide.flac"));
  EXPECT_FALSE(Has("Mara/Harbour/Tide.flac"));
  EXPECT_TRUE(Has("Mara/Harbour/Tide (2).flac"));
  dest.EndRun(true);
}

}  // namespace
