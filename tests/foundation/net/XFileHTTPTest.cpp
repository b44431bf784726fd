// The decoders' source object over URLs served by the test's own server: ranged opens
// through redirects, the user-agent and range lines, answers that ignore the range,
// chunked and cut-off bodies, cancellation, and local files behind the same calls.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "foundation/os/XEvent.h"
#include "foundation/net/LoopbackHttpServer.h"
#include "foundation/net/XFileHTTP.h"

namespace {

// The tests also write this size and positions derived from it as literals, such as 2000, 1999 and
// 1000, so a change here must be carried through to them.
constexpr size_t kFileSize = 2000;

// A file whose every byte depends on its position, so misplaced data shows.
std::string FileContent() {
  // Since 7 * 256 is a multiple of 256, i * 7 alone would repeat every 256 bytes. The i / 251 term
  // breaks that: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
  std::string data(kFileSize, '\0');
  for (size_t i = 0; i < kFileSize; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

// The offset of "range: bytes=<n>-", or 0 without one.
size_t RangeOffset(const std::string& head) {
  const std::string range = LoopbackHttpServer::Header(head, "range");
  // Skips the six characters of "bytes="; stoul then stops at the dash, so "bytes=1000-" gives
  // 1000.
  return range.empty() ? 0 : std::stoul(range.substr(6));
}

// Builds a consistent answer for the tail of the file: from 1000 it announces bytes 1000-1999/2000
// and a Content-Length of 1000, followed by those 1000 bytes.
std::string Partial(size_t from) {
  const std::string data = FileContent();
  return "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/flac\r\nContent-Range: bytes " + std::to_string(from) +
         "-" + std::to_string(kFileSize - 1) + "/" + std::to_string(kFileSize) +
         "\r\nContent-Length: " + std::to_string(kFileSize - from) + "\r\n\r\n" + data.substr(from);
}

// /r<N> answers a redirect to /r<N-1> (a relative one for odd N), /r0 the file.
void RedirectChain(LoopbackConnection& c, LoopbackHttpServer& server) {
  const std::string head = c.ReadHead();
  server.RecordHead(head);
  const std::string target = LoopbackHttpServer::Target(head);
  // Drops the "/r", so "/r3" gives 3. That answer points to the relative "/r2", the next to an
  // absolute URL for "/r1", then a relative "/r0", so one chain covers both forms of Location.
  const int hops = std::stoi(target.substr(2));
  if (hops > 0) {
    const std::string next = "/r" + std::to_string(hops - 1);
    const std::string location =
        hops % 2 ? next : "http://127.0.0.1:" + std::to_string(server.Port()) + next;
    c.Send("HTTP/1.1 301 Moved Permanently\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
  } else {
    c.Send(Partial(RangeOffset(head)));
  }
}

// Reads on from the current position until a read returns nothing, and keeps an error from any
// read in failed. The 300-byte buffer is smaller than most bodies here, so they take several
// reads: 1000 bytes need at least four.
std::string ReadAll(XFileHTTP& file, bool& failed) {
  std::string data;
  char buffer[300];
  failed = false;
  for (;;) {
    bool error = false;
    const int32_t got = file.Read(buffer, sizeof buffer, XFile::kFromCurrent, &error);
    if (error) failed = true;
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

TEST(XFileHTTP, RangedOpenFollowsThreeRedirectsToThePart) {
  LoopbackHttpServer server(RedirectChain);
  XFileHTTP file;
  ASSERT_TRUE(file.Open((server.BaseURL() + L"/r3").c_str(), 1000));
  EXPECT_TRUE(file.IsURLSource);
  EXPECT_FALSE(file.Seekable);
  // The position counts from the start of the whole file, not of the part, and the size is the
  // full 2000, not the 1000 of the part's Content-Length.
  EXPECT_EQ(file.Tell(), 1000);
  EXPECT_EQ(file.GetSize(), static_cast<int64_t>(kFileSize));
  EXPECT_STREQ(file.ContentType.p, L"audio/flac");
  // After redirects the name is the URL that finally answered, not the one passed to Open.
  EXPECT_STREQ(file.Name.p, (server.BaseURL() + L"/r0").c_str());

  const auto heads = server.Heads();
  // Three redirects and the final answer make four requests, and the user-agent and range lines
  // must be on all of them, not just the first.
  ASSERT_EQ(heads.size(), 4u);
  for (const std::string& head : heads) {
    EXPECT_EQ(LoopbackHttpServer::Header(head, "user-agent"), "Kavora");
    EXPECT_EQ(LoopbackHttpServer::Header(head, "range"), "bytes=1000-");
    // Header compares names without case, so these searches of the raw head are what pin the
    // lower-case spelling and the single space after the colon.
    EXPECT_NE(head.find("\r\nuser-agent: "), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nrange: "), std::string::npos) << head;
  }

  bool failed = false;
  EXPECT_EQ(ReadAll(file, failed), FileContent().substr(1000));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(file.IsEOF());
  EXPECT_EQ(file.Tell(), static_cast<int64_t>(kFileSize));
}

TEST(XFileHTTP, AFourthRedirectFailsTheOpen) {
  LoopbackHttpServer server(RedirectChain);
  XFileHTTP file;
  EXPECT_FALSE(file.Open((server.BaseURL() + L"/r4").c_str(), 0));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.IsURLSource);
  // The requests are /r4, /r3, /r2 and /r1. The answer to /r1 is the fourth redirect, so /r0 is
  // never asked for.
  EXPECT_EQ(server.Heads().size(), 4u);
}

TEST(XFileHTTP, AWholeFileAnswerToARangeSkipsToTheOffset) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer& s) {
    s.RecordHead(c.ReadHead());
    // The script ignores the range and sends all 2000 bytes with status 200. The source must throw
    // away the first 1500 itself, so that reading begins at byte 1500.
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + FileContent());
  });
  XFileHTTP file;
  ASSERT_TRUE(file.Open((server.BaseURL() + L"/f").c_str(), 1500));
  EXPECT_EQ(file.Tell(), 1500);
  EXPECT_EQ(file.GetSize(), static_cast<int64_t>(kFileSize));
  bool failed = false;
  EXPECT_EQ(ReadAll(file, failed), FileContent().substr(1500));
  EXPECT_FALSE(failed);
}

TEST(XFileHTTP, APartThatStartsElsewhereIsRefused) {
  // With an offset of 1000, the cases are a part from the start, one that begins a single byte
  // early, no Content-Range at all, and the right numbers under a unit other than bytes.
  for (const char* range : {"bytes 0-1999/2000", "bytes 999-1999/2000", "", "items 1000-1999/2000"}) {
    const std::string header = *range ? std::string("Content-Range: ") + range + "\r\n" : std::string();
    LoopbackHttpServer server([header](LoopbackConnection& c, LoopbackHttpServer&) {
      c.ReadHead();
      // The body is the correct 1000 bytes in every case, so a refusal can only come from the
      // header.
      c.Send("HTTP/1.1 206 Partial Content\r\n" + header + "Content-Length: 1000\r\n\r\n" +
             FileContent().substr(1000));
    });
    XFileHTTP file;
    EXPECT_FALSE(file.Open((server.BaseURL() + L"/f").c_str(), 1000)) << range;
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(XFileHTTP, AWholeFileShorterThanTheOffsetFailsTheOpen) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + FileContent());
  });
  XFileHTTP file;
  // All 2000 bytes arrive intact, but offset 5000 lies beyond them, so skipping ahead cannot
  // succeed and Open has to report it.
  EXPECT_FALSE(file.Open((server.BaseURL() + L"/f").c_str(), 5000));
}

