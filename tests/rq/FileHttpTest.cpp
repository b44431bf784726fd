#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "rq/exceptions.h"
#include "rq/fileHttp.h"
#include "rq/fileSystem.h"
#include "rq/fileTime.h"
#include "rq/sockets.h"
#include "rq/streamText.h"

extern char** environ;

namespace {

using namespace RQ;

// A program started with its standard output on a pipe; the test waits for the line
// that names its port (the first number after marker) and kills it at the end.
class LoopbackProcess {
 public:
  LoopbackProcess(std::vector<std::string> args, const std::string& marker, const std::string& folder = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (failed != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + args[0]);
    }
    std::string text;
    char c;
    while (read(out[0], &c, 1) == 1) {
      text += c;
      const size_t at = text.find(marker);
      if (at != std::string::npos && c == '\n') {
        port_ = std::stoi(text.substr(at + marker.size()));
        break;
      }
    }
    close(out[0]);
    if (port_ == 0) throw std::runtime_error("no port from " + args[0]);
  }
  ~LoopbackProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

LoopbackProcess& testServer() {
  static LoopbackProcess server({"python3", ORBISYNC_SOURCE_DIR "/tests/rq/FileHttpTestServer.py"}, "PORT ");
  return server;
}

std::vector<unsigned char> expectedBytes(uint64_t start, uint64_t end) {
  std::vector<unsigned char> bytes;
  for (uint64_t i = start; i < end; ++i) bytes.push_back(static_cast<unsigned char>((i * 131 + (i >> 9)) & 255));
  return bytes;
}

// The server's request log since the last call: one "path<TAB>range" line per request.
std::vector<std::string> requestsSince(size_t& seen) {
  fileHttp log;
  log.open(testServer().url("/log"));
  const std::string text = readAllText(log, 1 << 20, false);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(seen, lines.size())), lines.end());
  seen = lines.size();
  return fresh;
}

std::vector<unsigned char> readRest(fileHttp& file, uint64_t count) {
  std::vector<unsigned char> bytes(count);
  bytes.resize(file.read(bytes.data(), count));
  return bytes;
}

TEST(FileHttpTest, AServerWithRangesIsSeekableAndReportsSizeAndDate) {
  auto file = std::make_shared<fileHttp>();
  file->open(testServer().url("/data/5000"));
  EXPECT_TRUE(file->canSeek());
  EXPECT_EQ(file->getSize(), 5000u);
  EXPECT_EQ(file->getPosition(), 0u);
  EXPECT_EQ(readRest(*file, 6000), expectedBytes(0, 5000));
  EXPECT_EQ(readRest(*file, 10).size(), 0u);
  const dirEntryInfo info = file->fileInfo();
  EXPECT_EQ(info.size, 5000u);
  EXPECT_EQ(info.modifyTime, unixTimeToFileTime(784111777));  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_FALSE(info.isDirectory);
  std::string value;
  EXPECT_TRUE(file->getAttribute(value, "ACCEPT-RANGES"));
  EXPECT_EQ(value, "bytes");
  EXPECT_FALSE(file->getAttribute(value, "x-none"));
}

TEST(FileHttpTest, SeeksAskWithARangeOrReadOnWithinTheWindow) {
  size_t seen = 0;
  requestsSince(seen);
  fileHttp file;
  file.open(testServer().url("/data/100000"));
  file.seek(20000);
  EXPECT_EQ(readRest(file, 1000), expectedBytes(20000, 21000));
  file.seek(21000 + 16384);  // within the window: read on, no request
  EXPECT_EQ(readRest(file, 10), expectedBytes(37384, 37394));
  file.seek(5);  // backwards: a new request
  EXPECT_EQ(readRest(file, 5), expectedBytes(5, 10));
  const std::vector<std::string> requests = requestsSince(seen);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "/data/100000\t-");
  EXPECT_EQ(requests[1], "/data/100000\tbytes=20000-");
  EXPECT_EQ(requests[2], "/data/100000\tbytes=5-");
}

TEST(FileHttpTest, SeekingToTheEndSendsNothingAndReadsNothing) {
  size_t seen = 0;
  requestsSince(seen);
  fileHttp file;
  file.open(testServer().url("/data/3000"));
  file.seek(3000);
  EXPECT_FALSE(file.request.connection.isOpen());
  EXPECT_EQ(readRest(file, 10).size(), 0u);
  EXPECT_THROW(file.seek(3001), invalid_input);
  EXPECT_EQ(requestsSince(seen).size(), 1u);
}

TEST(FileHttpTest, WithoutRangesSeeksAreRefused) {
  fileHttp file;
  file.open(testServer().url("/data/3000?noranges"));
  EXPECT_FALSE(file.canSeek());
  EXPECT_THROW(file.seek(100), invalid_input);
  EXPECT_EQ(readRest(file, 3000), expectedBytes(0, 3000));
  fileHttp unopened;
  EXPECT_THROW(unopened.getSize(), invalid_input);
  EXPECT_THROW(unopened.seek(1), invalid_input);
}

