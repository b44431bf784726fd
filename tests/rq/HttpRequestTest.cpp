/*
 * Sends whole requests with httpRequest and checks both sides: the bytes the server received and
 * the status, body or exception the caller gets. Tests of the exact request use a RecordingServer
 * of their own with a canned reply, while those needing redirects, authentication or kept
 * connections share one TestServer through the HttpRequestTest fixture. That server's request log
 * runs through the whole suite, so the fixture notes its length before each test and looks only at
 * what was added. One httpRequest is often used for several requests in a row, which also checks
 * what carries over between them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "HttpRequestTestServer.h"
#include "rq/aborter.h"
#include "rq/cookieJar.h"
#include "rq/exceptions.h"
#include "rq/httpRequest.h"

namespace {

using namespace RQ;

// The length must match the body: tests read to the end and expect exactly "ok".
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Reads up to the 0 that marks the end. Tests of kept connections depend on this, since a
// connection is reused only after its body was read whole.
std::string readBody(httpRequest& request) {
  std::string body;
  char buffer[1000];
  for (;;) {
    const uint64_t got = request.read(buffer, sizeof buffer);
    if (got == 0) break;
    body.append(buffer, got);
  }
  return body;
}

// Moves on by one character after each hit, so overlapping occurrences are counted too.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Asks for the agent at the time of the call, because registered tokens change it; an empty agent
// means no header line at all.
std::string userAgentLine() {
  const std::string agent = httpRequest::defaultUserAgent();
  return agent.empty() ? std::string() : "User-Agent: " + agent + "\r\n";
}

// The python server is started once for the suite: it takes a while to start.
class HttpRequestTest : public ::testing::Test {
 protected:
  // A server that cannot start fails every test of the suite (an exception here would only
  // skip them).
  static void SetUpTestSuite() {
    try {
      s_server = new httptest::TestServer();
    } catch (const std::exception& e) {
      s_startError = e.what();
    }
  }
  static void TearDownTestSuite() {
    // If the server never started the pointer is still null, and deleting null does nothing.
    delete s_server;
    s_server = nullptr;
  }
  static httptest::TestServer* s_server;
  static std::string s_startError;
  std::string Url(const std::string& path, const std::string& credentials = {}) const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(s_server->Port()) + path;
  }
  // The requests the server received since the test began.
  std::vector<std::string> NewRequests() const {
    const std::vector<std::string> all = s_server->Requests();
    // Relies on the server's list only ever growing while a test runs; before_ is an index into
    // it.
    return std::vector<std::string>(all.begin() + static_cast<long>(before_), all.end());
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a null
    // server.
    ASSERT_NE(s_server, nullptr) << s_startError;
    before_ = s_server->Requests().size();
  }

  // Length of the server's log when the test began. Tests that loop over several paths set it
  // again for each one, so the counts stay separate.
  size_t before_ = 0;
};

httptest::TestServer* HttpRequestTest::s_server = nullptr;
std::string HttpRequestTest::s_startError;

TEST(HttpRequestHeadTest, PlainGetSendsExactlyTheHead) {
  httptest::RecordingServer server({kOk});
  httpRequest request;
  // The space and the two bytes above ASCII have to be escaped, while the %41 already in the URL
  // must be neither decoded nor escaped again.
  request.sendRequest("GET", server.Base() + "/a b/\xC3\xA9?x=%41");
  EXPECT_EQ(readBody(request), "ok");
  const std::vector<std::string> sent = server.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "GET /a%20b/%c3%a9?x=%41 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                         "\r\nConnection: close\r\n" + userAgentLine() + "Accept: */*\r\n\r\n");
  EXPECT_EQ(request.statusCode, 200u);
  EXPECT_EQ(request.requestPath, "/a%20b/%c3%a9?x=%41");
  EXPECT_EQ(request.currentURL(), server.Base() + "/a%20b/%c3%a9?x=%41");
}

TEST(HttpRequestHeadTest, ControlBytesInTheUrlCannotWriteHeaderLines) {
  httptest::RecordingServer server({kOk});
  httpRequest request;
  // A raw line break in the path would end the request line and turn the rest into a header.
  // Escaped as %0d%0a it stays part of the path.
  request.sendRequest("GET", server.Base() + "/x\r\nX-Injected: 1\r\n\r\n");
  const std::vector<std::string> sent = server.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("\r\nX-Injected"), std::string::npos) << sent[0];
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(sent[0].rfind("GET /x%0d%0aX-Injected:%201%0d%0a%0d%0a HTTP/1.1\r\n", 0), 0u) << sent[0];
}

