/*
 * Exercises a tree-shaped settings store that lives in one JSON document on disk, through direct
 * calls, queued transactions and snapshot scopes. The fixture gives each test a private folder and
 * names the settings file in an environment variable, without creating that file. From there a
 * test either writes through the store and compares raw bytes, or plants raw bytes and reads them
 * through the store. The names in the folder reveal leftover or set-aside files, and the inode
 * number reveals whether the settings file was replaced by a new one.
 */
#include "foundation/settings/XRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "foundation/text/KVUtil.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistryTransaction.h"
#include "foundation/containers/XStrList.h"

namespace {

// Two separators give three nested levels below the hive: Software, A and B.
constexpr wchar_t kKey[] = L"Software\\A\\B";

// A file that cannot be opened also gives an empty string, since a failed stream is at its end
// from the start. A comparison with "" therefore needs a separate check that the file exists.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates and fills the file in place, so its inode stays. The temporary stream closes at the
// end of the statement, which puts the bytes on disk before the next line reads them. Zero bytes
// inside the string are written too.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Equal numbers before and after a call show that no new file took the place of the old one. Zero
// stands for a path that cannot be examined.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each test runs in its own process (ctest), so pointing the store at a private folder
// through the environment touches no other test.
class XRegistryTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on against a
  // settings file outside the scratch folder. The last argument of setenv replaces a value
  // inherited from the shell.
  void SetUp() override {
    ASSERT_TRUE(folder.Valid());
    settings = folder.File("XRegistry");
    ASSERT_EQ(::setenv("XCLASS_XREGISTRY_LOCATION", settings.c_str(), 1), 0);
  }

  // Collects bare names, folders included. The set sorts them, so comparisons do not depend on the
  // order in which the directory lists its entries.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The folder has to outlive all store calls of a test, as the settings path points into it.
  ScratchFolder folder;
  // Full path of the settings file as narrow text; tests append ".corrupt" to it to find a copy
  // that was set aside.
  std::string settings;
};

TEST_F(XRegistryTest, LocationComesFromTheEnvironment) {
  EXPECT_TRUE(XRegistry::IsFileLocationSet());
  EXPECT_STREQ(XRegistry::GetFileLocation().GetUTF8(), settings.c_str());
  XRegistry::SetFileLocation(L"/elsewhere", false);  // an existing value stays
  EXPECT_STREQ(XRegistry::GetFileLocation().GetUTF8(), settings.c_str());

  // Without the variable the location falls back to a file in the home folder, which is only asked
  // for here and not opened.
  ASSERT_EQ(::unsetenv("XCLASS_XREGISTRY_LOCATION"), 0);
  EXPECT_FALSE(XRegistry::IsFileLocationSet());
  const char* home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_STREQ(XRegistry::GetFileLocation().GetUTF8(), (std::string(home) + "/.XRegistry").c_str());
  // The temporary wide text lives until the end of the full statement, so its pointer is valid for
  // the whole call.
  XRegistry::SetFileLocation(XStr::FromUTF8(settings.c_str()).p, true);
  EXPECT_STREQ(XRegistry::GetFileLocation().GetUTF8(), settings.c_str());
}

TEST_F(XRegistryTest, FirstValueMakesTheDocumentLayout) {
  ASSERT_TRUE(XRegistry::SetDWORD(5, L"Quality", L"HKCU", kKey));
  // Compared byte for byte: four blanks per level, no blank after a colon and no line break behind
  // the last brace.
  EXPECT_EQ(ReadBytes(settings),
            "{\n"
            "    \"HKCU\":{\n"
            "        \"Software\":{\n"
            "            \"A\":{\n"
            "                \"B\":{\n"
            "                    \"Quality\":5\n"
            "                }\n"
            "            }\n"
            "        }\n"
            "    }\n"
            "}");
  // Starts out true, so the check below shows that the getter really cleared the flag on success.
  bool missing = true;
  EXPECT_EQ(XRegistry::GetDWORD(L"quality", L"hkcu", L"software\\a\\b", &missing), 5);
  EXPECT_FALSE(missing);
  // The lock file stays beside the settings after the write, while a temporary file would show up
  // here as a third name.
  EXPECT_EQ(Names(), (std::set<std::string>{"XRegistry", "XRegistry.lock"}));
  // The settings are the user's alone, whatever the umask, also after a rewrite.
  const mode_t old = ::umask(022);
  // The first check sees the file as created before the umask changed, the second sees it after a
  // rewrite under 022. A file created with the usual 0666 would come out as 0644 under that mask,
  // so 0600 has to be asked for explicitly.
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  // The mask strips the file type bits from the mode and leaves the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(XRegistry::SetDWORD(6, L"Quality", L"HKCU", kKey));
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old);
}

