#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rq/contentTypeTable.h"
#include "rq/exceptions.h"
#include "rq/httpMessages.h"
#include "rq/httpReqContext.h"
#include "rq/naturalCompare.h"
#include "rq/netStream.h"
#include "rq/netStreamDeadline.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"

namespace {

using namespace RQ;

std::string text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool readHead(httpReqContext& head, const std::string& message, uint64_t maxLine = 1024, uint64_t maxCount = 32,
              uint64_t maxBytes = defaultMaxHeaderBytes) {
  streamInMemRef in(message.data(), message.size());
  return readRequestHead(head, in, maxLine, maxCount, maxBytes);
}

TEST(HttpMessagesTest, RequestLineAndHeadersAreRead) {
  httpReqContext head;
  ASSERT_TRUE(readHead(head,
                       "GET /a?b=1 HTTP/1.1\r\nHost: x\r\nX-Twice: one\r\nx-twice:two\r\n"
                       "Content-Length:   12\r\n\r\nbody"));
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/a?b=1");
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.contentLength, 12u);
  EXPECT_EQ(head.getHeader("HOST").value_or(""), "x");
  EXPECT_EQ(head.getHeader("X-TWICE").value_or(""), "two");
  EXPECT_FALSE(head.getHeader("content-length"));
  EXPECT_EQ(head.headers.size(), 2u);
}

TEST(HttpMessagesTest, MalformedHeadsAreRefused) {
  const char* const bad[] = {
      "GET /a HTTP/1.1 extra\r\n\r\n",              // four words
      "GET  /a HTTP/1.1\r\n\r\n",                   // two blanks make an empty word
      "GET /a\r\n\r\n",                              // two words
      "GET /a HTTP/1.1\r\nNoColon\r\n\r\n",          // header without ':'
      "GET /a HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n",
      "GET /a HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
      "GET /a HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
  };
  for (const char* message : bad) {
    SCOPED_TRACE(message);
    httpReqContext head;
    EXPECT_THROW(readHead(head, message), invalid_input);
  }
  httpReqContext head;
  EXPECT_THROW(readHead(head, "GET /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"), overflow);
}

TEST(HttpMessagesTest, AStreamThatEndsBeforeTheRequestLineAnswersFalse) {
  for (const char* message : {"", "GET /a HTT"}) {
    httpReqContext head;
    EXPECT_FALSE(readHead(head, message));
  }
  httpReqContext head;  // the end of the stream ends the headers
  EXPECT_TRUE(readHead(head, "GET / HTTP/1.0\r\nA: b"));
  EXPECT_EQ(head.getHeader("a").value_or(""), "b");
}

TEST(HttpMessagesTest, HeadLimitsHoldLinesCountAndBlock) {
  const std::string longLine = "GET /a HTTP/1.1\r\nX: " + std::string(100, 'v') + "\r\n\r\n";
  httpReqContext head1;
  EXPECT_THROW(readHead(head1, longLine, 64), invalid_input);
  std::string many = "GET /a HTTP/1.1\r\n";
  for (int i = 0; i < 5; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  httpReqContext head2;
  EXPECT_THROW(readHead(head2, many, 1024, 4), invalid_input);
  httpReqContext head3;
  EXPECT_TRUE(readHead(head3, many, 1024, 5));
  // Lines that each pass the line limit but together pass the block's allowance.
  std::string block = "GET /a HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) block += "H" + std::to_string(i) + ": " + std::string(50, 'v') + "\r\n";
  block += "\r\n";
  httpReqContext head4;
  EXPECT_THROW(readHead(head4, block, 1024, 100, 512), invalid_input);
  httpReqContext head5;
  EXPECT_TRUE(readHead(head5, block, 1024, 100, 2048));
}

TEST(HttpMessagesTest, ResponseHeadGivesStatusAndReason) {
  const std::string reply = "HTTP/1.1  404 Not   Found\r\nServer: s\r\n\r\n";
  streamInMemRef in(reply.data(), reply.size());
  httpReqContext head;
  readResponseHead(head, in, 1024, 10);
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.status, 404u);
  EXPECT_EQ(head.reason, "Not Found");
  EXPECT_EQ(head.getHeader("server").value_or(""), "s");
  const std::string bad = "HTTP/1.1\r\n\r\n";
  streamInMemRef badIn(bad.data(), bad.size());
  httpReqContext badHead;
  EXPECT_THROW(readResponseHead(badHead, badIn, 1024, 10), invalid_input);
}

TEST(HttpMessagesTest, KeepAliveFollowsVersionAndConnectionHeader) {
  struct Case {
    const char* version;
    const char* connection;
    bool keep;
  } cases[] = {
      {"HTTP/1.0", nullptr, false}, {"HTTP/1.0", "Keep-Alive", true}, {"HTTP/1.1", nullptr, true},
      {"HTTP/1.1", "CLOSE", false}, {"HTTP/1.10", nullptr, true},     {"HTTP/2", nullptr, true},
      {"HTTP/0.9", "keep-alive", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + (c.connection ? c.connection : "-"));
    httpReqContext head;
    head.version = c.version;
    if (c.connection) head.setHeader("connection", c.connection);
    EXPECT_EQ(head.wantsKeepAlive(), c.keep);
  }
}