TEST(HttpRequestHeadTest, RangesExtraHeadersAndKeepAlive) {
  struct Case {
    uint64_t first, last;
    const char* range;
  };
  // UINT64_MAX marks an end of the range as not given: as the first value it makes the range start
  // at 0, as the last it leaves the range open. Both ends are inclusive, so 5 and 9 ask for five
  // bytes.
  const Case cases[] = {{100, UINT64_MAX, "Range: bytes=100-\r\n"},
                        {UINT64_MAX, 99, "Range: bytes=0-99\r\n"},
                        {5, 9, "Range: bytes=5-9\r\n"}};
  for (const Case& c : cases) {
    httptest::RecordingServer server({kOk});
    httpRequest request;
    request.keepAlive = true;
    // The caller's Connection line is expected to be dropped; with keepAlive set, no Connection
    // line goes out at all.
    request.addHeader("Connection: upgrade");
    request.addHeader("X-One: 1");
    request.addDirectHeader("X-Direct: d");
    // No proxy is in use, so this line must not reach the server, while the direct header must.
    request.addProxyHeader("X-Proxy: p");
    // Replaces the default agent, so the request must carry one User-Agent line and not two.
    request.addHeader("User-Agent: tester");
    request.sendRequest("GET", server.Base() + "/r", c.first, c.last);
    const std::string sent = server.Requests().at(0);
    EXPECT_EQ(sent, "GET /r HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n" + c.range +
                        "Accept: */*\r\nX-One: 1\r\nUser-Agent: tester\r\nX-Direct: d\r\n\r\n");
  }
}

TEST(HttpRequestHeadTest, RangeLineAmongTheHeadersIsRefusedBeforeSending) {
  httptest::RecordingServer server({kOk});
  httpRequest request;
  // The mixed case shows that the name is checked without regard to case. Ranges are passed as
  // arguments of sendRequest, and the refusal comes before anything is sent.
  request.addHeader("rAnGe: bytes=1-");
  EXPECT_THROW(request.sendRequest("GET", server.Base() + "/"), invalid_input);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpRequestHeadTest, HeaderSets) {
  httpRequest request;
  // A CR or LF inside a header could start a further line, so each of the add methods refuses it.
  EXPECT_THROW(request.addHeader("X: 1\r\nY: 2"), std::invalid_argument);
  EXPECT_THROW(request.addDirectHeader("X: \n"), std::invalid_argument);
  try {
    request.addProxyHeader("X\r");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid HTTP header");
  }
  request.addHeader("A: 1");
  // The last line comes without a line end and must be given one, or the next header would be
  // glued to it. Adding an empty text changes nothing.
  request.addHeaderLines("B: 2\r\nAb: 3");
  request.addHeaderLines("");
  request.addHeader("a: 4");
  EXPECT_EQ(request.headers, "A: 1\r\nB: 2\r\nAb: 3\r\na: 4\r\n");
  EXPECT_TRUE(request.hasHeader("ab"));
  // Removes both "A: 1" and "a: 4", since names match in any case, but leaves Ab, whose name
  // merely begins the same way.
  EXPECT_TRUE(request.removeHeader("A"));
  EXPECT_EQ(request.headers, "B: 2\r\nAb: 3\r\n");
  EXPECT_FALSE(request.removeHeader("A"));
  request.clearHeaders();
  EXPECT_TRUE(request.headers.empty());
  // A null proxy is accepted and means no proxy.
  request.setProxy(nullptr);
  EXPECT_TRUE(request.proxyURL.empty());
}

TEST(HttpRequestHeadTest, BadUrls) {
  httpRequest request;
  // No scheme, a scheme other than http, a port without a host, and no host at all.
  for (const char* url : {"no scheme here", "ftp://host/file", "http://:80/x", "http:///x"}) {
    try {
      request.sendRequest("GET", url);
      FAIL() << url;
    } catch (const httpRequest::bad_url& e) {
      EXPECT_STREQ(e.what(), "invalid URL") << url;
    }
  }
}

TEST(HttpRequestHeadTest, UserAgentTokensInOrder) {
  // Registration is for static initialisation; a test may add tokens only because the
  // other tests read the list as it stands.
  const std::string before = httpRequest::defaultUserAgent();
  // The larger number comes first, and equal numbers are ordered by text, so a/1 precedes b/1
  // although it was registered later. Registering a/1 again must not add a second copy.
  registerUserAgentToken("b/1", 5);
  registerUserAgentToken("a/1", 5);
  registerUserAgentToken("z/9", 9);
  registerUserAgentToken("a/1", 5);
  const std::string agent = httpRequest::defaultUserAgent();
  EXPECT_NE(agent.find("z/9 a/1 b/1"), std::string::npos) << agent;
  EXPECT_EQ(count(agent, "a/1"), 1u);
  EXPECT_NE(before, agent);
}

