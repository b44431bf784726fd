// The HTTP server's request loop and its per-request context, spoken to with exact
// bytes: versions and keep-alive, the order of reply headers, error replies for the
// handler's exceptions, bodies and forms, streamed replies, and the checks on what a
// handler puts into a reply.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include "HttpServerSupport.h"
#include "NetServerClient.h"
#include "fixtures/ScratchFolder.h"
#include "rq/exceptions.h"
#include "rq/httpReqContext.h"
#include "rq/streamInMemRef.h"

namespace {

using namespace servertest;
using RQ::httpReqContext;

// Shared handler for tests that only need some answer. Its body is two bytes, so a correct reply
// states Content-Length: 2, and the header name is lower case on purpose, so that sorting without
// regard to case can be told from byte order.
void replyHi(httpReqContext& context) {
  httpReqContext::headerMap headers;
  headers["content-type"] = "text/x";
  context.reply("200 OK", headers, "hi", 2);
}

TEST(HttpServerTest, RepliesCarryTheirHeadersInCaseInsensitiveOrder) {
  functionServer server(replyHi);
  const received answer = exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The whole reply is compared, so any added, missing or moved header fails here. In plain byte
  // order "Content-Length" would come before "connection", because capitals sort first; without
  // regard to case "conn" precedes "cont", and "content-l" precedes "content-t".
  EXPECT_EQ(answer.bytes,
            "HTTP/1.1 200 OK\r\nconnection: close\r\nContent-Length: 2\r\ncontent-type: text/x\r\n"
            "server: VNRv2/1.0\r\n\r\nhi");
  EXPECT_TRUE(answer.closed);
}

TEST(HttpServerTest, VersionsAndConnectionHeadersDecideKeepAlive) {
  functionServer server(replyHi);
  {  // HTTP/1.0 without a Connection header: its own version, then the end.
    const received answer = exchange(server.port(), "GET / HTTP/1.0\r\n\r\n");
    // rfind with position 0 can match only at the start, so it tests for a prefix without
    // searching the rest of the reply.
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer.bytes;
    // The first letter is left out so that both "Connection" and "connection" would be caught.
    EXPECT_FALSE(contains(answer.bytes, "onnection"));
    EXPECT_TRUE(answer.closed);
  }
  {  // HTTP/1.0 with keep-alive: announced, and the connection serves a second request.
    const int fd = connectTo(server.port());
    sendAll(fd, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    // The connection stays open after this reply, so its end cannot mark the end of the answer;
    // the expected body is passed as the text to wait for.
    const received first = receive(fd, 5, "hi");
    EXPECT_TRUE(contains(first.bytes, "\r\nconnection: keep-alive\r\n")) << first.bytes;
    EXPECT_FALSE(first.closed);
    // This request leaves out keep-alive, which shows that the choice is made anew for each
    // request: the earlier keep-alive does not carry over and HTTP/1.0 closes again.
    sendAll(fd, "GET / HTTP/1.0\r\n\r\n");
    const received second = receive(fd, 5);
    EXPECT_EQ(second.bytes.rfind("HTTP/1.0 200 OK", 0), 0u);
    EXPECT_TRUE(second.closed);
    ::close(fd);
  }
  {  // HTTP/1.1 keeps the connection: two requests sent at once are answered in order.
    const int fd = connectTo(server.port());
    // Both requests go out in one send, so the server must keep the bytes it has read past the
    // first head and take them as the second request. Only the second asks for a close, which lets
    // receive run to the end.
    sendAll(fd, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nConnection: close\r\n\r\n");
    const received both = receive(fd, 5);
    EXPECT_EQ(both.bytes.find("HTTP/1.1 200 OK"), 0u);
    // The first status line stands at 0, so a search from 10 can only find that of the second
    // reply.
    EXPECT_NE(both.bytes.find("HTTP/1.1 200 OK", 10), std::string::npos);
    EXPECT_TRUE(contains(both.bytes, "connection: close"));
    EXPECT_TRUE(both.closed);
    ::close(fd);
  }
  {  // A body the handler left unread closes the connection, a length of 0 too.
    // The request does not ask for a close and HTTP/1.1 would keep the connection, so the close
    // seen here comes from replyHi never reading the body.
    const received answer = exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(contains(answer.bytes, "connection: close\r\n"));
    EXPECT_TRUE(answer.closed);
  }
}

TEST(HttpServerTest, HandlerExceptionsBecomeErrorReplies) {
  struct row {
    std::string path;
    std::string status;
    std::string body;
  };
  // Each row gives a path, the status line it must produce and the exact body. "/other" and
  // "/silent" share a reply: the text "boom" of an unknown exception stays out of the body, and a
  // handler that returns without replying is answered as a failure too.
  const row table[] = {
      {"/denied", "403 Forbidden", "Access denied."},
      {"/bad", "400 Bad Request", "Bad request."},
      {"/missing", "404 Not Found", "No such file."},
      {"/other", "500 Internal Server Error", "Internal Server Error"},
      {"/silent", "500 Internal Server Error", "Internal Server Error"},
  };
  // "/silent" matches none of these conditions, so the handler returns with no reply made and no
  // exception thrown.
  functionServer server([](httpReqContext& context) {
    if (context.target == "/denied") throw RQ::denied();
    if (context.target == "/bad") throw RQ::netServerHTTP::bad_request("HTTP Server Error");
    if (context.target == "/missing") throw RQ::file_not_found();
    if (context.target == "/other") throw std::runtime_error("boom");
  });
  // All rows share one connection, so each later row also proves that the error reply before it
  // left the connection in step for another request.
  const int fd = connectTo(server.port());
  for (const row& r : table) {
    sendAll(fd, "GET " + r.path + " HTTP/1.1\r\n\r\n");
    const received answer = receive(fd, 5, r.body);
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 " + r.status + "\r\n", 0), 0u) << r.path << answer.bytes;
    EXPECT_TRUE(contains(answer.bytes, "\r\n\r\n" + r.body)) << r.path;
    EXPECT_TRUE(contains(answer.bytes, "Content-Length: " + std::to_string(r.body.size()) + "\r\n"));
    EXPECT_FALSE(answer.closed) << "an error reply keeps the connection";
  }
  ::close(fd);
}

TEST(HttpServerTest, ASecondReplyIsRefused) {
  // Atomic because the handler counts on a server thread while the test reads it here. It is
  // declared before the server and so outlives it, since locals are destroyed in reverse order;
  // the handlers' other captured variables rely on the same order.
  std::atomic<int> refused{0};
  functionServer server([&](httpReqContext& context) {
    replyHi(context);
    try {
      replyHi(context);
    } catch (const RQ::invalid_input&) {
      ++refused;
    }
    // By now "hi" has been sent, so the 403 that this exception normally becomes has no place left
    // on the wire.
    if (context.target == "/then-denied") throw RQ::denied();
  });
  received answer = exchange(server.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  // Checked before the next exchange, which runs the same handler and raises the count to 2.
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(contains(answer.bytes, "\r\n\r\nhi"));
  EXPECT_EQ(answer.bytes.find("HTTP/1.1", 5), std::string::npos) << "one reply only";
  // An exception after the reply tries its error reply, which fails: the connection ends.
  answer = exchange(server.port(), "GET /then-denied HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(contains(answer.bytes, "\r\n\r\nhi"));
  EXPECT_FALSE(contains(answer.bytes, "403"));
  EXPECT_TRUE(answer.closed);
}

TEST(HttpServerTest, MalformedHeadsAreNotAnswered) {
  functionServer server(replyHi);
  // In turn: two spaces before the target, no version, a header line without a colon, and
  // Content-Length given twice, which is refused even though both values agree.
  for (const std::string request : {"GET  / HTTP/1.1\r\n\r\n", "GET /\r\n\r\n", "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
                                    "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx"}) {
    const received answer = exchange(server.port(), request);
    // replyHi answers whatever reaches it, so an empty answer shows that the handler was not run
    // and that no error reply was sent in its place.
    EXPECT_EQ(answer.bytes, "") << request;
    EXPECT_TRUE(answer.closed) << request;
  }
}

TEST(HttpServerTest, ARequestWhoseVersionIsNoHttpVersionIsNotAnswered) {
  functionServer server(replyHi);
  // What fuzzing found: the version text came back as the reply's status line.
  std::ifstream in(ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/http_server_loop-version-that-is-not-http-echoed-in-status-line.bin",
                   std::ios::binary);
  // Stream buffer iterators copy the bytes unchanged, white space included. The extra parentheses
  // around the first argument keep the line from being parsed as a function declaration.
  const std::string found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A fixture that cannot be opened reads as an empty string, and the loop would then test an
  // empty request instead of the recorded one.
  ASSERT_FALSE(found.empty());
  // Beside the recorded input, each request spoils the version in one way: a wrong letter in the
  // name, a character after the last digit, and lower case.
  for (const std::string& request : {found, std::string("GET / HTTX/1.0\r\n\r\n"), std::string("GET / HTTP/1.0a\r\n\r\n"),
                                     std::string("GET / http/1.0\r\n\r\n")}) {
    const received answer = exchange(server.port(), request);
    EXPECT_EQ(answer.bytes, "") << request;
    EXPECT_TRUE(answer.closed);
  }
  // The counterpart to the refusals: a proper version still gets its answer. "HTTP/2.10" counts as
  // well formed, with two digits after the dot, and is answered as HTTP/1.1 rather than having its
  // own version echoed.
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.0\r\n\r\n").bytes.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/2.10\r\nConnection: close\r\n\r\n").bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(HttpServerTest, LineBreaksInReplyHeadersAreRefusedBeforeAnythingIsSent) {
  std::atomic<int> refused{0};
  // Each path puts one forbidden character into a header: a line break in the value, a line break
  // in the name, a colon in the name, and for "/zero" a zero byte in the value. That last string
  // needs its explicit length 3, since a plain literal would end at the zero and leave a harmless
  // "a".
  functionServer server([&](httpReqContext& context) {
    httpReqContext::headerMap headers;
    if (context.target == "/value")
      headers["X-Name"] = "a\r\nSet-Cookie: evil=1";
    else if (context.target == "/name")
      headers["X-Name\r\nSet-Cookie"] = "evil=1";
    else if (context.target == "/colon")
      headers["X:Name"] = "1";
    else
      headers["X-Name"] = std::string("a\0b", 3);
    try {
      context.reply("200 OK", headers, "ok", 2);
    } catch (const RQ::invalid_input&) {
      ++refused;
      // Thrown on so that the server turns it into the 500 reply. That reply can only go out
      // because the refused one sent nothing; after a sent reply the connection would just end, as
      // in ASecondReplyIsRefused.
      throw;
    }
  });
  for (const std::string path : {"/value", "/name", "/colon", "/zero"}) {
    const received answer = exchange(server.port(), "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << path << answer.bytes;
    EXPECT_FALSE(contains(answer.bytes, "evil")) << path;
  }
  // One count for each path shows that the 500 replies came from the header check and not from
  // some other exception.
  EXPECT_EQ(refused, 4);
}

TEST(HttpServerTest, HandlersSeeThePeersAddressAndMayRefuseIt) {
  std::mutex lock;
  std::string seen;
  // Zero matches no client, so nobody is refused until the test has learned its own port. The
  // handler runs on a server thread, hence the lock around this and the recorded address.
  uint16_t refusedPort = 0;
  functionServer server([&](httpReqContext& context) {
    std::lock_guard<std::mutex> hold(lock);
    seen = RQ::sockAddrToString(context.peerAddress);
    if (RQ::sockAddrGetPort(context.peerAddress) == refusedPort) throw RQ::denied();
    replyHi(context);
  });
  // The client's port is picked by the system on connecting, so the test connects first, reads the
  // port with getsockname, stores it, and only then sends the request that makes the handler
  // compare it.
  const int fd = connectTo(server.port());
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  {
    std::lock_guard<std::mutex> hold(lock);
    // sin_port is in network byte order; the handler compares against a port in host order.
    refusedPort = ntohs(local.sin_port);
  }
  sendAll(fd, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  const received answer = receive(fd, 5);
  ::close(fd);
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 403 Forbidden", 0), 0u);
  std::lock_guard<std::mutex> hold(lock);
  // The handler records the address before it throws, so a refused request is seen here as well.
  EXPECT_EQ(seen, "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
}

TEST(HttpServerTest, BodiesCountedAndChunkedAreRead) {
  std::mutex lock;
  std::string body;
  std::string failure;
  functionServer server([&](httpReqContext& context) {
    std::lock_guard<std::mutex> hold(lock);
    try {
      // "/small" may read 4 bytes: its first chunk of 3 fits, the second brings the total to 7 and
      // goes over. Every other path has room for 1024.
      body = context.readBodyText(context.target == "/small" ? 4 : 1024);
      context.replyText("200 OK", body.c_str());
    } catch (const RQ::invalid_input& error) {
      failure = error.what();
      throw;
    }
  });
  // The GET follows directly after the five body bytes. It is recognised only if reading the body
  // stops exactly after "hello", and the connection goes on because the handler did read the body.
  received answer = exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                                            "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(contains(answer.bytes, "\r\n\r\nhello"));
  EXPECT_EQ(answer.bytes.find("HTTP/1.1 200 OK", 10) != std::string::npos, true) << "the connection went on";
  answer = exchange(server.port(),
                    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "3\r\nabc\r\n4\r\ndefg\r\n0\r\nTrailer: x\r\n\r\n");
  // The chunks of 3 and 4 bytes are joined to 7; the size lines and the trailer after the zero
  // chunk do not show up in the body.
  EXPECT_TRUE(contains(answer.bytes, "\r\n\r\nabcdefg")) << answer.bytes;
  {
    // The lock is held only in this block. The handler takes it for its whole run, so holding it
    // during the next exchange would keep that request from being answered.
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(body, "abcdefg");
  }
  // More chunked body than the maximum: "invalid input" (too large), answered 413, and
  // the connection ends.
  answer = exchange(server.port(), "POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 413", 0), 0u) << answer.bytes;
  EXPECT_TRUE(answer.closed);
  std::lock_guard<std::mutex> hold(lock);
  // The handler caught the error as RQ::invalid_input and threw it on, so code that handles that
  // type also meets bodies that are too large, while the client sees the more exact status 413.
  EXPECT_EQ(failure, "invalid input");
}

TEST(HttpServerTest, ACountedBodyOverItsMaximumIsAnswered413AndEndsTheConnection) {
  functionServer server([](httpReqContext& context) {
    const std::string body = context.readBodyText(16);
    context.replyText("200 OK", body.c_str());
  });
  const int fd = connectTo(server.port());
  // The body of 100 is over the handler's maximum of 16, and a further request is already on its
  // way behind it. If the connection were kept, the unread x's would be parsed as the next request
  // head.
  sendAll(fd, "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x') +
                  "GET / HTTP/1.1\r\n\r\n");
  const received answer = receive(fd, 5);
  ::close(fd);
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << answer.bytes;
  EXPECT_TRUE(contains(answer.bytes, "connection: close"));
  EXPECT_EQ(answer.bytes.find("HTTP/1.1", 5), std::string::npos) << "the body is not taken for a request";
  EXPECT_TRUE(answer.closed);
}

TEST(HttpServerTest, FormsAndQueriesAreDecoded) {
  std::mutex lock;
  std::map<std::string, std::string> form;
  std::vector<RQ::httpFormField> parts;
  std::string path;
  httpReqContext::headerMap query;
  functionServer server([&](httpReqContext& context) {
    std::lock_guard<std::mutex> hold(lock);
    context.getPathAndQuery(path, query);
    // The target is still encoded here, "/form%20x?A=1...", so the test is for its beginning; the
    // decoded form without the query is what getPathAndQuery puts into path.
    if (context.target.rfind("/form", 0) == 0)
      form = context.readForm();
    else
      parts = context.readFormParts(1 << 20);
    context.replyText("200 OK", "ok");
  });
  exchange(server.port(),
           "POST /form%20x?A=1&b=two+words&flag&=skip&a=3 HTTP/1.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\nContent-Length: 27\r\n\r\n"
           "name=J%C3%B6rg&x=a+b&noeq&x");
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(path, "/form x");
    // Five pieces become three entries: "A" and "a" share one, "b" and "flag" have their own, and
    // "=skip" is dropped for its empty name. The size is checked first because looking up a
    // missing name with [] would add it.
    EXPECT_EQ(query.size(), 3u);
    EXPECT_EQ(query["a"], "3");  // names without regard to case, the later one wins
    EXPECT_EQ(query["B"], "two words");
    EXPECT_EQ(query["flag"], "");
    // Unlike in the query, a piece without "=" is skipped in a form: "noeq" makes no entry, and
    // the last "x" does not overwrite the earlier "a b".
    EXPECT_EQ(form.size(), 2u);
    EXPECT_EQ(form["name"], "J\xC3\xB6rg");
    EXPECT_EQ(form["x"], "a b");
  }
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nSong\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "line\r\n--XyZ--\r\n";
  exchange(server.port(), "POST /upload HTTP/1.1\r\nConnection: close\r\nContent-Type: multipart/form-data; "
                          "boundary=XyZ\r\nContent-Length: " +
                              std::to_string(multipart.size()) + "\r\n\r\n" + multipart);
  std::lock_guard<std::mutex> hold(lock);
  // An assertion that ends the test, since the lines below index both parts.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "title");
  EXPECT_EQ(std::string(parts[0].data.begin(), parts[0].data.end()), "Song");
  EXPECT_EQ(parts[1].fileName, "a.txt");
  EXPECT_EQ(parts[1].contentType, "text/plain");
  // The line break before a boundary belongs to the boundary, so the data is "line" without it.
  EXPECT_EQ(std::string(parts[1].data.begin(), parts[1].data.end()), "line");
}

TEST(HttpServerTest, StreamsOfOpenLengthAreChunkedWhileTheConnectionStays) {
  // Long enough for several chunks: 40000 bytes hold two of 16384, which is 4000 in the
  // hexadecimal of a chunk's size line, and a rest of 7232.
  const std::string text(40000, 'q');
  functionServer server([&](httpReqContext& context) {
    RQ::streamInMemRef source(text.data(), text.size());
    context.forceChunked = context.target == "/forced";
    // "/forced" states the true length yet asks for chunks; the other requests pass openLength, so
    // the server has no length to announce and must mark the end in another way.
    const uint64_t length = context.target == "/forced" ? text.size() : httpReqContext::openLength;
    context.replyStream("200 OK", {}, source, length);
  });
  received answer = exchange(server.port(), "GET / HTTP/1.1\r\n\r\n", 2);
  EXPECT_TRUE(contains(answer.bytes, "Transfer-Encoding: chunked\r\n"));
  EXPECT_FALSE(contains(answer.bytes, "Content-Length"));
  EXPECT_TRUE(contains(answer.bytes, "\r\n4000\r\n"));
  // A chunk of size 0 and an empty line end a chunked body, which is how the client knows it is
  // complete while the connection stays open.
  EXPECT_EQ(answer.bytes.substr(answer.bytes.size() - 5), "0\r\n\r\n");
  EXPECT_FALSE(answer.closed);
  // HTTP/1.0 knows no chunks: the body runs to the end of the connection.
  answer = exchange(server.port(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_FALSE(contains(answer.bytes, "chunked"));
  // Everything after the blank line must equal the text, so a stray size line or terminator would
  // fail here.
  EXPECT_EQ(answer.bytes.substr(answer.bytes.find("\r\n\r\n") + 4), text);
  EXPECT_TRUE(answer.closed);
  // A stated length sent chunked does not announce its length as well.
  answer = exchange(server.port(), "GET /forced HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(contains(answer.bytes, "Transfer-Encoding: chunked\r\n"));
  EXPECT_FALSE(contains(answer.bytes, "Content-Length"));
}

TEST(HttpServerTest, AStreamThatEndsEarlyClosesTheConnection) {
  functionServer server([](httpReqContext& context) {
    RQ::streamInMemRef source("short", 5);
    // The head promises 100000 bytes before the source runs dry after 5. The length cannot be
    // taken back once sent, so closing is the one way left to tell the client that no more will
    // come.
    context.replyStream("200 OK", {}, source, 100000);
  });
  const received answer = exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(contains(answer.bytes, "Content-Length: 100000"));
  EXPECT_TRUE(answer.closed) << "a short body must not leave the client waiting on a kept connection";
}

TEST(HttpServerTest, ReplyFileOpensLocalRegularFilesOnly) {
  ScratchFolder folder;
  { FILE* f = fopen(folder.File("song.txt").c_str(), "w"); fputs("local", f); fclose(f); }
  std::string target;
  // Paths that look like URLs get 403, with the scheme matched without regard to case, as "HTTPS"
  // shows. A folder gets the same 404 as a missing file.
  functionServer server([&](httpReqContext& context) {
    if (context.target == "/local") context.replyFile(folder.File("song.txt"), "text/plain");
    if (context.target == "/url") context.replyFile("http://127.0.0.1:1/secret", "text/plain");
    if (context.target == "/URL") context.replyFile("HTTPS://example.com/", "text/plain");
    if (context.target == "/folder") context.replyFile(folder.Path(), "text/plain");
    if (context.target == "/none") context.replyFile(folder.File("none"), "text/plain");
  });
  struct row {
    const char* path;
    const char* status;
  };
  for (const row& r : {row{"/local", "200 OK"}, row{"/url", "403 Forbidden"}, row{"/URL", "403 Forbidden"},
                       row{"/folder", "404 Not Found"}, row{"/none", "404 Not Found"}}) {
    const received answer = exchange(server.port(), std::string("GET ") + r.path + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.bytes.rfind(std::string("HTTP/1.1 ") + r.status + "\r\n", 0), 0u) << r.path << answer.bytes;
  }
  const std::string local = exchange(server.port(), "GET /local HTTP/1.1\r\nConnection: close\r\n\r\n").bytes;
  EXPECT_TRUE(contains(local, "\r\nContent-Type: text/plain\r\n"));
  EXPECT_TRUE(contains(local, "\r\n\r\nlocal"));
}

TEST(HttpServerTest, StopEndsIdleKeptConnectionsAtOnce) {
  // Counted before the server exists, so that the check after its destruction can tell whether its
  // threads are gone.
  const int before = threadCount();
  // The timeout of 60 is far above the 3 seconds allowed below, so waiting for the idle connection
  // to time out would fail the test. The pointer lets the test choose when the server is
  // destroyed.
  auto server = std::make_unique<functionServer>(replyHi, 4, 60);
  const int fd = connectTo(server->port());
  sendAll(fd, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(contains(receive(fd, 5, "hi").bytes, "200 OK"));
  const auto begin = std::chrono::steady_clock::now();
  // Read now because the server that knows it is gone after the reset, and the port is needed
  // again at the end.
  const uint16_t port = server->port();
  // The destructor calls stop(false), while the client still holds its kept connection open.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  EXPECT_TRUE(receive(fd, 5).closed);
  ::close(fd);
  EXPECT_TRUE(threadsSettleAt(before, 5));
  // The port is free for a new server at once.
  functionServer again(replyHi);
  // The constructor already listens on a port of its own, so the server is stopped before it is
  // told to listen on the old one. Connections that the first server closed may still linger in
  // TCP's TIME_WAIT state on that port, and listening must succeed regardless.
  EXPECT_NO_THROW({
    again.stop(false);
    const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", port);
    again.listenOn(address.data(), address.size());
  });
  EXPECT_TRUE(contains(exchange(port, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n").bytes, "hi"));
}

}  // namespace
