// The FTP file stream: which retrievals reads and seeks open, how a broken data
// connection is resumed, and the status functions. A scripted server counts the logins
// and records REST and RETR.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "FtpListFakeServer.h"
#include "rq/exceptions.h"
#include "rq/fileFTP.h"

namespace {

using ftpfake::FakeFtpServer;
using ftpfake::Reply;

// A linear congruential generator with a fixed seed, so each run yields the same bytes. It takes
// the top byte of the 32-bit state because the low bits of such a generator repeat after short
// periods. Data delivered from a wrong offset thus shows up as a mismatch.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Serves one file at /music/f.bin (and the folder /music); the first `truncate`
// retrievals stop after half of what they should send.
class FileServer {
 public:
  explicit FileServer(size_t size, int truncate = 0) : content_(Pattern(size)), truncate_(truncate) {
    server_.On("MLST", [this](const std::string& path) {
      if (path == "/music/f.bin")
        return Reply{"250-Listing\r\n type=file;size=" + std::to_string(content_.size()) + "; /music/f.bin\r\n250 End\r\n"};
      if (path == "/music") return Reply{"250-Listing\r\n type=dir; /music\r\n250 End\r\n"};
      return Reply::Line("550 No such file");
    });
    // REST only notes the offset; the next RETR uses it. Handlers run on the thread of their
    // control connection, hence the lock. The offset belongs to the server object, not to one
    // connection.
    server_.On("REST", [this](const std::string& offset) {
      std::lock_guard<std::mutex> lock(mutex_);
      offset_ = std::stoull(offset);
      return Reply::Line("350 Restarting");
    });
    server_.On("RETR", [this](const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (path != "/music/f.bin") return Reply::Line("550 No such file");
      std::string rest = content_.substr(static_cast<size_t>(offset_));
      // An offset holds for one retrieval: without the reset a later RETR sent with no REST would
      // start at the old place.
      offset_ = 0;
      // The half is sent completely, so the server still ends it with 226. The client can tell
      // that bytes are missing only from the size it learned earlier. With 100000 bytes from
      // offset 0, 50000 go out.
      if (truncate_ > 0) {
        --truncate_;
        rest.resize(rest.size() / 2);
      }
      return Reply::Data(rest);
    });
  }
  FakeFtpServer& Server() { return server_; }
  const std::string& Content() const { return content_; }
  std::string Url(const std::string& path = "/music/f.bin") const { return server_.Url(path); }