TEST(HttpMessagesTest, NaturalCompareTakesDigitRunsAsNumbers) {
  auto cmp = [](const std::string& a, const std::string& b, bool fold) {
    return naturalCompare(a.data(), a.size(), b.data(), b.size(), fold);
  };
  EXPECT_EQ(cmp("a9", "a10", false), -1);
  EXPECT_EQ(cmp("a010", "a10", false), 0);
  EXPECT_EQ(cmp("B", "a", false), -1);
  EXPECT_EQ(cmp("B", "a", true), 1);
  EXPECT_EQ(cmp("ab", "a", false), 1);
  EXPECT_EQ(cmp("x2y", "x2z", false), -1);
}

TEST(HttpMessagesTest, CountedAndChunkedBodiesAreRead) {
  const std::string rest = "Wikipedia and more";
  {
    httpReqContext head;
    head.contentLength = 9;
    streamInMemRef in(rest.data(), rest.size());
    std::vector<unsigned char> body;
    readRequestBody(head, in, body, 100);
    EXPECT_EQ(text(body), "Wikipedia");
    EXPECT_THROW(readRequestBody(head, in, body, 8), invalid_input);  // above the maximum
  }
  {
    // A client that closes before its announced length: half an upload is no upload.
    httpReqContext head;
    head.contentLength = 50;
    streamInMemRef in(rest.data(), rest.size());
    std::vector<unsigned char> body;
    EXPECT_THROW(readRequestBody(head, in, body, 100), invalid_input);
  }
  const std::string chunked = "4\r\nWiki\r\n5\r\npedia\r\n0\r\nTrailer: t\r\n\r\nNEXT";
  httpReqContext head;
  head.setHeader("Transfer-Encoding", "Chunked");
  head.contentLength = 3;  // chunked coding wins
  streamInMemRef in(chunked.data(), chunked.size());
  std::vector<unsigned char> body;
  readRequestBody(head, in, body, 100);
  EXPECT_EQ(text(body), "Wikipedia");
  char next[5] = {};
  EXPECT_EQ(in.read(next, 4), 4u);
  EXPECT_STREQ(next, "NEXT");
}

TEST(HttpMessagesTest, BrokenChunkedBodiesAreRefused) {
  const char* const bad[] = {
      "4\r\nWikiXX5\r\npedia\r\n0\r\n\r\n",  // no CR LF after the data
      "4\r\nWi",                              // cut short
      "z\r\n",                                // not hexadecimal
      "4;ext=1\r\nWiki\r\n0\r\n\r\n",         // extensions are not taken
      "10\r\n0123456789abcdef\r\n0\r\n\r\n",  // over the maximum of 15
  };
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    std::string data = body;
    streamInMemRef in(data.data(), data.size());
    std::vector<unsigned char> out;
    EXPECT_THROW(readChunkedBody(in, out, 15), invalid_input);
  }
  std::string trailers = "0\r\n";
  for (int i = 0; i < 100; ++i) trailers += "T: v\r\n";
  streamInMemRef in(trailers.data(), trailers.size());
  std::vector<unsigned char> out;
  EXPECT_THROW(readChunkedBody(in, out, 15), invalid_input);
}

TEST(HttpMessagesTest, WriteChunkedEndsWithTheZeroChunk) {
  streamInMemRef empty("", 0);
  streamOutMem out;
  writeChunked(empty, out);
  EXPECT_EQ(text(out.data()), "0\r\n\r\n");

  const std::string source(40000, 'q');
  streamInMemRef in(source.data(), source.size());
  streamOutMem chunked;
  writeChunked(in, chunked);
  const std::string wire = text(chunked.data());
  EXPECT_EQ(wire.substr(0, 6), "4000\r\n");
  streamInMemRef back(wire.data(), wire.size());
  std::vector<unsigned char> body;
  readChunkedBody(back, body, 1 << 20);
  EXPECT_EQ(text(body), source);
}

