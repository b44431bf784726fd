/*
 * Feeds fixed reply bytes to httpRequest and checks what it makes of them: status line, header
 * lookup, where the body ends and whether the connection may be used again. Most tests go through
 * CannedReply, which reads the head while it is being constructed, so a bad head throws from the
 * constructor and a bad body only from a later read. Those concerned with a bare header block
 * adopt the peer's socket and call readHeaderBlock directly. Malformed input is expected to end in
 * httpRequest::invalid_reply, except for a line over the line limit, which gives invalid_input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpRequestTestServer.h"
#include "rq/exceptions.h"
#include "rq/fileTime.h"
#include "rq/httpRequest.h"

namespace {

using namespace RQ;

// Reads a canned reply through a socket pair as the answer to a request of the method.
struct CannedReply {
  // Throws whatever readReply throws, which lets a test wrap the construction alone in
  // EXPECT_THROW. keepAlive has to be set before the head is read, and it stays off unless a test
  // asks for it.
  explicit CannedReply(const std::string& bytes, const std::string& method = "GET", bool keepAlive = false)
      : peer(bytes) {
    request.keepAlive = keepAlive;
    request.connection.adopt(peer.Client());
    request.readReply(method);
  }
  // Collects the body until read returns 0, its mark for the end. The small default piece makes
  // longer bodies take several reads, so state carried from one read to the next is exercised too.
  std::string Body(uint64_t piece = 7) {
    std::string body;
    std::vector<char> buffer(piece);
    for (;;) {
      const uint64_t got = request.read(buffer.data(), buffer.size());
      if (got == 0) break;
      body.append(buffer.data(), got);
    }
    return body;
  }
  // Declared before request, so the bytes have a peer before the constructor body adopts its
  // socket, and request is destroyed first.
  httptest::CannedPeer peer;
  httpRequest request;
};

TEST(HttpReplyTest, StatusLines) {
  struct Case {
    const char* line;
    uint32_t code;
    const char* reason;
  };
  // A missing reason gets a fixed text, with or without the space after the code. Runs of spaces
  // count as one separator, and the protocol word need not be HTTP, as the ICY line shows.
  const Case good[] = {
      {"HTTP/1.1 404 Not Found", 404, "Not Found"},
      {"HTTP/1.1 200", 200, "Unspecified HTTP Response"},
      {"HTTP/1.1 200 ", 200, "Unspecified HTTP Response"},
      {"HTTP/1.0   302   Found it", 302, "Found it"},
      {"ICY 200 OK", 200, "OK"},
  };
  for (const Case& c : good) {
    const httpStatus status = parseStatusLine(c.line);
    EXPECT_EQ(status.first, c.code) << c.line;
    EXPECT_EQ(status.second, c.reason) << c.line;
  }
  EXPECT_EQ(httpStatusText(parseStatusLine("HTTP/1.1 404 Not Found")), "Not Found (404)");
  // The code must be exactly three digits: 2000 and 20 fail on length, 2x0 on its middle
  // character, and the others have no code at all.
  for (const char* bad : {"HTTP/1.1 2000 OK", "HTTP/1.1", "", "HTTP/1.1 20 OK", "HTTP/1.1 2x0 OK", "HTTP/1.1 "}) {
    EXPECT_THROW(parseStatusLine(bad), httpRequest::invalid_reply) << bad;
  }
  try {
    parseStatusLine("garbage");
  } catch (const httpRequest::invalid_reply& e) {
    EXPECT_STREQ(e.what(), "invalid server response");
  }
}

TEST(HttpReplyTest, HeaderLookup) {
  // The reply mixes the awkward forms: no space after a colon, several spaces after it, a name
  // that begins with another header's full name, a repeated name in different case and a line
  // without a colon.
  CannedReply reply(
      "HTTP/1.1 200 OK\r\nContent-Type:text/html\r\nContent-Type-X: no\r\nSet-Cookie: a=1\r\n"
      "no colon here\r\nset-cookie:   b=2\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
  httpRequest& r = reply.request;
  EXPECT_EQ(r.statusCode, 200u);
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.getHeaderText("content-type"), "text/html");
  EXPECT_EQ(r.getHeaderText("content-type-x"), "no");
  std::string value;
  // A name has to match whole; "content" must not find Content-Type or Content-Length.
  EXPECT_FALSE(r.getHeader("content", value));
  std::vector<std::string> cookies;
  ASSERT_TRUE(r.getHeaderValues("Set-Cookie", cookies));
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
  // headerEquals ignores the case of the value while headerIs compares it exactly; both ignore the
  // case of the name.
  EXPECT_TRUE(r.headerEquals("connection", "keep-alive"));
  EXPECT_FALSE(r.headerIs("connection", "keep-alive"));
  EXPECT_TRUE(r.headerIs("connection", "Keep-Alive"));
  EXPECT_EQ(r.contentLength(), 0u);
  EXPECT_EQ(r.replyHeaders.find("HTTP/1.1"), std::string::npos) << "the status line is not a header line";
}

TEST(HttpReplyTest, CountedBodyStopsAtItsLengthAndShutsTheReceivingSide) {
  CannedReply reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA");
  char buffer[10];
  // The buffer has room for 10 bytes and 10 are waiting, yet only the 5 that Content-Length allows
  // may be handed out.
  EXPECT_EQ(reply.request.read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(reply.request.read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(reply.request.bodyRemaining, 0u);
  EXPECT_FALSE(reply.request.isReusable()) << "not kept alive";
}

TEST(HttpReplyTest, ChunkedBodyWithExtensionsAndTrailersReadsWhole) {
  // The size lines carry extensions, one with a space before the semicolon and a quoted semicolon
  // inside. Trailer lines after the last chunk must be consumed as well, or they would be taken
  // for the start of the next reply.
  CannedReply reply(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;name=value\r\nhello\r\n6 ; q=\"a;b\"\r\n world\r\n0;last\r\nX-Trailer: yes\r\nX-Sum: 1\r\n\r\nNEXT",
      "GET", true);
  EXPECT_TRUE(reply.request.chunked);
  // Pieces of 4 bytes do not fit the chunks of 5 and 6 bytes, so reads have to resume in the
  // middle of a chunk.
  EXPECT_EQ(reply.Body(4), "hello world");
  EXPECT_TRUE(reply.request.chunkedDone);
  EXPECT_TRUE(reply.request.isReusable());
  // Nothing of the reply is left on the connection: the next bytes are the next reply's.
  char next[4];
  EXPECT_EQ(reply.request.connection.read(next, 4), 4u);
  EXPECT_EQ(std::string(next, 4), "NEXT");
}

TEST(HttpReplyTest, ChunkedBodyFaults) {
  // The heads are valid, so each fault must show up while the body is read. The oversized number
  // has 17 hexadecimal digits and equals 2 to the power of 64, one more than a uint64_t can hold.
  // In the "A" case 10 bytes are promised and 5 arrive.
  const char* bad[] = {
      "5\r\nhelloX\r\n0\r\n\r\n",     // no empty line after the chunk's data
      "zz\r\nhello\r\n0\r\n\r\n",     // not hexadecimal
      ";ext\r\nhello\r\n0\r\n\r\n",   // no size at all
      "10000000000000000\r\n",        // too large
      "A\r\nhello",                   // ends inside a chunk
      "5\r\nhello\r\n",               // ends before the last chunk
  };
  for (const char* body : bad) {
    CannedReply reply(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + body);
    EXPECT_THROW(reply.Body(), httpRequest::invalid_reply) << body;
  }
}

TEST(HttpReplyTest, ChunkedBodyWithoutTrailerEndIsWhole) {
  // A server that closes right after the last chunk has still sent all of the body.
  CannedReply reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n");
  EXPECT_EQ(reply.Body(), "abc");
}

TEST(HttpReplyTest, BodyWithoutLengthEndsWithTheConnection) {
  std::string body;
  // The pattern repeats every 251 bytes, which does not divide the 65536-byte pieces, so a piece
  // lost or delivered twice would change the result.
  for (int i = 0; i < 300000; ++i) body.push_back(static_cast<char>(i * 31 % 251));
  CannedReply reply("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body);
  // UINT64_MAX stands for an unknown length: the body runs until the peer closes.
  EXPECT_EQ(reply.request.bodyRemaining, UINT64_MAX);
  EXPECT_EQ(reply.Body(65536), body);
  EXPECT_FALSE(reply.request.isReusable());
}

TEST(HttpReplyTest, RepliesThatNeverCarryABody) {
  struct Case {
    const char* head;
    const char* method;
  };
  // The request method or the status code rules out a body here, even where Content-Length says
  // 100. The bytes appended after each head must therefore stay unread, and the connection still
  // counts as reusable.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "HEAD"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "GET"},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", "GET"},
  };
  for (const Case& c : cases) {
    CannedReply reply(std::string(c.head) + "garbage", c.method, true);
    char buffer[8];
    EXPECT_EQ(reply.request.read(buffer, sizeof buffer), 0u) << c.head;
    EXPECT_TRUE(reply.request.isReusable()) << c.head;
  }
}

TEST(HttpReplyTest, InterimRepliesArePassedOver) {
  CannedReply reply(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(reply.request.statusCode, 200u);
  // The Link line of the 103 reply must not leak into the headers of the final one.
  EXPECT_EQ(reply.request.replyHeaders, "Content-Length: 2\r\n");
  EXPECT_EQ(reply.Body(), "ok");
  // Each interim head is only 25 bytes long, so no single one comes near the cap; the run of them
  // must still end in an error.
  std::string endless;
  while (endless.size() <= httpRequest::maxHeadBytes) endless += "HTTP/1.1 100 Continue\r\n\r\n";
  // Braces are needed: with parentheses this statement would declare a variable named endless.
  EXPECT_THROW(CannedReply{endless}, httpRequest::invalid_reply);
}

TEST(HttpReplyTest, UnreadableContentLengthIsAnUnknownLengthButRaisesWhenAsked) {
  CannedReply reply("HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nall of it");
  // The length "12x" is not cut down to 12; the body is read to the close as if no length had been
  // given.
  EXPECT_EQ(reply.request.bodyRemaining, UINT64_MAX);
  EXPECT_THROW(reply.request.contentLength(), httpRequest::invalid_reply);
  EXPECT_EQ(reply.Body(), "all of it");
}

TEST(HttpReplyTest, HeadOverTheCapIsRefused) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  while (head.size() <= httpRequest::maxHeadBytes) head += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  // FAIL returns from the test and throws nothing, so the handler below sees only the reader's own
  // exception.
  try {
    CannedReply reply(head + "\r\n");
    FAIL() << "a head over the cap was read";
  } catch (const httpRequest::invalid_reply& e) {
    EXPECT_STREQ(e.what(), "invalid server response");
  }
  // CR bytes count too.
  EXPECT_THROW(CannedReply("HTTP/1.1 200 OK\r\n" + std::string(httpRequest::maxHeadBytes + 10, '\r')),
               httpRequest::invalid_reply);
  // A single line over the line limit is refused by the line reader.
  EXPECT_THROW(CannedReply("HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\n"), invalid_input);
  // Just under the cap is fine.
  std::string near = "HTTP/1.1 200 OK\r\n";
  while (near.size() < httpRequest::maxHeadBytes - 2000) near += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  CannedReply fine(near + "Content-Length: 2\r\n\r\nok");
  EXPECT_EQ(fine.Body(), "ok");
}

TEST(HttpReplyTest, EmptyOrBrokenHeadIsAnInvalidReply) {
  // Nothing at all, an empty line where the status line belongs, and text that is no status line.
  EXPECT_THROW(CannedReply(""), httpRequest::invalid_reply);
  EXPECT_THROW(CannedReply("\r\n\r\n"), httpRequest::invalid_reply);
  EXPECT_THROW(CannedReply("<html>hello</html>"), httpRequest::invalid_reply);
}

TEST(HttpReplyTest, LastModified) {
  CannedReply good("HTTP/1.1 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
  EXPECT_EQ(good.request.lastModified(), unixTimeToFileTime(784111777));
  // Only the date form used above is read. Other layouts, an unknown month, a missing part or the
  // year 1500 give 0, the same result as a reply without the header.
  const char* unreadable[] = {
      "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nox 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49 GMT", "Sun, 06 Nov", "Sun, 06 Nov 1500 08:49:37 GMT",
  };
  for (const char* value : unreadable) {
    CannedReply reply(std::string("HTTP/1.1 200 OK\r\nLast-Modified: ") + value + "\r\n\r\n");
    EXPECT_EQ(reply.request.lastModified(), 0u) << value;
  }
  CannedReply none("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(none.request.lastModified(), 0u);
}

// readHeaderBlock returns true when the connection ends before the empty line that closes the
// block. Unlike readReply, it leaves that empty line in replyHeaders.
TEST(HttpReplyTest, HeaderBlockReader) {
  {
    httptest::CannedPeer peer("A: 1\r\nB: 2\r\n\r\nbody");
    httpRequest request;
    request.connection.adopt(peer.Client());
    EXPECT_FALSE(request.readHeaderBlock(false));
    EXPECT_EQ(request.replyHeaders, "A: 1\r\nB: 2\r\n\r\n");
  }
  {
    // A block may hold no lines at all; the closing empty line is then its whole content.
    httptest::CannedPeer peer("\r\nrest");
    httpRequest request;
    request.connection.adopt(peer.Client());
    EXPECT_FALSE(request.readHeaderBlock(false));
    EXPECT_EQ(request.replyHeaders, "\r\n");
  }
  // An end before the first byte counts as a premature end only if allowEmptyEnd is false.
  for (const bool allowEmptyEnd : {true, false}) {
    httptest::CannedPeer peer("");
    httpRequest request;
    request.connection.adopt(peer.Client());
    EXPECT_EQ(request.readHeaderBlock(allowEmptyEnd), !allowEmptyEnd);
  }
  {
    // Once a line has arrived, allowEmptyEnd no longer excuses the missing end of the block.
    httptest::CannedPeer peer("A: 1\r\n");
    httpRequest request;
    request.connection.adopt(peer.Client());
    EXPECT_TRUE(request.readHeaderBlock(true));
  }
  {
    // The length is passed because a string built from the pointer alone would stop at the zero
    // byte, after "A: ".
    httptest::CannedPeer peer(std::string("A: \0\r\n\r\n", 9));
    httpRequest request;
    request.connection.adopt(peer.Client());
    EXPECT_THROW(request.readHeaderBlock(true), httpRequest::invalid_reply);
  }
  {
    // There is no line end in the data, so the size cap itself has to stop the reader.
    httptest::CannedPeer peer(std::string(httpRequest::maxHeadBytes + 100, 'a'));
    httpRequest request;
    request.connection.adopt(peer.Client());
    EXPECT_THROW(request.readHeaderBlock(true), httpRequest::invalid_reply);
  }
}

}  // namespace