TEST_F(XRegistryTest, ReadingAMissingFileMakesItEmpty) {
  bool missing = false;
  EXPECT_EQ(XRegistry::GetDWORD(L"Quality", L"HKCU", kKey, &missing), 0);
  EXPECT_TRUE(missing);
  // The names are checked before the content because ReadBytes would return "" for an absent file
  // as well. A mere read creates both the settings file and its lock.
  EXPECT_EQ(Names(), (std::set<std::string>{"XRegistry", "XRegistry.lock"}));
  EXPECT_EQ(ReadBytes(settings), "");
}

TEST_F(XRegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(XRegistry::SetDWORD(5, L"Quality", L"HKCU", kKey));
  // Every part differs in case from the first write, yet it must find the existing value and
  // change it. The value 6 together with a count of 1 below rules out a second entry.
  ASSERT_TRUE(XRegistry::SetDWORD(6, L"QUALITY", L"hkcu", L"SOFTWARE\\a\\b"));
  EXPECT_EQ(XRegistry::GetDWORD(L"Quality", L"HKCU", kKey), 6);
  XStrList names;
  ASSERT_TRUE(XRegistry::EnumValues(L"HKCU", kKey, names));
  ASSERT_EQ(names.Count(), 1);
  EXPECT_STREQ(names.GetText(0), L"Quality");
  // The list still holds a name from the call before; a count of 1 afterwards shows that a
  // successful enumeration replaces the content and does not append.
  ASSERT_TRUE(XRegistry::EnumKeys(L"HKCU", L"software", names));
  ASSERT_EQ(names.Count(), 1);
  EXPECT_STREQ(names.GetText(0), L"A");

  // Leading and trailing backslashes address the same key.
  EXPECT_EQ(XRegistry::GetDWORD(L"Quality", L"HKCU", L"\\\\Software\\A\\B\\"), 6);
  EXPECT_TRUE(XRegistry::KeyExists(L"HKCU", L"\\Software\\A\\"));
  EXPECT_FALSE(XRegistry::KeyExists(L"HKCU", L"Software\\\\A"));  // an empty component is a name
  // An empty key path addresses the hive itself, so the answer depends on whether anything was
  // ever stored in that hive.
  EXPECT_TRUE(XRegistry::KeyExists(L"HKCU", L""));
  EXPECT_FALSE(XRegistry::KeyExists(L"HKLM", L""));
}

TEST_F(XRegistryTest, TypedValues) {
  // This is 9007199254740993, the first whole number a double cannot hold. It lies midway between
  // two doubles and rounds to the even one, 9007199254740992, which is what the getter returns
  // below.
  const int64_t big = (int64_t{1} << 53) + 1;
  ASSERT_TRUE(XRegistry::SetQWORD(big, L"Big", L"HKCU", kKey));
  ASSERT_TRUE(XRegistry::SetInt(-7, L"Negative", L"HKCU", kKey));
  ASSERT_TRUE(XRegistry::SetDWORD(0xFFFFFFFFu, L"AllOnes", L"HKCU", kKey));
  // Holds a character outside ASCII and two quotes, so the text has to survive both the UTF-8
  // conversion and the escaping in the document.
  ASSERT_TRUE(XRegistry::SetString(L"caf\u00e9 \"q\"", L"Text", L"HKCU", kKey));

  EXPECT_EQ(XRegistry::GetQWORD(L"Big", L"HKCU", kKey), int64_t{1} << 53);  // doubles hold 53 bits
  EXPECT_EQ(XRegistry::GetInt(L"Negative", L"HKCU", kKey), -7);
  // GetDWORD answers with a 64-bit number, so 4294967295 stays positive, while GetInt turns the
  // same stored value into -1.
  EXPECT_EQ(XRegistry::GetDWORD(L"AllOnes", L"HKCU", kKey), 0xFFFFFFFFll);
  EXPECT_EQ(XRegistry::GetInt(L"AllOnes", L"HKCU", kKey), -1);

  XStr text;
  bool missing = true;
  XRegistry::GetString(text, L"Text", L"HKCU", kKey, &missing);
  EXPECT_FALSE(missing);
  EXPECT_STREQ(text.p, L"caf\u00e9 \"q\"");

  // No type tag, but strings and numbers do not answer for each other.
  XRegistry::GetString(text, L"Big", L"HKCU", kKey, &missing);
  EXPECT_TRUE(missing);
  // The text still held the string read above; a value of the wrong type must clear it, not leave
  // the old content standing.
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(XRegistry::GetDWORD(L"Text", L"HKCU", kKey, &missing), 0);
  EXPECT_TRUE(missing);
}