 private:
  FakeFtpServer server_;
  std::string content_;
  std::mutex mutex_;
  uint64_t offset_ = 0;
  int truncate_;
};

// Makes a single read and cuts the string to the count it returned, so an empty result means the
// end of the file.
std::string ReadSome(RQ::fileFTP& file, size_t count) {
  std::string out(count, '\0');
  out.resize(static_cast<size_t>(file.read(out.data(), count)));
  return out;
}

TEST(FtpFileStream, SequentialReadUsesOneRetrievalAndOneLogin) {
  FileServer files(300000);
  RQ::fileFTP file;
  file.open(files.Url());
  EXPECT_EQ(file.getSize(), 300000u);
  EXPECT_FALSE(file.getInfo().isDirectory);
  // The size and type come from MLST alone; opening starts no retrieval.
  EXPECT_TRUE(files.Server().CommandsOf("RETR").empty());
  std::string all;
  for (;;) {
    // Odd sizes, and one read larger than a piece.
    const std::string part = ReadSome(file, all.empty() ? 200000 : 7777);
    if (part.empty()) break;
    all += part;
  }
  EXPECT_EQ(all, files.Content());
  EXPECT_EQ(file.getPosition(), 300000u);
  // The retrieval ran on the connection that the open had logged in with.
  EXPECT_EQ(files.Server().Connections(), 1);
  EXPECT_EQ(files.Server().CommandsOf("RETR").size(), 1u);
  EXPECT_TRUE(files.Server().CommandsOf("REST").empty());
  std::string attribute;
  EXPECT_FALSE(file.getAttribute(attribute, "content-type"));
}

TEST(FtpFileStream, ShortSeeksSkipAndLongOnesRetrieveAgain) {
  FileServer files(100000);
  RQ::fileFTP file;
  file.open(files.Url());
  EXPECT_EQ(ReadSome(file, 1000), files.Content().substr(0, 1000));
  // From position 1000 this skips 1000 bytes, few enough to be read and dropped from the running
  // retrieval.
  file.seek(2000);
  EXPECT_EQ(ReadSome(file, 10), files.Content().substr(2000, 10));
  EXPECT_EQ(files.Server().CommandsOf("RETR").size(), 1u);
  EXPECT_EQ(files.Server().Connections(), 1);

  // From 2010 the gap is 17990 bytes. The client now leaves the running retrieval and starts
  // another at the offset, on a fresh login.
  file.seek(20000);
  EXPECT_EQ(ReadSome(file, 10), files.Content().substr(20000, 10));
  EXPECT_EQ(files.Server().CommandsOf("REST"), std::vector<std::string>{"REST 20000"});
  EXPECT_EQ(files.Server().CommandsOf("RETR").size(), 2u);
  EXPECT_EQ(files.Server().Connections(), 2);

  // Going back also needs a new retrieval, but offset 0 is the default start, so no second REST is
  // sent.
  file.seek(0);
  EXPECT_EQ(ReadSome(file, 5), files.Content().substr(0, 5));
  EXPECT_EQ(files.Server().CommandsOf("REST").size(), 1u);
  EXPECT_EQ(files.Server().CommandsOf("RETR").size(), 3u);
  EXPECT_EQ(files.Server().Connections(), 3);
}

TEST(FtpFileStream, TheEndOfTheFile) {
  FileServer files(5000);
  RQ::fileFTP file;
  file.open(files.Url());
  EXPECT_FALSE(file.isReadable());
  file.seek(5000);
  // Readable means that a read would not wait. At the end it returns 0 at once, whereas after the
  // open no data had arrived yet.
  EXPECT_TRUE(file.isReadable());
  char byte;
  EXPECT_EQ(file.read(&byte, 1), 0u);
  EXPECT_EQ(file.readAvailable(&byte, 1), 0u);
  // The size itself is a valid position, one past it is not. The refused seek leaves the position
  // at 5000.
  EXPECT_THROW(file.seek(5001), RQ::invalid_input);
  EXPECT_EQ(file.getPosition(), 5000u);
  EXPECT_TRUE(files.Server().CommandsOf("RETR").empty());
  EXPECT_TRUE(file.canSeek());

  file.seek(4990);
  file.waitReadable();
  EXPECT_TRUE(file.isReadable());
  char tail[16];
  // Ten bytes remain, but readAvailable may hand over fewer, so the comparison covers just what
  // came. At least one byte is then gone and at most nine are left, too few for the 16 that
  // readExact asks for.
  const uint64_t got = file.readAvailable(tail, sizeof tail);
  ASSERT_GT(got, 0u);
  EXPECT_EQ(std::string(tail, got), files.Content().substr(4990, got));
  EXPECT_THROW(file.readExact(tail, sizeof tail), RQ::invalid_input);
}

TEST(FtpFileStream, ABrokenDataConnectionIsResumedAtThePosition) {
  FileServer files(100000, 1);
  RQ::fileFTP file;
  file.open(files.Url());
  const auto start = std::chrono::steady_clock::now();
  std::string all(100000, '\0');
  file.readExact(all.data(), all.size());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(all, files.Content());
  // The client pauses before it connects again; a resumption without that pause would finish well
  // below this bound.
  EXPECT_GE(seconds, 0.45);
  // The first retrieval delivered 50000 bytes, so the second starts there and nothing is fetched
  // twice.
  EXPECT_EQ(files.Server().CommandsOf("REST"), std::vector<std::string>{"REST 50000"});
}

// The first read goes out on the connection the open logged in with; a server may have
// closed it by then.
TEST(FtpFileStream, AControlConnectionClosedWhileIdleIsReplaced) {
  FileServer files(3000);
  RQ::fileFTP file;
  file.open(files.Url());
  files.Server().DropConnections();
  std::string all(3000, '\0');
  file.readExact(all.data(), all.size());
  EXPECT_EQ(all, files.Content());
  EXPECT_EQ(files.Server().Connections(), 2);
}

TEST(FtpFileStream, AServerThatStaysAwayFailsAfterTheBudget) {
  // Held by pointer so that the server can be destroyed in mid-test while the client object lives
  // on.
  auto files = std::make_unique<FileServer>(100000);
  RQ::fileFTP file;
  file.retryBudget = 1.0;
  file.open(files->Url());
  char first[10];
  ASSERT_EQ(file.read(first, sizeof first), sizeof first);
  files.reset();
  // Moves far beyond the 10 bytes read, so the next read needs a new retrieval, for which no
  // server is listening any more.
  file.seek(50000);
  const auto start = std::chrono::steady_clock::now();
  char buffer[100];
  EXPECT_THROW(file.read(buffer, sizeof buffer), RQ::network_error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Attempts go on for the whole budget of one second before the error is thrown; the upper bound
  // catches a client that keeps trying.
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 10.0);
  EXPECT_FALSE(file.connected);
}

TEST(FtpFileStream, OpeningAndStatus) {
  FileServer files(10);
  EXPECT_TRUE(RQ::statFTP(files.Url("/music")).isDirectory);
  EXPECT_EQ(RQ::statFTP(files.Url()).size, 10u);
  EXPECT_EQ(RQ::statFTPFile(files.Url()).size, 10u);
  EXPECT_THROW(RQ::statFTPFile(files.Url("/music")), RQ::file_not_found);
  EXPECT_THROW(RQ::statFTP(files.Url("/music/none")), RQ::file_not_found);

  RQ::fileFTP file;
  EXPECT_THROW(file.open(files.Url("/music")), RQ::file_not_found);
  EXPECT_THROW(file.open(files.Url("/music/none")), RQ::file_not_found);
  EXPECT_THROW(file.open(std::string("not a url")), RQ::invalid_url);
  // Host, port and path are right here and the URL is well formed; the scheme alone makes it
  // invalid_input instead of invalid_url.
  EXPECT_THROW(file.open("http://127.0.0.1:" + files.Server().PortText() + "/music/f.bin"), RQ::invalid_input);
  file.allowDirectory = true;
  file.open(files.Url("/music"));
  EXPECT_TRUE(file.getInfo().isDirectory);
  // The same object goes on to open a file after four failed opens and an opened folder, so none
  // of them may leave state behind.
  file.allowDirectory = false;
  file.open(files.Url());
  EXPECT_EQ(ReadSome(file, 10), files.Content());
}

// A retrieval the server refuses is no network failure: it is reported at once.
TEST(FtpFileStream, ARefusedRetrievalIsNotRetried) {
  FileServer files(1000);
  // Replaces the handler that FileServer installed. MLST still reports the file, so the open
  // succeeds and the refusal appears at the first read.
  files.Server().On("RETR", [](const std::string&) { return Reply::Line("550 Permission denied"); });
  RQ::fileFTP file;
  file.open(files.Url());
  char buffer[10];
  EXPECT_THROW(file.read(buffer, sizeof buffer), RQ::file_not_found);
  EXPECT_EQ(files.Server().CommandsOf("RETR").size(), 1u);
}

}  // namespace