TEST(XFileHTTP, ChunkedAnswersHaveNoSizeAndEndAfterTheLastChunk) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    // Two chunks of 4 and 3 bytes, then the zero-length chunk that ends the body. The chunk sizes
    // and line breaks must not show up in the data, hence "abcdefg" and a final position of 7.
    c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: audio/mpeg\r\n\r\n"
           "4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n");
  });
  XFileHTTP file;
  ASSERT_TRUE(file.Open((server.BaseURL() + L"/stream").c_str()));
  bool noSize = false;
  // A size of 0 could also mean an empty file, so the flag is what tells the caller that the
  // length is unknown.
  EXPECT_EQ(file.GetSize(&noSize), 0);
  EXPECT_TRUE(noSize);
  bool failed = false;
  EXPECT_EQ(ReadAll(file, failed), "abcdefg");
  EXPECT_FALSE(failed);
  EXPECT_TRUE(file.IsEOF());
  EXPECT_EQ(file.Tell(), 7);
}

TEST(XFileHTTP, AServerThatClosesMidBodyMakesReadFail) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    // Promises 2000 bytes but sends 700, and the connection closes when the script returns. The
    // 700 bytes must still be delivered; the failure is reported after them, which sets this apart
    // from a normal end of file.
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + FileContent().substr(0, 700));
  });
  XFileHTTP file;
  ASSERT_TRUE(file.Open((server.BaseURL() + L"/f").c_str()));
  bool failed = false;
  EXPECT_EQ(ReadAll(file, failed), FileContent().substr(0, 700));
  EXPECT_TRUE(failed);
  EXPECT_TRUE(file.IsEOF());
}