TEST_F(XRegistryTest, BinaryValues) {
  const unsigned char bytes[] = {0, 1, 2, 0xFE, 0xFF};
  ASSERT_TRUE(XRegistry::SetBinary(L"Blob", bytes, sizeof bytes, L"HKCU", kKey));
  // The document holds binary data as Base64 text: 00 01 02 becomes AAEC, and the remaining FE FF
  // becomes /v8 with one padding sign.
  EXPECT_NE(ReadBytes(settings).find("\"Blob\":\"AAEC/v8=\""), std::string::npos);

  // One byte larger than the blob, so the request for 6 bytes below has real room and fails only
  // because 5 bytes are stored.
  unsigned char out[6] = {};
  EXPECT_TRUE(XRegistry::GetBinary(L"Blob", out, 5, L"HKCU", kKey));
  EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
  EXPECT_FALSE(XRegistry::GetBinary(L"Blob", out, 6, L"HKCU", kKey));
  EXPECT_FALSE(XRegistry::GetBinary(L"Nothing", out, 5, L"HKCU", kKey));

  bool missing = true;
  EXPECT_EQ(XRegistry::GetBinarySize(L"Blob", L"HKCU", kKey, &missing), 5u);
  EXPECT_FALSE(missing);
  XMemBuffer buffer;
  ASSERT_TRUE(XRegistry::GetBinaryBuffer(L"Blob", buffer, L"HKCU", kKey));
  EXPECT_TRUE(buffer.IsEqual(bytes, 5));

  // A null pointer is accepted with length zero. The blob then exists with size 0, and only the
  // missing flag tells it from one that was never written.
  ASSERT_TRUE(XRegistry::SetBinary(L"Empty", nullptr, 0, L"HKCU", kKey));
  EXPECT_TRUE(XRegistry::GetBinary(L"Empty", out, 0, L"HKCU", kKey));
  EXPECT_EQ(XRegistry::GetBinarySize(L"Empty", L"HKCU", kKey, &missing), 0u);
  EXPECT_FALSE(missing);
}

TEST_F(XRegistryTest, StringLists) {
  XStrList list{L"one", L"two", L"\u00fc"};
  ASSERT_TRUE(XRegistry::SetStringList(list, L"List", L"HKCU", kKey));
  // Starts with an item of its own to show that reading replaces the list.
  XStrList back{L"stale"};
  ASSERT_TRUE(XRegistry::GetStringList(back, L"List", L"HKCU", kKey));
  EXPECT_STREQ(back.Join(L"|").p, L"one|two|\u00fc");

  // Not an array: the list is left alone.
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"Number", L"HKCU", kKey));
  EXPECT_FALSE(XRegistry::GetStringList(back, L"Number", L"HKCU", kKey));
  EXPECT_EQ(back.Count(), 3);

  // Items that are not strings read as empty texts.
  WriteBytes(settings, "{\"HKCU\":{\"L\":[\"a\", 1, null, \"b\"]}}");
  ASSERT_TRUE(XRegistry::GetStringList(back, L"L", L"HKCU", L""));
  // Four array items stay four list items: the number and the null keep their places as empty
  // texts, which gives three separators in a row.
  EXPECT_STREQ(back.Join(L"|").p, L"a|||b");
}

TEST_F(XRegistryTest, KeysAndValuesOfOneName) {
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"Same", L"HKCU", L"Root"));
  // Creates a key with the name of a value that already sits in the same parent. The number 1 must
  // not be overwritten by the new key, and each of the two must be reachable through its own kind
  // of call.
  ASSERT_TRUE(XRegistry::SetDWORD(2, L"Inner", L"HKCU", L"Root\\Same"));
  EXPECT_EQ(XRegistry::GetDWORD(L"Same", L"HKCU", L"Root"), 1);
  EXPECT_EQ(XRegistry::GetDWORD(L"Inner", L"HKCU", L"Root\\same"), 2);
  EXPECT_TRUE(XRegistry::ValueExists(L"same", L"HKCU", L"Root"));
  // Looks only in the key itself; a value one level further down does not count.
  EXPECT_FALSE(XRegistry::ValueExists(L"Inner", L"HKCU", L"Root"));

  XStrList keys;
  XStrList values;
  ASSERT_TRUE(XRegistry::EnumKeys(L"HKCU", L"Root", keys));
  ASSERT_TRUE(XRegistry::EnumValues(L"HKCU", L"Root", values));
  EXPECT_STREQ(keys.Join(L",").p, L"Same");
  EXPECT_STREQ(values.Join(L",").p, L"Same");
  // Failure is reported through the return value alone, so a caller that ignores it would go on
  // with the names from the call before.
  EXPECT_FALSE(XRegistry::EnumKeys(L"HKCU", L"Nowhere", keys));
  EXPECT_EQ(keys.Count(), 1);  // untouched
}