TEST_F(HttpRequestTest, RedirectChainIsFollowed) {
  httpRequest request;
  request.sendRequest("GET", Url("/redirect/3"));
  EXPECT_EQ(request.statusCode, 200u);
  EXPECT_EQ(readBody(request), "arrived");
  EXPECT_EQ(request.requestPath, "/redirect/0");
  // Three redirects and the final reply make four requests.
  EXPECT_EQ(NewRequests().size(), 4u);
}

TEST_F(HttpRequestTest, ARelativeRedirectWithAUrlInItsQueryIsFollowed) {
  httpRequest request;
  request.sendRequest("GET", Url("/redirect-to//ok?next=http://elsewhere.invalid/x"));
  EXPECT_EQ(request.statusCode, 200u);
  const std::vector<std::string> sent = NewRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].rfind("GET /ok?next=http://elsewhere.invalid/x HTTP/1.1\r\n", 0), 0u) << sent[1];
}

TEST_F(HttpRequestTest, OneRedirectTooManyFails) {
  httpRequest request;
  // The limit counts redirects, not requests: /redirect/3 needs exactly three and still arrives,
  // /redirect/4 needs one more.
  request.redirectLimit = 3;
  request.sendRequest("GET", Url("/redirect/3"));
  EXPECT_EQ(readBody(request), "arrived");
  try {
    request.sendRequest("GET", Url("/redirect/4"));
    FAIL() << "a fourth redirect was followed";
  } catch (const httpRequest::invalid_reply& e) {
    EXPECT_STREQ(e.what(), "invalid server response");
  }
  // The status of the last reply remains readable after the exception.
  EXPECT_EQ(request.statusCode, 302u);
}

TEST_F(HttpRequestTest, RedirectOfAPostIsRefused) {
  httpRequest request;
  request.setBody("x", 1, "text/plain");
  // The redirect is refused and not followed, so the body is not sent on to another address.
  EXPECT_THROW(request.sendRequest("POST", Url("/redirect/1")), httpRequest::invalid_reply);
}

TEST_F(HttpRequestTest, DigestProtectedPaths) {
  for (const char* path : {"/digest", "/digest-noqop"}) {
    before_ = s_server->Requests().size();
    httpRequest request;
    request.sendRequest("GET", Url(path, "alice:secret@"));
    EXPECT_EQ(request.statusCode, 200u) << path;
    EXPECT_EQ(readBody(request), "digest ok");
    const std::vector<std::string> sent = NewRequests();
    ASSERT_EQ(sent.size(), 2u) << path;
    // The first request goes out without credentials although the URL has them; they are used only
    // to answer the server's challenge in the second.
    EXPECT_EQ(sent[0].find("Authorization"), std::string::npos);
    EXPECT_NE(sent[1].find("Authorization: Digest username=\"alice\""), std::string::npos) << sent[1];
  }
}

TEST_F(HttpRequestTest, WrongPasswordIsRetriedOnce) {
  httpRequest request;
  try {
    request.sendRequest("GET", Url("/digest", "alice:wrong@"));
    FAIL();
  } catch (const httpRequest::error& e) {
    EXPECT_STREQ(e.what(), "Unauthorized (401)");
  }
  // One request draws the challenge and one answers it. A second 401 means the credentials are
  // wrong, and trying again would never end.
  EXPECT_EQ(NewRequests().size(), 2u);
}

TEST_F(HttpRequestTest, RedirectKeepsCredentialsOnlyWithinTheOrigin) {
  {
    httpRequest request;
    // Here the redirect stays on the same host and port, so the credentials from the first URL
    // still answer the challenge at the new path.
    request.sendRequest("GET", Url("/redirect-to//digest", "alice:secret@"));
    EXPECT_EQ(readBody(request), "digest ok");
  }
  {
    // The same server under another name is another origin: the credentials stay behind.
    httpRequest request;
    const std::string elsewhere = "http://localhost:" + std::to_string(s_server->Port()) + "/digest";
    EXPECT_THROW(request.sendRequest("GET", Url("/redirect-to/" + elsewhere, "alice:secret@")), httpRequest::error);
    EXPECT_EQ(request.statusCode, 401u);
  }
}

