// Where a request's body ends must be beyond doubt before a handler sees it: heads that a
// proxy in front could frame differently are refused and the connection closed, chunked
// bodies are read to their end or refused whole, and clients that keep connections open
// without asking anything cannot keep others out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "HttpServerSupport.h"
#include "NetServerClient.h"
#include "fixtures/ScratchFolder.h"
#include "rq/httpReqContext.h"

namespace {

using namespace servertest;

// Counts the requests that reached it; echoes the size of a POST body (at most 1024
// bytes) and the path of everything else.
struct countingHandler {
  std::atomic<int>* calls;
  void operator()(RQ::httpReqContext& context) const {
    ++*calls;
    if (context.method == "POST") {
      const std::string body = context.readBodyText(1024);
      context.replyText("200 OK", ("got " + body).c_str());
      return;
    }
    context.replyText("200 OK", ("path " + context.target).c_str());
  }
};

std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

struct framingCase {
  const char* what;
  std::string request;
  const char* status;
};

TEST(HttpServerFramingTest, HeadsThatFrameTheirBodyInTwoWaysAreRefusedAndClosed) {
  std::atomic<int> calls{0};
  functionServer server(countingHandler{&calls});
  const std::vector<framingCase> cases = {
      // The classic smuggling pair: a proxy that reads Content-Length forwards the
      // second request inside the first one's body.
      {"length and chunked", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked and length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request"},
      {"blank before the colon", "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request"},
      {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.0 400 Bad Request"},
      {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"chunked twice in two lines", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     "0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"identity", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\nHost: h\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
  };
  for (const framingCase& c : cases) {
    const received answer = exchange(server.port(), c.request);
    EXPECT_EQ(statusLine(answer.bytes), c.status) << c.what;
    // An HTTP/1.0 reply closes without saying so.
    const bool http10 = contains(c.request, "HTTP/1.0");
    EXPECT_TRUE(http10 || contains(answer.bytes, "connection: close")) << c.what << "\n" << answer.bytes;
    EXPECT_TRUE(answer.closed) << c.what;
    EXPECT_FALSE(contains(answer.bytes, "smuggled")) << c.what;
  }
  EXPECT_EQ(calls.load(), 0);

  // The one coding there is, in any letter case and with blanks around it, is read.
  const received chunked = exchange(server.port(), "POST / HTTP/1.1\r\nTransfer-Encoding:  Chunked \r\n"
                                                   "Connection: close\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n");
  EXPECT_EQ(statusLine(chunked.bytes), "HTTP/1.1 200 OK");
  EXPECT_TRUE(contains(chunked.bytes, "got abcdef")) << chunked.bytes;
  EXPECT_EQ(calls.load(), 1);

  // curl agrees on both forms.
  const curlResult counted = runCurl("--data-binary 'twelve bytes' '" + server.url("/") + "'");
  EXPECT_EQ(counted.output, "got twelve bytes");
  const curlResult sent = runCurl("-H 'Transfer-Encoding: chunked' --data-binary 'in chunks' '" + server.url("/") + "'");
  EXPECT_EQ(sent.output, "got in chunks");
  const curlResult both = runCurl("-w '\n%{http_code}' -H 'Transfer-Encoding: chunked' -H 'Content-Length: 5' "
                                  "--data-binary 'hello' '" + server.url("/") + "'");
  EXPECT_EQ(both.output.substr(both.output.rfind('\n') + 1), "400") << both.output;
}

TEST(HttpServerFramingTest, AChunkedBodyOverItsCapGets413) {
  std::atomic<int> calls{0};
  functionServer server(countingHandler{&calls});
  ScratchFolder folder;
  const std::string big = folder.File("big");
  {
    FILE* file = std::fopen(big.c_str(), "wb");
    const std::string block(4096, 'z');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
  }
  const curlResult result = runCurl("-w '\n%{http_code}' -H 'Transfer-Encoding: chunked' --data-binary @'" + big +
                                    "' '" + server.url("/") + "'");
  EXPECT_EQ(result.output.substr(result.output.rfind('\n') + 1), "413") << result.output;

  // A size no memory could hold is refused the same way, not taken for a failure of the
  // server.
  for (const char* size : {"401", "fffffffffffffffffffff"}) {
    const received answer =
        exchange(server.port(), "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n");
    EXPECT_EQ(statusLine(answer.bytes), "HTTP/1.1 413 Payload Too Large") << size;
    EXPECT_TRUE(answer.closed) << size;
  }
}

TEST(HttpServerFramingTest, IdleConnectionsDoNotLockOthersOut) {
  std::atomic<int> calls{0};
  // Four workers and a connection time-out long enough to outlast the test.
  functionServer server(countingHandler{&calls}, 4, 30, 60);
  std::vector<int> idle;
  // Two that asked once and keep their connection, four that never say anything.
  for (int i = 0; i < 2; ++i) {
    const int fd = connectTo(server.port());
    sendAll(fd, "GET /first HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(contains(receive(fd, 5, "path /first").bytes, "200 OK"));
    idle.push_back(fd);
  }
  for (int i = 0; i < 4; ++i) idle.push_back(connectTo(server.port()));
  ::usleep(200000);

  for (int round = 0; round < 3; ++round) {
    const curlResult result = runCurl("'" + server.url("/other") + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "path /other");
  }
  // The connections that waited longest made room; whatever is still open answers.
  int closed = 0;
  for (int fd : idle) {
    if (receive(fd, 0.5).closed) {
      ++closed;
    } else {
      sendAll(fd, "GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(contains(receive(fd, 10).bytes, "path /late"));
    }
    ::close(fd);
  }
  EXPECT_GE(closed, 2);
}

}  // namespace