TEST_F(XRegistryTest, DeletingValuesAndKeys) {
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"Keep", L"HKCU", L"Root"));
  ASSERT_TRUE(XRegistry::SetDWORD(2, L"Gone", L"HKCU", L"Root"));
  ASSERT_TRUE(XRegistry::SetDWORD(3, L"Deep", L"HKCU", L"Root\\Sub\\Deeper"));

  ASSERT_TRUE(XRegistry::DeleteValue(L"GONE", L"HKCU", L"Root"));
  EXPECT_FALSE(XRegistry::ValueExists(L"Gone", L"HKCU", L"Root"));
  // Takes the parent key and the child separately. The child goes with everything below it, here
  // Deeper and its value, while the values of the parent stay.
  ASSERT_TRUE(XRegistry::DeleteKey(L"HKCU", L"Root", L"sub"));
  EXPECT_FALSE(XRegistry::KeyExists(L"HKCU", L"Root\\Sub"));
  EXPECT_EQ(XRegistry::GetDWORD(L"Keep", L"HKCU", L"Root"), 1);

  // Deleting what is not there does not rewrite the file.
  const ino_t before = InodeOf(settings);
  // Deleting reports success when the value is already gone, so true means that it is absent now,
  // not that something was removed.
  ASSERT_TRUE(XRegistry::DeleteValue(L"Gone", L"HKCU", L"Root"));
  ASSERT_TRUE(XRegistry::DeleteKey(L"HKCU", L"Nowhere", L"Sub"));
  EXPECT_EQ(InodeOf(settings), before);
}

TEST_F(XRegistryTest, DefaultHiveAndKey) {
  // With neither hive nor key given and no default set, the value lands directly in a hive called
  // UNSPEC.
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"NoHive"));
  EXPECT_EQ(XRegistry::GetDWORD(L"NoHive", L"UNSPEC", L""), 1);

  XRegistry::SetDefaultKey(L"HKCU", L"Software\\Lindqvar\\Orbisync");
  ASSERT_TRUE(XRegistry::SetDWORD(2, L"Cores"));
  EXPECT_EQ(XRegistry::GetDWORD(L"Cores", L"HKCU", L"Software\\Lindqvar\\Orbisync"), 2);
  EXPECT_EQ(XRegistry::GetDWORD(L"Cores"), 2);
  // A given key still takes the default hive.
  EXPECT_EQ(XRegistry::GetDWORD(L"Cores", nullptr, L"Software\\Lindqvar\\Orbisync"), 2);
  // The default pair belongs to the store and not to the fixture, so it would carry over to other
  // tests run in the same process.
  XRegistry::SetDefaultKey(nullptr, nullptr);
}

TEST_F(XRegistryTest, ForeignTopLevelIsKeptAsideAndReplaced) {
  // Well-formed JSON, but its top level is an array, which has no place for hives. It is treated
  // like a damaged document.
  WriteBytes(settings, "[1, 2, 3]");
  EXPECT_FALSE(XRegistry::ValueExists(L"Quality", L"HKCU", kKey));
  ASSERT_TRUE(XRegistry::SetDWORD(5, L"Quality", L"HKCU", kKey));
  EXPECT_EQ(ReadBytes(settings.c_str()).find("[1, 2, 3]"), std::string::npos);
  EXPECT_EQ(XRegistry::GetDWORD(L"Quality", L"HKCU", kKey), 5);
  // The set-aside copy must hold the old bytes unchanged, so that nothing the user had is lost by
  // the write.
  EXPECT_EQ(ReadBytes(settings + ".corrupt"), "[1, 2, 3]");
}

TEST_F(XRegistryTest, DamagedFilesReadAsEmptyAndAreKeptAside) {
  // The zeros are built with an explicit length, because a plain literal would end the string at
  // the first of them.
  const std::string cases[] = {
      "{\"HKCU\":{\"Software\":{\"Quality\":5",  // cut off
      "{\"HKCU\":{,}}",                           // damaged
      "\xEF\xBB\xBF{\"HKCU\":{,}}",               // damaged behind a byte-order mark
      std::string(100000, '{'),                   // nesting no document has
      std::string("\0\0\0\0\0\0", 6),             // zeros after a crash
      "{\"a\":\xFF\xFE}",                         // not UTF-8 where a value belongs
  };
  // Counts the cases and also selects the name under which each damaged file is expected.
  int n = 0;
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(n);
    WriteBytes(settings, bytes);
    bool missing = false;
    // The read comes first and has to cope with the damage by itself, reporting the value as
    // missing instead of failing.
    EXPECT_EQ(XRegistry::GetDWORD(L"Quality", L"HKCU", L"Software", &missing), 0);
    EXPECT_TRUE(missing);
    ASSERT_TRUE(XRegistry::SetDWORD(7, L"Fresh", L"HKCU", L""));
    EXPECT_EQ(XRegistry::GetDWORD(L"Fresh", L"HKCU", L""), 7);
    // The first copy is called .corrupt, and the five that follow .corrupt.1 to .corrupt.5. Each
    // round leaves its copy behind, so a store that reused a name would overwrite evidence from an
    // earlier round.
    const std::string aside = settings + ".corrupt" + (n > 0 ? "." + std::to_string(n) : "");
    EXPECT_EQ(ReadBytes(aside), bytes);
    ++n;
  }
}

