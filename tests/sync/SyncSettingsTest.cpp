/*
 * Checks the parts of a sync that can be tested without starting a run: path hashes, the id check,
 * default settings, shown names, the format list, and the folders derived from an id. The id check
 * links several of them: an id made for new settings must pass it, and text that is no number must
 * yield no path and delete no folder. The table tests feed each row through one loop and compare
 * narrow text, so that a failure prints readably. Hashes are compared with fixed numbers as well
 * as with each other, because a change made alike in all the hash functions would otherwise go
 * unnoticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "sync/SyncDB.h"
#include "sync/SyncPaths.h"
#include "sync/clsASync.h"
#include "SyncTestEnv.h"
#include "fixtures/ScopedEnv.h"
#include "tags/NTag.h"

namespace {

// Converts through a local copy and turns a null UTF-8 result into "", since building a
// std::string from a null pointer is undefined.
std::string Narrow(const XStr& text) {
  XStr copy(text.p);
  return copy.GetUTF8() ? copy.GetUTF8() : "";
}

TEST(SyncDBTest, HashStringGivesTheKnownValues) {
  EXPECT_EQ(SyncDB::HashString(L"abc"), -6738535533507303081LL);
  EXPECT_EQ(SyncDB::HashString(L""), 8858853572222491965LL);
  EXPECT_NE(SyncDB::HashString(L"abd"), SyncDB::HashString(L"abc"));
}

// A text hashed in two pieces, its start once, gives the hash of the whole: for starts
// ending before, on and after the digest's 64-byte blocks (16 characters each).
TEST(SyncDBTest, AHashContinuedAfterItsStartIsTheWholeTextsHash) {
  // The rests cover nothing, one character, a usual file name, and 40 characters, which at 4 bytes
  // each are 160 bytes and so run over more than two blocks.
  const std::wstring rests[] = {L"", L"x", L"01 Tide.flac", std::wstring(40, L'r')};
  for (size_t startLength : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 70u}) {
    std::wstring start;
    // Each seventh character is moved up by 0x3000, for example "a" (0x61) at index 0 becomes
    // 0x3061. A hash that took only the low byte of a character would therefore differ.
    for (size_t i = 0; i < startLength; ++i) start += static_cast<wchar_t>(L'a' + i % 26 + (i % 7 == 0 ? 0x3000 : 0));
    // One hashed start serves all the rests and the null below, so continuing from it must leave
    // it unchanged.
    const XMD5 hashed = SyncDB::HashStart(start.c_str());
    for (const std::wstring& rest : rests) {
      SCOPED_TRACE(std::to_string(startLength) + " + " + std::to_string(rest.size()));
      EXPECT_EQ(SyncDB::HashStringAfter(hashed, rest.c_str()), SyncDB::HashString((start + rest).c_str()));
    }
    // A null rest counts as an empty one: the result is the hash of the start alone.
    EXPECT_EQ(SyncDB::HashStringAfter(hashed, nullptr), SyncDB::HashString(start.c_str()));
  }
  // Ties the two-piece way to the fixed number for "abc" above, not just to what HashString
  // returns now.
  EXPECT_EQ(SyncDB::HashStringAfter(SyncDB::HashStart(L"a"), L"bc"), -6738535533507303081LL);
}

// An id must be the one plain spelling of a number in the signed 64-bit range. "-0" and "007"
// would parse, but are refused, as are blanks, exponents and path parts. The limits are tested on
// both sides: 9223372036854775807 passes and 9223372036854775808 does not.
TEST(SyncDBTest, UniqueIDsMustBeSigned64BitDecimals) {
  struct Case {
    const wchar_t* Text;
    bool Valid;
  } cases[] = {
      {L"0", true},
      {L"123", true},
      {L"-42", true},
      {L"9223372036854775807", true},
      {L"-9223372036854775808", true},
      {L"9223372036854775808", false},
      {L"-9223372036854775809", false},
      {L"", false},
      {L"-", false},
      {L"-0", false},
      {L"007", false},
      {L" 12", false},
      {L"12 ", false},
      {L"../12", false},
      {L"12/..", false},
      {L"1e5", false},
      {L"99999999999999999999", false},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    EXPECT_EQ(SyncDB::IsValidUniqueID(c.Text, &value), c.Valid) << Narrow(XStr(c.Text));
  }
  // The lowest value is read back because its magnitude, 9223372036854775808, does not fit a
  // positive int64_t; parsing the digits first and negating afterwards would overflow.
  int64_t value = 0;
  ASSERT_TRUE(SyncDB::IsValidUniqueID(L"-9223372036854775808", &value));
  EXPECT_EQ(value, INT64_MIN);
}

// Index files and file lists of earlier versions store these hashes: the digest is of
// each character as 4 little-endian bytes, the two halves of the MD5 folded together.
TEST(SyncSettingsTest, PathHashesKeepTheirStoredValues) {
  EXPECT_EQ(SyncDB::HashString(L""), INT64_C(8858853572222491965));
  EXPECT_EQ(SyncDB::HashString(nullptr), INT64_C(8858853572222491965));
  EXPECT_EQ(SyncDB::HashString(L"Music/Ab/\u00e9\U0001D11E.mp3"), INT64_C(4497273390993308190));
  // Longer than one block of the digest.
  const std::wstring longName(300, L'x');
  // 300 characters of 4 bytes are 1200 bytes: 18 full blocks of 64 and a remainder of 48.
  EXPECT_EQ(SyncDB::HashString(longName.c_str()), INT64_C(-7354299344155752410));
}

// The return value tells whether an id was added: true for settings without one, false on the
// second call, which must keep the first id.
TEST(SyncSettingsTest, EnsureUniqueIDMakesADecimalIdOnce) {
  NTag settings;
  ASSERT_TRUE(clsASync::EnsureUniqueID(settings));
  XStr id = settings.GetTag(L"uniqueid");
  EXPECT_TRUE(SyncDB::IsValidUniqueID(id.p)) << Narrow(id);
  EXPECT_FALSE(clsASync::EnsureUniqueID(settings));
  EXPECT_TRUE(settings.GetTag(L"uniqueid") == id);
}

TEST(SyncSettingsTest, DefaultsFollowTheType) {
  SyncTestEnv env;
  struct Case {
    const wchar_t* Type;
    const wchar_t* LossyEnc;
    const wchar_t* BitDepth;
    const wchar_t* ReSync;
    const wchar_t* Copy;
    const wchar_t* NamingStart;
  } cases[] = {
      {L"1", L"mp3 (Lame)", L"16", L"", L".mp3", L"[MAXLENGTH]100,"},
      {L"3", L"m4a FDK (AAC)", L"16", L"6", L".mp3;.m4aLOSSY;.ogg;.oga;.opus;.mp+;.mpp;.mpc", L"[subpath]/"},
      {L"5", L"mp3 (Lame)", L"32", L"6",
       L".mp3;.wav;.aif;.aiff;.flac;.m4aLOSSLESS;.m4aLOSSY;.ogg;.oga;.opus;.mp+;.mpp;.mpc;.ape;.wv;.dsf;.dff",
       L"[subpath]/[origfilename]"},
      {L"0", L"mp3 (Lame)", L"", L"", L"", L"[MAXLENGTH]100,"},
  };
  for (const Case& c : cases) {
    NTag settings;
    settings.SetTag(L"Type", c.Type);
    clsASync::SetDefaultSettings(settings);
    SCOPED_TRACE(Narrow(XStr(c.Type)));
    EXPECT_EQ(Narrow(settings.GetTag(L"LossyEnc")), Narrow(XStr(c.LossyEnc)));
    EXPECT_EQ(Narrow(settings.GetTag(L"BitDepth")), Narrow(XStr(c.BitDepth)));
    EXPECT_EQ(Narrow(settings.GetTag(L"ReSync")), Narrow(XStr(c.ReSync)));
    EXPECT_EQ(Narrow(settings.GetTag(L"Copy1To1")), Narrow(XStr(c.Copy)));
    EXPECT_EQ(Narrow(settings.GetTag(L"WriteUntil")), "50MB free space remains");
    const std::string naming = Narrow(settings.GetTag(L"Naming"));
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // that the naming pattern starts with the expected text.
    EXPECT_EQ(naming.rfind(Narrow(XStr(c.NamingStart)), 0), 0u) << naming;
    EXPECT_EQ(naming.find('\\'), std::string::npos);
    EXPECT_GT(settings.GetTag(L"LibPaths").Length(), 0);
  }
  NTag type1;
  type1.SetTag(L"Type", L"1");
  clsASync::SetDefaultSettings(type1);
  // The value opens with a real quotation mark, while the marks inside it are kept as the literal
  // text {qt}; the defaults must hold that token unexpanded.
  EXPECT_NE(Narrow(type1.GetTag(L"DSPSettings")).find("-dspeffect3=\"Volume Normalize=-mode={qt}adaptebu{qt}"),
            std::string::npos);
  // A second call appends items lookups never see, except ReSync, which it sets.
  NTag twice;
  twice.SetTag(L"Type", L"2");
  clsASync::SetDefaultSettings(twice);
  twice.SetTag(L"BitDepth", L"24");
  // The growing count proves that the second call did append, so the 24 set in between survives
  // because lookups find the earlier item.
  const int64_t count = twice.Count();
  clsASync::SetDefaultSettings(twice);
  EXPECT_GT(twice.Count(), count);
  EXPECT_EQ(Narrow(twice.GetTag(L"BitDepth")), "24");
}

// A sync is shown by its "ShownName", else by its destination, never as a blank.
TEST(SyncSettingsTest, ASyncWithoutANameIsShownByItsDestination) {
  struct Case {
    std::vector<std::pair<const wchar_t*, const wchar_t*>> Settings;
    const char* Shown;
  } cases[] = {
      {{{L"Type", L"2"}, {L"ShownName", L"Player"}, {L"ShareLocation", L"/media/p"}}, "Player"},
      {{{L"Type", L"2"}, {L"ShareLocation", L"/media/p"}}, "/media/p"},
      {{{L"Type", L"2"}, {L"ShownName", L""}, {L"Removeable_DriveShowName", L"Local: /media/p"},
        {L"ShareLocation", L"/media/p"}},
       "Local: /media/p"},
      {{{L"Type", L"1"}, {L"Removeable_Drive", L"/media/u/STICK"}}, "/media/u/STICK"},
      {{{L"Type", L"1"}, {L"Removeable_DriveShowName", L"Removable Disk: STICK"}, {L"Removeable_Drive", L"/m"}},
       "Removable Disk: STICK"},
      {{{L"Type", L"5"}, {L"FTP_Host", L"nas.local"}, {L"FTP_Path", L"/music"}}, "FTP: nas.local"},
      // A login written into the host by hand is never shown.
      {{{L"Type", L"5"}, {L"FTP_Host", L"ftp://u:pw@nas.local"}}, "FTP: nas.local"},
      {{{L"Type", L"5"}, {L"FTP_Host", L"u:p@w@nas.local:2121"}}, "FTP: nas.local:2121"},
      {{{L"Type", L"5"}, {L"FTP_Host", L"u:pw@"}}, "FTP server"},
      {{{L"Type", L"3"}, {L"dariva2000_ClientID", L"c"}}, "dariva2000 app"},
      {{{L"Type", L"4"}}, "remote device"},
      {{{L"Type", L"5"}}, "FTP server"},
      {{{L"Type", L"9"}, {L"uniqueid", L"77"}}, "sync 77"},
  };
  for (const Case& c : cases) {
    NTag settings;
    for (const auto& [name, value] : c.Settings) settings.SetTag(name, value);
    EXPECT_EQ(Narrow(clsASync::ShownNameOf(settings)), c.Shown);
  }
}

TEST(SyncSettingsTest, FormatListAndLosslessNames) {
  XStrList names, extensions;
  clsASync::GetFormatList(names, extensions);
  // Stops the test on another count, since the checks below read the entry at index 5.
  ASSERT_EQ(names.Count(), 12);
  EXPECT_EQ(Narrow(XStr(names.GetText(5))), "m4a [AAC Lossy]");
  // The value stored with a name is the index of its extension in the second list, so an extension
  // must be looked up through it and not by the name's own position.
  EXPECT_EQ(Narrow(XStr(extensions.GetText(static_cast<int64_t>(names.GetValue(5))))), ".m4aLOSSY");
  EXPECT_TRUE(clsASync::IsLosslessFormatName(L"Monkeys Audio"));
  EXPECT_TRUE(clsASync::IsLosslessFormatName(L"Monkey's Audio"));
  EXPECT_FALSE(clsASync::IsLosslessFormatName(L"wavpack"));
  EXPECT_FALSE(clsASync::IsLosslessFormatName(L"mp3"));
}

// A refused id gives an empty path, which callers can test by its length. A negative id is valid,
// and its sign follows the separator: "Logs-" and "-17" make "Logs--17".
TEST(SyncPathsTest, IdsThatAreNoNumbersMakeNoPaths) {
  SyncTestEnv env;
  EXPECT_EQ(SyncPaths::LogFolder(L"../../etc").Length(), 0);
  EXPECT_EQ(SyncPaths::FileListPath(L"1/../x").Length(), 0);
  EXPECT_EQ(SyncPaths::LogFile(L"", false).Length(), 0);
  const std::string log = Narrow(SyncPaths::LogFile(L"-17", false));
  EXPECT_NE(log.find("/Orbisync/Logs--17/SyncLog.txt"), std::string::npos) << log;
  const std::string detailed = Narrow(SyncPaths::LogFile(L"5", true));
  EXPECT_NE(detailed.find("/Logs-5/DetailedLog-"), std::string::npos) << detailed;
  // The log folder stays in the user's data folder when the profile folder moves.
  EXPECT_EQ(log.find("appdata"), std::string::npos) << log;
}

// The folders are appended, so "kept" must stay first, and the order of the others is checked too.
// They are derived from HOME by name alone and are listed even where no such folder exists.
TEST(SyncPathsTest, TheProtectedFoldersAreTheHomesFoldersAndTheSystemsOwn) {
  ScopedEnv home("HOME", "/nowhere/H");
  XStrList folders;
  folders.Add(L"kept");
  SyncPaths::GetProtectedFolders(folders);
  std::vector<std::string> got;
  for (int64_t i = 0; i < folders.Count(); ++i) got.push_back(Narrow(XStr(folders.GetText(i))));
  EXPECT_EQ(got, (std::vector<std::string>{"kept", "/nowhere/H", "/nowhere/H/Music", "/nowhere/H/Pictures",
                                           "/nowhere/H/Movies", "/nowhere/H/Desktop", "/var", "/etc", "/tmp",
                                           "/var/tmp"}));
}

TEST(SyncPathsTest, DeleteLocalFilesRefusesAnIdThatIsNoNumber) {
  SyncTestEnv env;
  // A folder a hostile id would name: "Logs-" + "x/../../victim".
  XStr victim = SyncPaths::AppDataFolder(L"victim");
  // The folder has to exist beforehand, or the later check that it was left alone would prove
  // nothing.
  XPath::CreateFolder(victim);
  clsASync sync;
  sync.SetSetting(L"uniqueid", L"x/../../victim");
  EXPECT_FALSE(sync.DeleteLocalFiles());
  EXPECT_TRUE(XPath::Exists(victim));

  sync.SetSetting(L"uniqueid", L"77");
  XStr folder = SyncPaths::LogFolder(L"77");
  // The test does not create this folder itself; it must be there once its path has been asked
  // for. Without this check, the last one could pass with nothing deleted.
  ASSERT_TRUE(XPath::Exists(folder));
  EXPECT_TRUE(sync.DeleteLocalFiles());
  EXPECT_FALSE(XPath::Exists(folder));
}

}  // namespace
