// Folders, listings and the FTP file stream against a real server (pyftpdlib on
// 127.0.0.1): a sync's round of making a folder path, storing a file, listing it, reading
// it back from an offset, renaming and removing it all again. The offset read is compared
// with what curl fetches for the same range.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FtpTestServers.h"
#include "fixtures/ScratchFolder.h"
#include "rq/exceptions.h"
#include "rq/fileFTP.h"
#include "rq/fileTime.h"
#include "rq/ftpConnection.h"
#include "rq/urlParts.h"

namespace {

using ftptest::PyFtpServer;

// The bytes depend only on the size, so a failure can be repeated. The state wraps at 32 bits, and
// each byte takes bits 23 to 30, because the low bits of such a generator repeat after short
// periods. The first state is 2307240148, which shifted by 23 is 275 and is stored as 19.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 777;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 23);
  }
  return bytes;
}

// A file that cannot be opened gives an empty string, so a missing upload shows up as a content
// mismatch.
std::string ReadLocal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool IsFolder(const std::string& path) { return std::filesystem::is_directory(path); }

// Each test gets its own fixture, hence a fresh server and login, so command counts in one test do
// not include those of another.
class FtpFileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // No slash at the end, since the tests append absolute paths to this base.
    base_ = "ftp://u:p@127.0.0.1:" + server_.PortText();
    RQ::urlParts parts;
    RQ::parseURLOrThrow(parts, base_ + "/");
    connection_.connectURL(parts);
  }
  // Declared before the connection so that it is destroyed after it, and the server outlives its
  // client.
  PyFtpServer server_;
  std::string base_;
  RQ::ftpConnection connection_;
};

TEST_F(FtpFileServer, StoreListReadRenameAndRemove) {
  const std::string root = server_.Root();
  connection_.createDirectories("/music/A/B");
  EXPECT_TRUE(IsFolder(root + "/music/A/B"));
  // A second time finds the whole path there and makes nothing.
  connection_.createDirectories("/music/A/B");
  // One each for /music, /music/A and /music/A/B. The second call must add none.
  EXPECT_EQ(server_.Count("MKD"), 3);

  const std::string content = Pattern(5 * 1024 * 1024);
  // Taken before the upload as the reference for the server's modification time. The tolerance of
  // 120 seconds covers rounding and a slow transfer, but an hour's zone offset would fail.
  const uint64_t before = RQ::nowFileTime();
  connection_.storeFileContent("/music/A/B/song.bin", content.data(), content.size());
  EXPECT_EQ(ReadLocal(root + "/music/A/B/song.bin"), content);

  const auto entries = connection_.listDirectory("/music/A/B");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "song.bin");
  EXPECT_FALSE(entries[0].second.isDirectory);
  EXPECT_EQ(entries[0].second.size, content.size());
  const auto folders = connection_.listDirectory("/music/A");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].first, "B");
  EXPECT_TRUE(folders[0].second.isDirectory);

  EXPECT_EQ(connection_.stat("/music/A/B/song.bin").size, content.size());
  EXPECT_TRUE(connection_.isFile("/music/A/B/song.bin"));
  EXPECT_TRUE(connection_.isDirectory("/music/A/B"));
  EXPECT_FALSE(connection_.isFile("/music/A/B/none.bin"));
  EXPECT_EQ(connection_.fileSize("/music/A/B/song.bin"), content.size());
  // Times of the server come in UTC and to the second.
  const int64_t written = RQ::fileTimeToUnixTime(connection_.modificationTime("/music/A/B/song.bin"));
  EXPECT_NEAR(static_cast<double>(written), static_cast<double>(RQ::fileTimeToUnixTime(before)), 120.0);

  // The file stream from offset 20000 against curl's range request.
  ScratchFolder scratch;
  const std::string curlOut = scratch.File("curl.bin");
  // The open range "20000-" runs to the end of the file: 5242880 - 20000 = 5222880 bytes.
  const std::string command =
      "curl -s -S -r 20000- -o '" + curlOut + "' '" + base_ + "/music/A/B/song.bin' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string fromCurl = ReadLocal(curlOut);
  // Counted after curl has run, because curl may send the same REST for its range. Only what the
  // file stream adds is measured below.
  const int restsBefore = server_.Count("REST 20000");
  ASSERT_EQ(fromCurl.size(), content.size() - 20000);

  RQ::fileFTP file;
  file.open(base_ + "/music/A/B/song.bin");
  EXPECT_EQ(file.getSize(), content.size());
  file.seek(20000);
  std::string fromStream(content.size() - 20000, '\0');
  file.readExact(fromStream.data(), fromStream.size());
  EXPECT_TRUE(fromStream == fromCurl);
  // The stream has been read to its exact end, so one more read must return 0 instead of throwing.
  char extra;
  EXPECT_EQ(file.read(&extra, 1), 0u);
  // Back to the start: a new login and a retrieval without REST.
  file.seek(0);
  std::string head(1000, '\0');
  file.readExact(head.data(), head.size());
  EXPECT_EQ(head, content.substr(0, 1000));
  EXPECT_EQ(server_.Count("REST 20000"), restsBefore + 1);
  // The total for any offset equals that for 20000, so going back to the start sent no REST of its
  // own, not even "REST 0".
  EXPECT_EQ(server_.Count("REST"), restsBefore + 1);

  connection_.rename("/music/A/B/song.bin", "/music/A/B/renamed.bin");
  EXPECT_FALSE(connection_.isFile("/music/A/B/song.bin"));
  EXPECT_TRUE(connection_.isFile("/music/A/B/renamed.bin"));
  EXPECT_THROW(connection_.rename("/music/A/B/song.bin", "/music/x.bin"), RQ::file_not_found);

  // Not empty yet.
  EXPECT_THROW(connection_.removeDirectory("/music/A/B"), RQ::file_access_error);
  connection_.deleteFile("/music/A/B/renamed.bin");
  EXPECT_THROW(connection_.deleteFile("/music/A/B/renamed.bin"), RQ::file_not_found);
  connection_.removeDirectory("/music/A/B");
  connection_.removeDirectory("/music/A");
  connection_.removeDirectory("/music");
  EXPECT_FALSE(std::filesystem::exists(root + "/music"));
  EXPECT_TRUE(connection_.listDirectory("/").empty());
}