// A hand edit in an editor that adds a byte-order mark, or a value holding bytes of another
// encoding, leaves a readable document: the settings stay and nothing is set aside.
TEST_F(XRegistryTest, HandEditedFilesStayReadable) {
  struct Case {
    const char* what;
    // A std::string and not a pointer, because one case has a zero byte in the middle.
    std::string bytes;
    const wchar_t* name;  // the string value read back
  };
  // The number of replacement characters is part of the expectation. A cut-off but so far valid
  // sequence such as E2 82 counts as one error and gives one U+FFFD. In ED A0 80 and C0 AF no byte
  // can join a valid sequence with its neighbour, so each byte gives its own: three and two.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"HKCU\":{\"Quality\":5,\"Name\":\"caf\xC3\xA9\"}}", L"caf\u00E9"},
      {"Windows-1252 byte", "{\"HKCU\":{\"Quality\":5,\"Name\":\"caf\xE9\"}}", L"caf\uFFFD"},
      {"mark and stray bytes", "\xEF\xBB\xBF{\"HKCU\":{\"Quality\":5,\"Name\":\"a\xFF\xFE\x80z\"}}",
       L"a\uFFFD\uFFFD\uFFFDz"},
      {"cut-off sequence", "{\"HKCU\":{\"Quality\":5,\"Name\":\"\xE2\x82\"}}", L"\uFFFD"},
      {"encoded surrogate", "{\"HKCU\":{\"Quality\":5,\"Name\":\"\xED\xA0\x80\"}}", L"\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "{\"HKCU\":{\"Quality\":5,\"Name\":\"\xC0\xAF\"}}", L"\uFFFD\uFFFD"},
      {"zero byte", std::string("{\"HKCU\":{\"Quality\":5,\"Name\":\"a") + '\0' + "b\"}}", L"a\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(settings, c.bytes);
    bool missing = true;
    EXPECT_EQ(XRegistry::GetDWORD(L"Quality", L"HKCU", L"", &missing), 5);
    EXPECT_FALSE(missing);
    XStr name;
    XRegistry::GetString(name, L"Name", L"HKCU", L"", &missing);
    EXPECT_FALSE(missing);
    EXPECT_STREQ(name.p, c.name);

    // A write keeps what was there and writes plain UTF-8 back.
    ASSERT_TRUE(XRegistry::SetDWORD(6, L"Other", L"HKCU", L""));
    EXPECT_EQ(XRegistry::GetDWORD(L"Quality", L"HKCU", L""), 5);
    EXPECT_EQ(XRegistry::GetDWORD(L"Other", L"HKCU", L""), 6);
    // Searching backwards from position 0 can match only at the very start, so npos means that the
    // file does not begin with a byte-order mark.
    EXPECT_EQ(ReadBytes(settings).rfind("\xEF\xBB\xBF", 0), std::string::npos);
    EXPECT_EQ(Names(), (std::set<std::string>{"XRegistry", "XRegistry.lock"}));
  }

  // An editor's empty file is a byte-order mark alone: an empty store, nothing set aside.
  WriteBytes(settings, "\xEF\xBB\xBF");
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"V", L"HKCU", L""));
  // The same bytes as for a file that never had a mark, so the mark is neither kept nor taken for
  // content.
  EXPECT_EQ(ReadBytes(settings), "{\n    \"HKCU\":{\n        \"V\":1\n    }\n}");
  EXPECT_EQ(Names(), (std::set<std::string>{"XRegistry", "XRegistry.lock"}));
}

TEST_F(XRegistryTest, EmptyFileIsAnEmptyStore) {
  WriteBytes(settings, "");
  // Zero bytes count as a store without values, not as damage, so the write succeeds and no
  // .corrupt copy appears.
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"V", L"HKCU", L""));
  EXPECT_EQ(ReadBytes(settings), "{\n    \"HKCU\":{\n        \"V\":1\n    }\n}");
  EXPECT_EQ(Names(), (std::set<std::string>{"XRegistry", "XRegistry.lock"}));
}

TEST_F(XRegistryTest, UnreadableFileIsNeverOverwritten) {
  // A folder where the settings file should be: it exists but cannot be read.
  std::filesystem::create_directory(settings);
  // Stands for content that would be lost if the store put a new file in place of what it could
  // not read.
  WriteBytes(settings + "/precious", "data");
  EXPECT_FALSE(XRegistry::ValueExists(L"V", L"HKCU", L""));
  // The write must fail as well. Going on from an empty document would replace everything unread
  // with this single value.
  EXPECT_FALSE(XRegistry::SetDWORD(1, L"V", L"HKCU", L""));
  XRegistryTransaction transaction;
  transaction.SetDWORD(1, L"V", L"HKCU", L"");
  // Queuing needs no access to a usable file, so the failure surfaces at the commit, whose result
  // the caller has to check.
  EXPECT_FALSE(transaction.Commit());
  EXPECT_EQ(ReadBytes(settings + "/precious"), "data");
  // Unreadable is not the same as damaged: nothing is moved aside when the content could not be
  // judged.
  EXPECT_FALSE(std::filesystem::exists(settings + ".corrupt"));

  // A folder of the location that does not exist: nothing is made up either.
  ASSERT_EQ(::setenv("XCLASS_XREGISTRY_LOCATION", folder.File("no/such/XRegistry").c_str(), 1), 0);
  EXPECT_FALSE(XRegistry::SetDWORD(1, L"V", L"HKCU", L""));
  // Checks the topmost of the absent folders, so neither the folders nor a lock file inside them
  // can have been created.
  EXPECT_FALSE(std::filesystem::exists(folder.File("no")));
}

