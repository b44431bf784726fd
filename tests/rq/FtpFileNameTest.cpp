// Remote names made from outside text: cleaned one path component at a time, and paths
// with line ends or ".." refused before they reach a command line.

#include <gtest/gtest.h>

#include <string>

#include "rq/exceptions.h"
#include "rq/ftpRemoteName.h"

namespace {

using RQ::ftpRemoteName;

// A slash or backslash becomes "_", so one component can never turn into two. Dots are replaced
// only when the whole name is "." or "..", which is why "..." and "..hidden" stay as they are. An
// empty name becomes "_".
TEST(FtpFileName, ComponentsAreCleaned) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Song.mp3", "Song.mp3"},
      {"AC/DC", "AC_DC"},
      {"a\\b", "a_b"},
      {"..", "__"},
      {".", "_"},
      {"", "_"},
      {"...", "..."},
      {"..hidden", "..hidden"},
      {"/", "_"},
      {"caf\xc3\xa9 \t x", "caf\xc3\xa9 \t x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ftpRemoteName::cleanComponent(c.in), c.out);
  }
}

// Empty components vanish but a leading slash stays, so "music//x/./y/" gives "music/x/_/y". A
// ".." is renamed to "__", not resolved against its parent. Backslashes do not split: "a\..\b" is
// a single component.
TEST(FtpFileName, PathsAreCleanedPerComponent) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/music/Artist/Album/01.flac", "/music/Artist/Album/01.flac"},
      {"/music/../etc/passwd", "/music/__/etc/passwd"},
      {"music//x/./y/", "music/x/_/y"},
      {"/", "/"},
      {"", ""},
      {"a\\..\\b", "a_.._b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ftpRemoteName::cleanPath(c.in), c.out);
  }
}

TEST(FtpFileName, LineEndsAndNulAreRefused) {
  // The length 3 is needed because a plain literal would end at the NUL and leave the acceptable
  // name "a".
  const std::string bad[] = {"a\rb", "a\nb", std::string("a\0b", 3), "x\r\nDELE /y", "\n"};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ftpRemoteName::cleanComponent(name), RQ::ftp_error_invalid_filename);
    EXPECT_THROW(ftpRemoteName::cleanPath("/music/" + name), RQ::ftp_error_invalid_filename);
    EXPECT_THROW(ftpRemoteName::checkPath("/music/" + name), RQ::ftp_error_invalid_filename);
    EXPECT_FALSE(ftpRemoteName::isPlainEntryName(name));
  }
}

// checkPath refuses ".." only as a whole component and lets "." pass, while isPlainEntryName
// refuses both, and any slash.
TEST(FtpFileName, CheckedPathsAndListedNames) {
  for (const char* ok : {"/music/a..b", "/music/.../x", "/a/./b", "relative/x", "/", ""})
    EXPECT_NO_THROW(ftpRemoteName::checkPath(ok)) << ok;
  for (const char* bad : {"..", "/..", "/music/..", "../x", "/a/../b", "/a/b/../"})
    EXPECT_THROW(ftpRemoteName::checkPath(bad), RQ::ftp_error_invalid_filename) << bad;
  for (const char* ok : {"a", "...", ".hidden", "a b", "..x"}) EXPECT_TRUE(ftpRemoteName::isPlainEntryName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(ftpRemoteName::isPlainEntryName(bad)) << bad;
}

}  // namespace
