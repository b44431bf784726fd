// The listing parsers of the FTP client: machine-readable facts lines, long listing lines
// in the Unix and DOS forms, quoted paths and fact times.

#include <gtest/gtest.h>

#include <string>

#include "fixtures/ScopedTimeZone.h"
#include "rq/exceptions.h"
#include "rq/fileTime.h"
#include "rq/ftpConnection.h"

namespace {

using RQ::ftpConnection;
using RQ::ftpFacts;

std::string ThisYear() { return std::to_string(RQ::nowDate().year); }

TEST(FtpListParsing, FactsLinesGiveTypeSizeTimeAndName) {
  struct Case {
    const char* line;
    const char* type;
    uint64_t size;
    const char* modify;
    const char* name;
  } cases[] = {
      {"type=file;size=12;modify=20240131235959.123; song one.mp3", "file", 12, "20240131235959.123", "song one.mp3"},
      {"Type=dir;Size=4096;MODIFY=20200101000000; Album", "dir", 4096, "20200101000000", "Album"},
      {"type=cdir;perm=el;unix.mode=0755; /music", "cdir", 0, "", "/music"},
      {"type=file;perm;size=7; name;with;semicolons", "file", 7, "", "name;with;semicolons"},
      {"type=file;size=1; ", "file", 1, "", ""},
      {" only a name", "", 0, "", "only a name"},
      {"x=1;type=OS.unix=slink:/a; link", "OS.unix=slink:/a", 0, "", "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ftpFacts facts = ftpConnection::parseFactsLine(c.line);
    EXPECT_EQ(facts.type, c.type);
    EXPECT_EQ(facts.size, c.size);
    EXPECT_EQ(facts.modify, c.modify);
    EXPECT_EQ(facts.name, c.name);
    EXPECT_EQ(facts.linkTarget, "");
  }
}

TEST(FtpListParsing, MalformedFactsLinesAreRefused) {
  for (const char* line : {"", "garbage without semicolon", "type=file;size=12", "type=file;", "size=12x; name",
                           "size=-1; name"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(ftpConnection::parseFactsLine(line), RQ::invalid_input);
  }
  EXPECT_THROW(ftpConnection::parseFactsLine("size=99999999999999999999; big"), RQ::overflow);
}

TEST(FtpListParsing, UnixLongListingLines) {
  struct Case {
    const char* line;
    const char* type;
    uint64_t size;
    std::string modify;
    const char* name;
    const char* target;
  } cases[] = {
      {"drwxr-xr-x   2 user  group  4096 Mar  5 12:30 two words", "dir", 4096, ThisYear() + "0305123000", "two words",
       ""},
      {"-rw-r--r--   1 user  group  5242880 Jan 15  2019 song.flac", "file", 5242880, "20190115000000", "song.flac",
       ""},
      {"lrwxrwxrwx 1 u g 1 Mar 5 12:30 a -> b", "link", 1, ThisYear() + "0305123000", "a", "b"},
      {"lrwxrwxrwx 1 u g 1 Mar 5 12:30 x->y", "link", 1, ThisYear() + "0305123000", "x", "y"},
      {"lrwxrwxrwx 1 u g 1 Mar 5 12:30 plain", "link", 1, ThisYear() + "0305123000", "plain", ""},
      // Without a group column (some servers list only the owner).
      {"-rw-r--r--   1 ftp     1234 Dec 31  2023 x.mp3", "file", 1234, "20231231000000", "x.mp3", ""},
      {"drwxr-xr-x 3 owner 0 jul 4 07:05 Folder", "dir", 0, ThisYear() + "0704070500", "Folder", ""},
      // A month as a number and the dot entries of some servers.
      {"-rw-r--r-- 1 u g 10 12 24 1999 tree.txt", "file", 10, "19991224000000", "tree.txt", ""},
      {"drwxr-xr-x 2 u g 4096 Mar 5 12:30 ..", "dir", 4096, ThisYear() + "0305123000", "..", ""},
      // A year with five digits has no fact time.
      {"-rw-r--r-- 1 u g 10 Jan 1 10000 future", "file", 10, "", "future", ""},
      // The DOS form of IIS and Windows servers.
      {"01-31-24  11:59PM       <DIR>          Folder Name", "dir", 0, "20240131235900", "Folder Name", ""},
      {"12-01-98  12:05AM              1234 a.mp3", "file", 1234, "19981201000500", "a.mp3", ""},
      {"07-04-2021  09:30  77 b c.flac", "file", 77, "20210704093000", "b c.flac", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ftpFacts facts = ftpConnection::parseListLine(c.line);
    EXPECT_EQ(facts.type, c.type);
    EXPECT_EQ(facts.size, c.size);
    EXPECT_EQ(facts.modify, c.modify);
    EXPECT_EQ(facts.name, c.name);
    EXPECT_EQ(facts.linkTarget, c.target);
  }
}

// Every line that is no entry raises one of the errors the listing passes over.
TEST(FtpListParsing, LinesThatAreNoEntriesRaise) {
  const char* lines[] = {
      "total 12",
      "",
      "   ",
      "garbage",
      "crw-r--r-- 1 u g 10 Jan 1 2019 device",
      "-rw-r--r-- 1 u g notanumber Jan 1 2019 x",
      "-rw-r--r-- 1 u g 12 Foo 1 2019 x",
      "-rw-r--r-- 1 u g 12 Jan 40 2019 x",
      "-rw-r--r-- 1 u g 12 Jan 1 25:00 x",
      "-rw-r--r-- 1 u g 12 Jan 1 12:75 x",
      "-rw-r--r-- 1 u g 12 Jan 1 2019",
      "-rw-r--r-- 1 u g 12 13 1 2019 x",
      "-rw-r--r-- 1 u g 12 Jan 0 2019 x",
      "-rw-r--r-- 1 u g 12 Jan 1 :: x",
      "01-31-24  13:59PM  <DIR> x",
      "01-31-24  11:59PM  <DIR>",
      "99-99-99  11:59PM  12 x",
      "01-31-245  11:59  12 x",
      "\x01\x02\xff\xfe-\x7f 1 2 3 4 5 6 7 8",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    try {
      ftpConnection::parseListLine(line);
      ADD_FAILURE() << "parsed";
    } catch (const RQ::invalid_input&) {
    } catch (const RQ::overflow&) {
    } catch (const RQ::ftp_error_invalid_server_response&) {
    }
  }
  EXPECT_THROW(ftpConnection::parseListLine("-rw-r--r-- 1 u g 99999999999999999999 Jan 1 2019 x"), RQ::overflow);
}

TEST(FtpListParsing, QuotedPaths) {
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"\"/music/A\" created", "/music/A"},
      {"\"/\" is the current directory", "/"},
      {"\"\"", ""},
      // A quote inside the path is written twice.
      {"\"/a\"\"b\" created", "/a\"b"},
      {"\"\"\"q\"\"\"", "\"q\""},
      {"\"(null)\"", "(null)"},
      {"\"/with blank/x\"tail\"", "/with blank/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ftpConnection::parseQuotedPath(c.text), c.path);
  }
  for (const char* text : {"", "no quote", "/music/A created", "\"unterminated", "\"ends in doubled\"\""}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ftpConnection::parseQuotedPath(text), RQ::ftp_error_invalid_server_response);
  }
}

TEST(FtpListParsing, FactTimes) {
  ScopedTimeZone utc(ScopedTimeZone::UTC);
  const RQ::dateTime date{2024, 1, 31, 23, 59, 59};
  EXPECT_EQ(ftpConnection::parseFactTime("20240131235959"), RQ::dateToFileTime(date));
  EXPECT_EQ(ftpConnection::parseFactTime("20240131235959.123"), RQ::dateToFileTime(date));
  EXPECT_EQ(ftpConnection::parseFactTime("20240131235959.123"), RQ::unixTimeToFileTime(1706745599));
  for (const char* text : {"", "2024013123595", "20240131235959x", "2024013123595a", "2024-1-31235959"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ftpConnection::parseFactTime(text), RQ::invalid_input);
  }
  EXPECT_EQ(ftpConnection::formatFactTime(RQ::dateTime{2019, 3, 5, 7, 8, 9}), "20190305070809");
  EXPECT_EQ(ftpConnection::formatFactTime(RQ::dateTime{999, 1, 1, 0, 0, 0}), "09990101000000");
  EXPECT_EQ(ftpConnection::formatFactTime(RQ::dateTime{10000, 1, 1, 0, 0, 0}), "");
}

TEST(FtpListParsing, FactsToInfoTakesFilesAndFoldersOnly) {
  ScopedTimeZone utc(ScopedTimeZone::UTC);
  RQ::fileInfo info;
  ftpFacts file;
  file.type = "file";
  file.size = 12;
  file.modify = "20240131235959.5";
  ASSERT_TRUE(ftpConnection::factsToInfo(file, info));
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.size, 12u);
  EXPECT_EQ(info.writeTime, RQ::unixTimeToFileTime(1706745599));
  EXPECT_EQ(info.accessTime, 0u);
  EXPECT_EQ(info.creationTime, 0u);

  file.modify.clear();
  ASSERT_TRUE(ftpConnection::factsToInfo(file, info));
  EXPECT_EQ(info.writeTime, 0u);

  ftpFacts dir;
  dir.type = "dir";
  dir.size = 4096;
  dir.modify = "20240131235959";
  ASSERT_TRUE(ftpConnection::factsToInfo(dir, info));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.writeTime, 0u);

  for (const char* type : {"cdir", "pdir", "link", "File", "", "OS.unix=slink"}) {
    ftpFacts other;
    other.type = type;
    EXPECT_FALSE(ftpConnection::factsToInfo(other, info)) << type;
  }
}

}  // namespace