TEST_F(XRegistryTest, ReadersSeeAReplacedFileWithinTheSameSecond) {
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"V", L"HKCU", L""));
  // This read fills the cache; without it the later reads would go to the disk anyway and prove
  // nothing.
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 1);  // cached now
  // Another process replaces the file (the same way the store does), with the same size.
  const std::string replacement = "{\"HKCU\":{\"V\":2}}";
  ASSERT_TRUE(XFileRewrite::WriteFileAtomically(XStr::FromUTF8(settings.c_str()).p, replacement.data(),
                                                replacement.size()));
  // Both changes may fall within one second, so a comparison of modification times in whole
  // seconds could miss this one.
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 2);
  // Pointing the store elsewhere is noticed as well.
  const std::string other = folder.File("Other");
  WriteBytes(other, "{\"HKCU\":{\"V\":3}}");
  ASSERT_EQ(::setenv("XCLASS_XREGISTRY_LOCATION", other.c_str(), 1), 0);
  // The cached content belongs to one location. The variable is looked at on every read, so a new
  // path takes effect without any call to the store.
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 3);
}

TEST_F(XRegistryTest, ASnapshotScopeLooksAtTheFileOnceAndStillSeesOwnWrites) {
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"V", L"HKCU", L""));
  const std::string replacement = "{\"HKCU\":{\"V\":2}}";
  {
    // While this object lives, reads on this thread may answer from what was loaded before instead
    // of examining the file again.
    XRegistry::SnapshotScope snapshot;
    EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 1);
    // Another process's change is not looked for again inside the scope...
    ASSERT_TRUE(XFileRewrite::WriteFileAtomically(XStr::FromUTF8(settings.c_str()).p, replacement.data(),
                                                  replacement.size()));
    EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 1);
    {
      // A nested scope joins the outer one and does not take a fresh look, so the value stays 1
      // although the file already says 2.
      XRegistry::SnapshotScope inner;
      EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 1);
    }
    // Another thread, without a scope of its own, checks as always and finds the change.
    int64_t elsewhere = 0;
    // Joined in the same statement, so the variable captured by reference is complete before it is
    // compared.
    std::thread([&] { elsewhere = XRegistry::GetDWORD(L"V", L"HKCU", L""); }).join();
    EXPECT_EQ(elsewhere, 2);
    // This process's own write is seen at once.
    ASSERT_TRUE(XRegistry::SetDWORD(5, L"W", L"HKCU", L""));
    EXPECT_EQ(XRegistry::GetDWORD(L"W", L"HKCU", L""), 5);
    // The write of W started from the current file and not from the snapshot, otherwise the 2 from
    // the other writer would have been lost. Once it is done, the scope shows the new document as
    // a whole, so V moves from 1 to 2 too.
    EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 2);
  }
  // Past the scope every read checks the file again.
  const std::string later = "{\"HKCU\":{\"V\":3}}";
  ASSERT_TRUE(XFileRewrite::WriteFileAtomically(XStr::FromUTF8(settings.c_str()).p, later.data(), later.size()));
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 3);
}

TEST_F(XRegistryTest, AScopeThatReadAValueBeforeSeesEveryLaterWriteOfThisProcess) {
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"V", L"HKCU", L""));
  XRegistry::SnapshotScope snapshot;
  bool missing = false;
  // The second round repeats both lookups within the scope, so an answer remembered from the first
  // round must bring back the same value and the same missing flag, for a present and for an
  // absent name.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L"", &missing), 1);
    EXPECT_FALSE(missing);
    EXPECT_EQ(XRegistry::GetDWORD(L"Absent", L"HKCU", L"", &missing), 0);
    EXPECT_TRUE(missing);
  }
  // Written by another thread, then by this one; the value read before does not stay.
  std::thread([] { ASSERT_TRUE(XRegistry::SetDWORD(7, L"V", L"HKCU", L"")); }).join();
  // A write by any thread of the process has to invalidate what this thread's scope remembers.
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L"", &missing), 7);
  ASSERT_TRUE(XRegistry::SetDWORD(4, L"Absent", L"HKCU", L""));
  // A remembered absence must be dropped just like a remembered value.
  EXPECT_EQ(XRegistry::GetDWORD(L"Absent", L"HKCU", L"", &missing), 4);
  EXPECT_FALSE(missing);
  // The same name under another key is another value.
  ASSERT_TRUE(XRegistry::SetDWORD(9, L"V", L"HKCU", L"Other"));
  // Anything remembered must be tied to the key as well as the name, or this would answer 7.
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L"Other"), 9);
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L""), 7);
}