TEST(HttpMessagesTest, QueriesSplitAndDecode) {
  std::map<std::string, std::string> query;
  EXPECT_EQ(splitQuery("/p?a=1&&b=x+y&c&d=%41%3d&a=2", query), "/p");
  EXPECT_EQ(query, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x y"}, {"c", ""}, {"d", "A="}}));
  EXPECT_EQ(splitQuery("/plain%20path", query), "/plain%20path");
  EXPECT_TRUE(query.empty());
  EXPECT_THROW(splitQuery("/p?a=%4", query), invalid_input);
  httpReqContext head;
  head.target = "/q?x=1";
  EXPECT_EQ(head.pathAndQuery(query), "/q");
  EXPECT_EQ(query["x"], "1");
}

TEST(HttpMessagesTest, MultipartPartsWithoutLengthEndAtTheDelimiter) {
  const std::string body =
      "preamble\r\n--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a;b.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n--XYZ\r\n"
      "content-disposition: form-data; name=g\r\n\r\n\r\n--XYZ--\r\n";
  const std::vector<httpFormField> fields = parseMultipartForm(body.data(), body.size(), "XYZ");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "f");
  EXPECT_EQ(fields[0].fileName, "a;b.txt");
  EXPECT_EQ(fields[0].contentType, "text/plain");
  EXPECT_EQ(text(fields[0].data), "line1\r\nline2");
  EXPECT_EQ(fields[1].name, "g");
  EXPECT_TRUE(fields[1].data.empty());
}

TEST(HttpMessagesTest, MalformedMultipartBodiesAreRefused) {
  const std::string part = "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n";
  const std::string bad[] = {
      "no delimiter at all",
      "--B\r\nContent-Disposition: attachment; name=a\r\n\r\nv\r\n--B--\r\n",
      "--B\r\nNo colon here\r\n\r\nv\r\n--B--\r\n",
      "--B\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 5\r\n\r\nv\r\n--B--\r\n",
      "--B\r\nContent-Disposition: form-data; name=a\r\nContent-Length: 67108865\r\n\r\nv\r\n--B--\r\n",
      "--B\r\nContent-Disposition: form-data; name=a\r\n\r\nv",
      part,                  // no closing delimiter
      "--Bx\r\n" + part,     // a line that is not the delimiter
      part + part + part,    // over the caller's limit of two parts (below)
  };
  for (const std::string& body : bad) {
    SCOPED_TRACE(body);
    EXPECT_THROW(parseMultipartForm(body.data(), body.size(), "B", 2), invalid_input);
  }
  const std::string two = part + part + "--B--";
  EXPECT_EQ(parseMultipartForm(two.data(), two.size(), "B", 2).size(), 2u);
}

TEST(HttpMessagesTest, ContentTypesByExtension) {
  contentTypeMap table;
  contentTypeTable(table);
  EXPECT_EQ(table.size(), 13u);
  EXPECT_EQ(contentTypeFor(table, "SONG.M4A"), "audio/x-m4a");
  EXPECT_EQ(contentTypeFor(table, "a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(contentTypeFor(table, "noext"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor(table, "dir.d/file"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor(table, "x.flac"), "application/octet-stream");
}

// A connected pair of sockets: the test writes on one end, the reader reads the other.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    reader = std::make_unique<netStream>(fds[0]);
    writer = fds[1];
  }
  ~SocketPair() {
    if (writer >= 0) ::close(writer);
  }
  // The reader may shut its end once its deadline passes: a later write must fail with
  // EPIPE, not raise SIGPIPE in the test process.
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  std::unique_ptr<netStream> reader;
  int writer = -1;
};

TEST(HttpMessagesTest, ARequestThatTricklesInEndsAtItsDeadline) {
  SocketPair pair;
  pair.reader->setTimeout(5);
  std::atomic<bool> stop{false};
  // One byte every 100 ms: each wait is short, but the head never ends.
  std::thread trickle([&] {
    pair.send("GET / HTTP/1.1\r\n");
    while (!stop) {
      if (::send(pair.writer, "X", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  {
    netStreamDeadline bounded(*pair.reader, 0.8);
    httpReqContext head;
    EXPECT_THROW(readRequestHead(head, bounded, 1 << 20, 100, 1 << 20), network_error_timeout);
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  trickle.join();
  EXPECT_GE(took, 0.7);
  EXPECT_LT(took, 3.0);
}

TEST(HttpMessagesTest, ABodyThatStallsEndsAtTheDeadlineNotTheConnectionTimeOut) {
  SocketPair pair;
  pair.reader->setTimeout(20);
  pair.send("PUT /u HTTP/1.1\r\nContent-Length: 1000\r\n\r\nonly ten b");
  const auto start = std::chrono::steady_clock::now();
  {
    netStreamDeadline bounded(*pair.reader, 0.5);
    httpReqContext head;
    ASSERT_TRUE(readRequestHead(head, bounded, 1024, 10));
    std::vector<unsigned char> body;
    EXPECT_THROW(readRequestBody(head, bounded, body, 5000), network_error_timeout);
    EXPECT_TRUE(bounded.expired());
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 3.0);
}

TEST(HttpMessagesTest, ARequestWithinItsDeadlineReadsWhole) {
  SocketPair pair;
  pair.send("POST /u HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
  netStreamDeadline bounded(*pair.reader, 5);
  httpReqContext head;
  ASSERT_TRUE(readRequestHead(head, bounded, 1024, 10));
  std::vector<unsigned char> body;
  readRequestBody(head, bounded, body, 100);
  EXPECT_EQ(text(body), "hello");
}

}  // namespace