TEST_F(HttpRequestTest, UnauthorisedWithoutCredentialsFailsAtOnce) {
  httpRequest request;
  EXPECT_THROW(request.sendRequest("GET", Url("/digest")), httpRequest::error);
  EXPECT_EQ(NewRequests().size(), 1u);
  // With this flag the 401 is handed to the caller as an ordinary reply, body included, in place
  // of an exception.
  request.returnErrorReplies = true;
  request.sendRequest("GET", Url("/digest"));
  EXPECT_EQ(request.statusCode, 401u);
  EXPECT_EQ(readBody(request), "unauthorised");
}

// Basic credentials go only to a server that asks for Basic, and over plain http only
// when the user allowed it for the destination.
TEST_F(HttpRequestTest, BasicIsNotSentOverPlainHttpUnlessAllowed) {
  httpRequest request;
  try {
    request.sendRequest("GET", Url("/basic", "alice:secret@"));
    FAIL() << "Basic was answered over plain http";
  } catch (const httpRequest::auth_error& e) {
    EXPECT_NE(std::string(e.what()).find("plain http"), std::string::npos) << e.what();
  }
  std::vector<std::string> sent = NewRequests();
  // Only the request that drew the challenge was sent; the refusal happens on the client.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("Authorization"), std::string::npos);

  request.allowPlainBasic = true;
  request.sendRequest("GET", Url("/basic", "alice:secret@"));
  EXPECT_EQ(readBody(request), "basic ok");
  sent = NewRequests();
  // One request from the refused attempt, then a challenge and its answer, so the credentials are
  // in the third.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].find("Authorization: Basic YWxpY2U6c2VjcmV0"), std::string::npos) << sent[2];
}

TEST_F(HttpRequestTest, UnsupportedOrMissingChallengeNeverSendsBasic) {
  for (const char* path : {"/negotiate", "/unauthorised"}) {
    before_ = s_server->Requests().size();
    httpRequest request;
    // Allowed on purpose, so that plain http cannot be the reason why nothing is sent: the server
    // simply did not ask for Basic.
    request.allowPlainBasic = true;
    try {
      request.sendRequest("GET", Url(path, "alice:secret@"));
      FAIL() << path;
    } catch (const httpRequest::error& e) {
      EXPECT_STREQ(e.what(), "Unauthorized (401)") << path;
    }
    const std::vector<std::string> sent = NewRequests();
    ASSERT_EQ(sent.size(), 1u) << path;
    EXPECT_EQ(sent[0].find("Authorization"), std::string::npos) << path;
  }
}

TEST_F(HttpRequestTest, StatusTable) {
  httpRequest request;
  // A 404 and a 403 have exception types of their own, file_not_found and denied; the other error
  // codes tested here raise httpRequest::error with the reason and code as its text.
  EXPECT_THROW(request.sendRequest("GET", Url("/status/404")), file_not_found);
  try {
    request.sendRequest("GET", Url("/status/500"));
    FAIL();
  } catch (const httpRequest::error& e) {
    EXPECT_STREQ(e.what(), "Internal Server Error (500)");
  }
  EXPECT_THROW(request.sendRequest("GET", Url("/status/416")), httpRequest::error);
  try {
    // Both paths end in denied, but the message differs: "ni" here, the plain status text for the
    // other.
    request.sendRequest("GET", Url("/forbidden-ni"));
    FAIL();
  } catch (const denied& e) {
    EXPECT_STREQ(e.what(), "ni");
  }
  try {
    request.sendRequest("GET", Url("/forbidden-app"));
    FAIL();
  } catch (const denied& e) {
    EXPECT_STREQ(e.what(), "Forbidden (403)");
  }
  request.returnErrorReplies = true;
  // The same codes that raise exceptions by default now come back as readable replies.
  for (int code : {404, 403, 416, 500}) {
    request.sendRequest("GET", Url("/status/" + std::to_string(code)));
    EXPECT_EQ(request.statusCode, static_cast<uint32_t>(code));
    EXPECT_EQ(readBody(request), "status body");
  }
  request.sendRequest("GET", Url("/status/204"));
  EXPECT_EQ(request.statusCode, 204u);
}

TEST_F(HttpRequestTest, KeptAliveConnectionIsReusedOnlyAfterTheWholeBody) {
  httpRequest request;
  request.keepAlive = true;
  request.sendRequest("GET", Url("/echo"));
  readBody(request);
  EXPECT_TRUE(request.isReusable());
  request.sendRequest("GET", Url("/chunked-keepalive"));
  EXPECT_EQ(readBody(request), "hello");
  request.sendRequest("GET", Url("/echo"));
  char one;
  // Takes one byte and leaves the rest of the body, so the connection still holds unread data that
  // the next request would mistake for its reply.
  ASSERT_EQ(request.read(&one, 1), 1u);
  request.sendRequest("GET", Url("/echo"));
  readBody(request);
  const std::vector<std::string> sent = NewRequests();
  ASSERT_EQ(sent.size(), 4u);
  // Requests from the same peer came over the same connection: the first three share one, the
  // fourth must have its own.
  EXPECT_EQ(httptest::TestServer::Peer(sent[0]), httptest::TestServer::Peer(sent[1]));
  EXPECT_EQ(httptest::TestServer::Peer(sent[1]), httptest::TestServer::Peer(sent[2]));
  EXPECT_NE(httptest::TestServer::Peer(sent[2]), httptest::TestServer::Peer(sent[3]))
      << "a body left unread means a new connection";
  EXPECT_EQ(sent[0].find("Connection:"), std::string::npos) << "keep-alive is HTTP/1.1's default";
}