TEST_F(XRegistryTest, TransactionAppliesEverythingInOneWrite) {
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"Old", L"HKCU", kKey));
  // The inode and the bytes are both kept: the first shows a replaced file, the second a changed
  // content.
  const ino_t before = InodeOf(settings);
  const std::string bytesBefore = ReadBytes(settings);
  {
    XRegistryTransaction transaction;
    transaction.SetDWORD(2, L"A", L"HKCU", kKey);
    transaction.SetString(L"s", L"B", L"HKCU", kKey);
    transaction.SetInt(-3, L"C", L"HKCU", L"Other");
    transaction.DeleteValue(L"Old", L"HKCU", kKey);
    // The getters see the queue; the file does not.
    EXPECT_EQ(transaction.GetDWORD(L"A", L"HKCU", kKey), 2);
    EXPECT_FALSE(transaction.ValueExists(L"Old", L"HKCU", kKey));
    // The key exists only through the queued value C; nothing on disk has it yet.
    EXPECT_TRUE(transaction.KeyExists(L"HKCU", L"Other"));
    // Direct reads bypass the queue, so until the commit the old value is still visible to
    // everyone else.
    EXPECT_EQ(XRegistry::GetDWORD(L"Old", L"HKCU", kKey), 1);
    EXPECT_EQ(ReadBytes(settings), bytesBefore);
  }  // discarded
  EXPECT_EQ(InodeOf(settings), before);
  EXPECT_EQ(ReadBytes(settings), bytesBefore);

  // The same four steps as above, this time committed, so the commit is the only difference
  // between the two outcomes.
  XRegistryTransaction transaction;
  transaction.SetDWORD(2, L"A", L"HKCU", kKey);
  transaction.SetString(L"s", L"B", L"HKCU", kKey);
  transaction.SetInt(-3, L"C", L"HKCU", L"Other");
  transaction.DeleteValue(L"Old", L"HKCU", kKey);
  ASSERT_TRUE(transaction.Commit());
  EXPECT_EQ(XRegistry::GetDWORD(L"A", L"HKCU", kKey), 2);
  XStr text;
  XRegistry::GetString(text, L"B", L"HKCU", kKey);
  EXPECT_STREQ(text.p, L"s");
  EXPECT_EQ(XRegistry::GetInt(L"C", L"HKCU", L"Other"), -3);
  EXPECT_FALSE(XRegistry::ValueExists(L"Old", L"HKCU", kKey));
  EXPECT_EQ(Names(), (std::set<std::string>{"XRegistry", "XRegistry.lock"}));

  // The queue is empty again: committing once more writes nothing.
  const ino_t after = InodeOf(settings);
  // An empty queue counts as success, and the unchanged inode shows that the file was not
  // replaced.
  ASSERT_TRUE(transaction.Commit());
  EXPECT_EQ(InodeOf(settings), after);
}

TEST_F(XRegistryTest, TransactionCopiesKeys) {
  ASSERT_TRUE(XRegistry::SetDWORD(1, L"V", L"HKCU", L"Syncs\\First\\Inner"));
  ASSERT_TRUE(XRegistry::SetDWORD(9, L"Old", L"HKCU", L"Syncs\\Second"));
  XRegistryTransaction transaction;
  // The source is found despite its lower-case spelling. The target exists already and is
  // replaced, not merged, which is why its value Old is gone after the commit.
  transaction.Copy(L"HKCU", L"Syncs\\first", L"Syncs\\Second");
  // Here not even the parent of the target exists, so the copy has to create the whole path.
  transaction.Copy(L"HKCU", L"Syncs\\First", L"Backup\\Copy");
  // The queued copy includes the subkeys and can be read through the transaction before anything
  // is written.
  EXPECT_EQ(transaction.GetDWORD(L"V", L"HKCU", L"Backup\\Copy\\Inner"), 1);
  ASSERT_TRUE(transaction.Commit());
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L"Syncs\\Second\\Inner"), 1);
  EXPECT_FALSE(XRegistry::ValueExists(L"Old", L"HKCU", L"Syncs\\Second"));  // replaced whole
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L"Backup\\Copy\\Inner"), 1);
  EXPECT_EQ(XRegistry::GetDWORD(L"V", L"HKCU", L"Syncs\\First\\Inner"), 1);  // the source stays
}