TEST_F(FtpFileServer, WorkingDirectoryAndTrees) {
  const std::string root = server_.Root();
  EXPECT_EQ(connection_.printWorkingDirectory(), "/");
  connection_.createDirectoriesKeepCwd("/t/x/y");
  EXPECT_EQ(connection_.printWorkingDirectory(), "/");
  // Unlike createDirectoriesKeepCwd, this call leaves the connection in the new folder. The later
  // calls use absolute paths, so they do not depend on it.
  EXPECT_EQ(connection_.makeDirectoryAndEnter("/t/z"), "/t/z");
  EXPECT_EQ(connection_.printWorkingDirectory(), "/t/z");
  connection_.storeFileContent("/t/x/y/a.bin", "abc", 3);
  connection_.storeFileContent("/t/z/b.bin", "de", 2);
  connection_.storeFileContent("/t/c.bin", "f", 1);
  // The folders x and z and the file c.bin; names deeper in the tree are not counted.
  EXPECT_EQ(connection_.listNames("/t").size(), 3u);
  EXPECT_GE(connection_.listLong("/t").size(), 3u);
  EXPECT_THROW(connection_.changeDirectory("/t/none"), RQ::file_not_found);
  // An existing folder is an error here, whereas createDirectories accepts one.
  EXPECT_THROW(connection_.makeDirectory("/t/z"), RQ::file_access_error);

  // The working directory was last seen as /t/z, inside the tree being removed, and the folders
  // still hold files, so the contents have to go first.
  connection_.removeDirectoryRecursive("/t");
  EXPECT_FALSE(std::filesystem::exists(root + "/t"));
  EXPECT_THROW(connection_.listDirectory("/t"), RQ::file_not_found);
}

TEST_F(FtpFileServer, NamesWithBlanksAndQuotes) {
  const std::string root = server_.Root();
  connection_.createDirectories("/Artist \"Q\"/Best of");
  EXPECT_TRUE(IsFolder(root + "/Artist \"Q\"/Best of"));
  connection_.storeFileContent("/Artist \"Q\"/Best of/01 it's a \"song\".mp3", "x", 1);
  const auto entries = connection_.listDirectory("/Artist \"Q\"/Best of");
  ASSERT_EQ(entries.size(), 1u);
  // The name has to survive blanks and quotes in the listing; cutting it at a blank would leave
  // only part of it.
  EXPECT_EQ(entries[0].first, "01 it's a \"song\".mp3");
  // FTP replies put a created path in quotes and double the quotes inside it, so the returned path
  // must have them single again.
  EXPECT_EQ(connection_.makeDirectory("/Artist \"Q\"/x"), "/Artist \"Q\"/x");
}

}  // namespace