TEST_F(HttpRequestTest, ConnectionClosedByTheServerWhileIdleIsReplaced) {
  httptest::RecordingServer server({kOk});
  httpRequest request;
  request.keepAlive = true;
  request.sendRequest("GET", server.Base() + "/one");
  EXPECT_EQ(readBody(request), "ok");
  // The recording server closes after every reply although the reply let it stay open.
  request.sendRequest("GET", server.Base() + "/two");
  EXPECT_EQ(readBody(request), "ok");
  // The second request has to notice the closed connection and open a new one, arriving exactly
  // once.
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(HttpRequestTest, ChunkedAndCloseDelimitedBodiesReadWhole) {
  httpRequest request;
  request.sendRequest("GET", Url("/chunked"));
  EXPECT_EQ(readBody(request), "hello world, chunked with extensions");
  request.sendRequest("GET", Url("/close/300000"));
  const std::string body = readBody(request);
  ASSERT_EQ(body.size(), 300000u);
  for (size_t i = 0; i < body.size(); ++i) {
    // Must match the server's formula for the body. The i / 251 term keeps the pattern from
    // repeating every 256 bytes, so a lost block shows up; byte 251, for instance, is 1757 + 1 =
    // 1758, which leaves 222 in the low eight bits.
    if (static_cast<unsigned char>(body[i]) != ((i * 7 + i / 251) & 0xFF)) {
      FAIL() << "byte " << i;
    }
  }
}

TEST_F(HttpRequestTest, HeadOverTheCapFails) {
  httpRequest request;
  // The cap lies between the two sizes: 50 has to pass and 80 has to fail.
  request.sendRequest("GET", Url("/bigheader/50"));
  EXPECT_EQ(readBody(request), "ok");
  try {
    request.sendRequest("GET", Url("/bigheader/80"));
    FAIL() << "a head of 80 KB was read";
  } catch (const httpRequest::invalid_reply& e) {
    EXPECT_STREQ(e.what(), "invalid server response");
  }
}

TEST_F(HttpRequestTest, CookiesAreStoredAndSent) {
  // Declared before the request that points to it, so it is destroyed after it.
  cookieJar jar;
  httpRequest request;
  request.cookieJar = &jar;
  request.sendRequest("GET", Url("/cookie"));
  readBody(request);
  request.sendRequest("GET", Url("/echo"));
  // The echo path returns the request as the server saw it, which shows the stored cookie going
  // out again.
  EXPECT_NE(readBody(request).find("Cookie: session=abc\r\n"), std::string::npos);
}

TEST_F(HttpRequestTest, HeadRequestHasNoBody) {
  httpRequest request;
  request.keepAlive = true;
  request.sendRequest("HEAD", Url("/status/200"));
  // The length is that of "status body", 11 bytes, reported although a HEAD reply carries none of
  // them.
  EXPECT_EQ(request.contentLength(), 11u);
  char buffer[16];
  EXPECT_EQ(request.read(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(request.isReusable());
}

TEST(HttpRequestHeadTest, CancelledRequestSendsNothing) {
  httptest::RecordingServer server({kOk});
  httpRequest request;
  aborter stop;
  // Set before the request starts, so sendRequest must check for cancellation before it sends
  // anything.
  stop.setOnce();
  EXPECT_THROW(runWithAborter(&stop, [&] { request.sendRequest("GET", server.Base() + "/"); }), user_abort);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpRequestHeadTest, CancelledChunkedBodyStopsReading) {
  httptest::RecordingServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"});
  httpRequest request;
  // Sent outside runWithAborter, so the head is read normally and the cancellation can only strike
  // while the chunked body is read.
  request.sendRequest("GET", server.Base() + "/");
  aborter stop;
  stop.setOnce();
  char buffer[8];
  EXPECT_THROW(runWithAborter(&stop, [&] { request.read(buffer, sizeof buffer); }), user_abort);
}

}  // namespace