TEST_F(XRegistryTest, ProductDefaultsAreInstalledOnce) {
  KVUtil::InstallDefaultSettings();
  // The caller supplies the separator as part of the suffix; a null suffix gives the bare product
  // key.
  EXPECT_STREQ(KVUtil::RegistryKey(L"\\Tagging").p, L"Software\\Lindqvar\\Kavora\\Tagging");
  EXPECT_STREQ(KVUtil::RegistryKey(nullptr).p, L"Software\\Lindqvar\\Kavora");
  EXPECT_STREQ(KVUtil::RegistryHive(), L"HKCU");
  // The exact bytes also fix the order of the members, which is not alphabetical, and the marker
  // InstalledDefault that the installation leaves behind.
  EXPECT_EQ(ReadBytes(settings),
            "{\n"
            "    \"HKCU\":{\n"
            "        \"Software\":{\n"
            "            \"Lindqvar\":{\n"
            "                \"Kavora\":{\n"
            "                    \"InstalledDefault\":1,\n"
            "                    \"Tagging\":{\n"
            "                        \"Mp3TagDefault\":3,\n"
            "                        \"Mp3ID3v2UnicodeEncode\":1\n"
            "                    }\n"
            "                }\n"
            "            }\n"
            "        }\n"
            "    }\n"
            "}");
  // A user's choice survives a second run, which writes nothing.
  ASSERT_TRUE(XRegistry::SetDWORD(0, L"Mp3TagDefault", L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging"));
  const ino_t before = InodeOf(settings);
  KVUtil::InstallDefaultSettings();
  // An unchanged inode shows that the second run did not rewrite the file, and the 0 below that it
  // did not restore the 3 either.
  EXPECT_EQ(InodeOf(settings), before);
  EXPECT_EQ(XRegistry::GetDWORD(L"Mp3TagDefault", L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging"), 0);
}

// Writers of one store: each sets its own values under one key, all at the same time.
void WriteMany(const wchar_t* prefix, int count) {
  // Each value carries its own index, for example First12 holds 12. Results of the writes are not
  // checked here: a write that failed shows up as a missing value in ExpectAllValues.
  for (int i = 0; i < count; ++i) {
    XStr name(prefix);
    name += XStr(i);
    XRegistry::SetDWORD(static_cast<uint32_t>(i), name.p, L"HKCU", L"Shared");
  }
}

void ExpectAllValues(const wchar_t* prefix, int count) {
  for (int i = 0; i < count; ++i) {
    XStr name(prefix);
    name += XStr(i);
    // Needed above all for index 0, where the number proves nothing, as an absent value reads as 0
    // too.
    bool missing = true;
    EXPECT_EQ(XRegistry::GetDWORD(name.p, L"HKCU", L"Shared", &missing), i) << name.GetUTF8();
    EXPECT_FALSE(missing) << name.GetUTF8();
  }
}

TEST_F(XRegistryTest, WritersInTwoProcessesKeepEachOthersValues) {
  constexpr int kWrites = 40;
  // Nothing is ever sent through this pipe. Closing its last write end is the signal to start,
  // which makes the two processes overlap as much as possible.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t children[2];
  const wchar_t* prefixes[2] = {L"First", L"Second"};
  for (int c = 0; c < 2; ++c) {
    // The child leaves through _exit, so it runs neither the rest of the test nor the destructors
    // of the fixture it inherited.
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // Both start writing when the gate opens (the parent closes its end).
      ::close(gate[1]);
      char byte;
      // Blocks until all write ends are closed and then returns 0. The child's own copy had to be
      // closed first, or it would wait for itself forever.
      while (::read(gate[0], &byte, 1) > 0) {
      }
      WriteMany(prefixes[c], kWrites);
      ::_exit(0);
    }
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Each write loads the whole document, changes one value and stores it again. Without a lock
  // held across all three steps, one process would wipe out values of the other, and some of the
  // 80 would be missing.
  ExpectAllValues(L"First", kWrites);
  ExpectAllValues(L"Second", kWrites);
  EXPECT_EQ(Names(), (std::set<std::string>{"XRegistry", "XRegistry.lock"}));
}

TEST_F(XRegistryTest, WritersInTwoThreadsKeepEachOthersValues) {
  constexpr int kWrites = 40;
  // The thread copies the pointer, which stays valid because string literals last as long as the
  // program.
  std::thread first(WriteMany, L"First", kWrites);
  std::thread second(WriteMany, L"Second", kWrites);
  // Reads go on meanwhile, through the cache that every write drops.
  for (int i = 0; i < 50; ++i) XRegistry::ValueExists(L"First0", L"HKCU", L"Shared");
  // Both writers must be finished before the values are counted.
  first.join();
  second.join();
  ExpectAllValues(L"First", kWrites);
  ExpectAllValues(L"Second", kWrites);
  // A reader or writer that caught a half-written file would have taken it for damaged and set it
  // aside.
  EXPECT_FALSE(std::filesystem::exists(settings + ".corrupt"));
}

}  // namespace