TEST(XFileHTTP, AStatusOutsideSuccessFailsTheOpen) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  XFileHTTP file;
  EXPECT_FALSE(file.Open((server.BaseURL() + L"/missing").c_str()));
  EXPECT_FALSE(file.IsURLSource);
}

TEST(XFileHTTP, ARedirectToAnotherSchemeFailsInsteadOfRereadingTheOldURL) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer& s) {
    s.RecordHead(c.ReadHead());
    c.Send("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/file\r\nContent-Length: 0\r\n\r\n");
  });
  XFileHTTP file;
  EXPECT_FALSE(file.Open((server.BaseURL() + L"/f").c_str()));
  // A single recorded head shows that the refused ftp target did not lead to a second request to
  // this server.
  EXPECT_EQ(server.Heads().size(), 1u);
}

TEST(XFileHTTP, URLSourcesReadOnlyForward) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + FileContent());
  });
  XFileHTTP file;
  ASSERT_TRUE(file.Open((server.BaseURL() + L"/f").c_str()));
  char buffer[10];
  bool failed = false;
  // Reading from the start is refused even though the position is still 0: on a URL source the
  // mode itself is an error, and so is any Seek back to 0.
  EXPECT_EQ(file.Read(buffer, sizeof buffer, XFile::kFromStart, &failed), 0);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(file.Seek(0, 0));
  // Getting bytes 0 to 9 here shows that the refused read and seek consumed nothing, and the
  // cleared flag shows that the earlier error does not stick.
  EXPECT_EQ(file.Read(buffer, sizeof buffer, XFile::kFromCurrent, &failed), 10);
  EXPECT_FALSE(failed);
  EXPECT_EQ(std::string(buffer, 10), FileContent().substr(0, 10));
  EXPECT_EQ(file.Read(buffer, sizeof buffer, XFile::kFromCurrent, &failed), 10);
  EXPECT_EQ(std::string(buffer, 10), FileContent().substr(10, 10));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.IsEOF());
}

TEST(XFileHTTP, ASlowServerIsLeftWhenTheStopEventIsSet) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + FileContent().substr(0, 100));
    // Keeps the connection open with 1900 bytes still owed. If the script returned, the close
    // would end the client's read and the test would no longer depend on the stop event.
    c.WaitForStop();
  });
  // Declared before the file, so it is destroyed after it and the pointer given to SetAbortEvent
  // stays valid for the file's whole life.
  XEvent stop;
  XFileHTTP file;
  file.SetAbortEvent(&stop);
  ASSERT_TRUE(file.Open((server.BaseURL() + L"/f").c_str()));
  // Started after the ASSERT on Open, because leaving the test with an unjoined std::thread would
  // terminate the program.
  std::thread setter([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Set();
  });
  bool failed = false;
  const std::string data = ReadAll(file, failed);
  setter.join();
  EXPECT_EQ(data, FileContent().substr(0, 100));
  EXPECT_TRUE(failed);
}

TEST(XFileHTTP, AServerThatNeverAnswersIsLeftWhenTheStopEventIsSet) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    // The request is read but never answered, so the client waits inside Open itself, not in a
    // later Read.
    c.ReadHead();
    c.WaitForStop();
  });
  XEvent stop;
  XFileHTTP file;
  file.SetAbortEvent(&stop);
  std::thread setter([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.Set();
  });
  const bool opened = file.Open((server.BaseURL() + L"/f").c_str());
  // Saved at once, since the join and the checks that follow may change errno.
  const int error = errno;
  setter.join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, ECONNABORTED);
}

TEST(XFileHTTP, SchemesAreRecognisedInAnyCase) {
  EXPECT_TRUE(XFileHTTP::IsURL(L"HTTP://host/a.flac"));
  EXPECT_TRUE(XFileHTTP::IsURL(L"hTtPs://host/a.flac"));
  EXPECT_FALSE(XFileHTTP::IsURL(L"/music/http://a.flac"));
  EXPECT_FALSE(XFileHTTP::IsURL(L"ftp://host/a.flac"));
  EXPECT_FALSE(XFileHTTP::IsURL(nullptr));
}