TEST(FileHttpTest, ADroppedConnectionIsResumedWithARange) {
  size_t seen = 0;
  requestsSince(seen);
  fileHttp file;
  file.open(testServer().url("/data/3000000?drop=1048576"));
  EXPECT_EQ(readRest(file, 3000000), expectedBytes(0, 3000000));
  const std::vector<std::string> requests = requestsSince(seen);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "/data/3000000?drop=1048576\tbytes=1048576-");
}

TEST(FileHttpTest, ADroppedConnectionWithoutRangesEndsTheRead) {
  fileHttp file;
  file.open(testServer().url("/data/5000?noranges&drop=1000"));
  EXPECT_EQ(readRest(file, 5000), expectedBytes(0, 1000));
}

// A server that answers a ranged request with the whole document: the bytes before the
// asked position must not be taken for the range.
TEST(FileHttpTest, AWholeAnswerToARangedRequestIsSkippedToThePosition) {
  fileHttp file;
  file.open(testServer().url("/data/50000?ignorerange"));
  ASSERT_TRUE(file.canSeek());
  file.seek(30000);
  EXPECT_EQ(file.getPosition(), 30000u);
  EXPECT_EQ(readRest(file, 100), expectedBytes(30000, 30100));
  fileHttp wrongStart;
  wrongStart.open(testServer().url("/data/50000?badstart"));
  EXPECT_THROW(wrongStart.seek(30000), httpRequest::invalid_reply);
}

TEST(FileHttpTest, TheFileLayerOpensURLsInAnyCaseOverHttp) {
  std::string url = testServer().url("/data/700");
  url.replace(0, 4, "HTTP");
  for (auto open : {&openFileOrURL, &openFileOrURLLongTimeout}) {
    const std::shared_ptr<fileIn> file = open(url.c_str());
    ASSERT_NE(dynamic_cast<fileHttp*>(file.get()), nullptr);
    EXPECT_EQ(file->getSize(), 700u);
    EXPECT_EQ(readRest(static_cast<fileHttp&>(*file), 800), expectedBytes(0, 700));
  }
}

TEST(FileHttpTest, AnUnreachableServerIsRetriedForTheTimeBudget) {
  socketHandle closed;  // bound, never listening: connections are refused
  socketCreateTCP(closed);
  socketBindAddress(closed, sockAddrParse("127.0.0.1", 0));
  fileHttp file;
  file.retrySeconds = 1.0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(file.open("http://127.0.0.1:" + std::to_string(socketGetLocalPort(closed)) + "/x"), network_error);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  socketClose(closed);
  // Attempts after 0, 0.5 and 1.25 s: the third one comes after the budget and is the last.
  EXPECT_GE(took, 1.2);
  EXPECT_LT(took, 3.0);
}

TEST(FileHttpTest, AMissingDocumentFailsAtOnce) {
  fileHttp file;
  const std::string url = testServer().url("/none");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(file.open(url), file_not_found);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

TEST(FileHttpTest, RadioMetadataAtAnIntervalOf16000GivesTheTitlesInOrder) {
  fileHttp radio;
  radio.enableIcyMetadata(0);
  radio.open(testServer().url("/icy?metaint=16000&titles=Ann - One|Bo - Two|Three"));
  std::map<std::string, std::string> station;
  ASSERT_TRUE(radio.getStationInfo(station));
  EXPECT_EQ(station["title"], "Loopback Radio");
  EXPECT_EQ(station["bitrate"], "128");
  std::vector<unsigned char> audio;
  std::vector<std::string> titles;
  std::vector<uint64_t> positions;
  std::vector<unsigned char> piece(5000);
  for (;;) {
    const uint64_t got = radio.read(piece.data(), piece.size());
    audio.insert(audio.end(), piece.begin(), piece.begin() + static_cast<long>(got));
    std::map<std::string, std::string> info;
    uint64_t position = 0;
    if (radio.getStreamMetadata(info, position)) {
      titles.push_back(info["ARTIST"] + "/" + info["TITLE"]);
      positions.push_back(position);
    }
    if (got == 0) break;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Ann/One", "Bo/Two", "/Three"}));
  EXPECT_EQ(positions, (std::vector<uint64_t>{16000, 32000, 48000}));
  EXPECT_TRUE(audio == expectedBytes(0, 48100));
}

TEST(FileHttpTest, PythonHttpServerGivesAByteIdenticalCopy) {
  ScratchFolder folder;
  const std::vector<unsigned char> original = expectedBytes(0, 5 * 1024 * 1024);
  {
    FILE* out = fopen((folder.File("five.bin")).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(original.data(), 1, original.size(), out);
    fclose(out);
  }
  LoopbackProcess server({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"}, " port ",
                         folder.Path());
  fileHttp file;
  file.open(server.url("/five.bin"));
  EXPECT_EQ(file.getSize(), original.size());
  std::vector<unsigned char> copy;
  std::vector<unsigned char> piece(65536);
  for (;;) {
    const uint64_t got = file.read(piece.data(), piece.size());
    copy.insert(copy.end(), piece.begin(), piece.begin() + static_cast<long>(got));
    if (got == 0) break;
  }
  EXPECT_TRUE(copy == original);
}

}  // namespace