TEST(XFileHTTP, LocalFilesAreSeekable) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/orbisync-xfilehttp-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string data = FileContent();
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  const XStr name = XStr::FromUTF8(path);
  {
    XFileHTTP file;
    ASSERT_TRUE(file.Open(name.p, 1990));
    EXPECT_FALSE(file.IsURLSource);
    EXPECT_TRUE(file.Seekable);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Tell(), 1990);
    EXPECT_EQ(file.GetSize(), static_cast<int64_t>(kFileSize));
    EXPECT_FALSE(file.IsEOF());
    char buffer[16];
    // From 1990 there are 10 bytes left of 2000, so a 16-byte request comes back short and leaves
    // the file at its end. Seeking back to 0 must clear that state again.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 10);
    EXPECT_TRUE(file.IsEOF());
    EXPECT_TRUE(file.Seek(0, 0));
    EXPECT_FALSE(file.IsEOF());
    EXPECT_TRUE(XFileHTTP::ReadContentType(name.p, nullptr).IsEmpty());
  }
  unlink(path);
}

TEST(XFileHTTP, OnlyRegularFilesAreOpenedAsLocalSources) {
  char folder[] = "/tmp/orbisync-xfilehttp-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    // With no writer, a plain open of the FIFO would never return.
    XFileHTTP file;
    // The temporary string lives until the end of the full expression, so its pointer is valid
    // throughout the call to Open.
    EXPECT_FALSE(file.Open(XStr::FromUTF8(fifo.c_str()).p));
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_FALSE(file.IsOpen());
  }
  {
    XFileHTTP file;
    EXPECT_FALSE(file.Open(XStr::FromUTF8(folder).p));
    EXPECT_EQ(errno, EISDIR);
  }
  // The pipe has to go first, as rmdir removes only an empty folder.
  unlink(fifo.c_str());
  rmdir(folder);
}

// Whatever lies under an audio name that is no regular file, reached directly or through a
// symbolic link, is refused with the error of a FIFO (ESPIPE) or a folder (EISDIR); a file
// that is one opens.
TEST(XFileHTTP, WhatIsNoRegularFileGivesTheErrorOfItsKind) {
  char folder[] = "/tmp/orbisync-xfilehttp-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = std::string(folder) + "/";
  ASSERT_EQ(mkfifo((base + "pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((base + "sub").c_str(), 0700), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = base + "socket.mp3";
  // sun_path is a short fixed array. This check makes sure that snprintf below cannot cut the path
  // and bind the socket under another name.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  // Binding is enough to create the socket's entry in the folder; nothing needs to listen on it,
  // as the test only tries to open it as a file.
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  FILE* song = std::fopen((base + "song").c_str(), "wb");
  ASSERT_NE(song, nullptr);
  // These three bytes are what OpenedSize is compared with in the case that opens.
  std::fputs("ID3", song);
  std::fclose(song);
  // Relative targets are resolved from the link's own folder, so "pipe", "sub" and "song" name the
  // entries made above. The first row has no link and opens the socket's entry directly; /dev/null
  // brings in a character device, which shares the error of a FIFO.
  const struct {
    const char* name;
    const char* target;  // a symbolic link to it, or null for the thing itself
    int error;           // 0: opens
  } cases[] = {
      {"socket.mp3", nullptr, ESPIPE},
      {"to-socket.mp3", "socket.mp3", ESPIPE},
      {"to-pipe.mp3", "pipe", ESPIPE},
      {"to-null.mp3", "/dev/null", ESPIPE},
      {"to-folder.mp3", "sub", EISDIR},
      {"to-song.mp3", "song", 0},
  };
  for (const auto& c : cases) {
    const std::string path = base + c.name;
    if (c.target) {
      ASSERT_EQ(symlink(c.target, path.c_str()), 0) << c.name;
    }
    XFileHTTP file;
    // Cleared for each case, so that a code left by the one before cannot pass for this one's
    // result. It is copied right after Open, before the checks can change it.
    errno = 0;
    const bool opened = file.Open(XStr::FromUTF8(path.c_str()).p);
    const int error = errno;
    EXPECT_EQ(opened, c.error == 0) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(error, c.error) << c.name;
      EXPECT_FALSE(file.IsOpen()) << c.name;
    } else {
      EXPECT_EQ(file.OpenedSize, 3) << c.name;
    }
    if (c.target) unlink(path.c_str());
  }
  close(listener);
  // Closing a bound socket does not remove its entry, so it is unlinked like the pipe and the
  // song. The links are already gone, which leaves the folder empty for rmdir once "sub" is
  // removed.
  for (const char* name : {"socket.mp3", "pipe", "song"}) unlink((base + name).c_str());
  rmdir((base + "sub").c_str());
  rmdir(folder);
}

}  // namespace
