#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "HttpRequestTestServer.h"
#include "fixtures/ScratchFolder.h"
#include "fixtures/SuiteCertificates.h"
#include "rq/exceptions.h"
#include "rq/httpRequest.h"
#include "rq/netStreamSecure.h"
#include "rq/urlParts.h"

namespace {

using namespace RQ;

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

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(HttpProxyTest, ProxyUrls) {
  httpRequest request;
  urlParts proxy;
  request.proxyURL = "proxyhost:3128";
  request.resolveProxy("http://x/", proxy);
  EXPECT_EQ(proxy.scheme, "http");
  EXPECT_EQ(proxy.host, "proxyhost");
  EXPECT_EQ(proxy.port, "3128");
  request.proxyURL = "HTTPS://u:p@secure-proxy";
  request.resolveProxy("http://x/", proxy);
  EXPECT_EQ(proxy.port, "443");
  EXPECT_EQ(proxy.user, "u");
  for (const char* bad : {"socks5://h:1080", "http://:3128", "ftp://h/"}) {
    request.proxyURL = bad;
    try {
      request.resolveProxy("http://x/", proxy);
      FAIL() << bad;
    } catch (const invalid_proxy_url& e) {
      EXPECT_STREQ(e.what(), "invalid proxy URL");
    }
  }
  request.proxyURL.clear();
  request.resolveProxy("http://x/", proxy);
  EXPECT_TRUE(proxy.host.empty());
}

TEST(HttpProxyTest, PlainHttpGoesInProxyForm) {
  httptest::RecordingServer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  httpRequest request;
  request.setProxy(("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
  request.addProxyHeader("X-Proxy: p");
  request.addDirectHeader("X-Direct: d");
  request.sendRequest("GET", "http://music.example.test:80/a b");
  EXPECT_EQ(readBody(request), "ok");
  const std::vector<std::string> sent = proxy.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(startsWith(sent[0], "GET http://music.example.test:80/a%20b HTTP/1.1\r\nHost: music.example.test\r\n"))
      << sent[0];
  EXPECT_NE(sent[0].find("X-Proxy: p\r\n"), std::string::npos);
  EXPECT_EQ(sent[0].find("X-Direct"), std::string::npos);
}

TEST(HttpProxyTest, ResolverAnswerReplacesTheProxy) {
  httptest::RecordingServer direct({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"});
  httpRequest request;
  request.proxyURL = "http://127.0.0.1:9";  // nothing listens there
  std::vector<std::string> asked;
  request.proxyResolver = [&](const std::string& url) {
    asked.push_back(url);
    return std::string();
  };
  request.sendRequest("GET", direct.Base() + "/x y");
  EXPECT_EQ(readBody(request), "direct");
  EXPECT_TRUE(request.proxyURL.empty());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], direct.Base() + "/x%20y");
}

TEST(HttpProxyTest, TunnelAllSendsTheOriginRequestThroughConnect) {
  httptest::TestServer origin;
  httptest::TestServer proxy;
  httpRequest request;
  request.tunnelAll = true;
  request.setProxy(proxy.Base().c_str());
  request.addProxyHeader("X-Proxy: p");
  request.sendRequest("GET", origin.Base() + "/echo");
  const std::string echoed = readBody(request);
  EXPECT_TRUE(startsWith(echoed, "GET /echo HTTP/1.1\r\n")) << echoed;
  EXPECT_EQ(echoed.find("X-Proxy"), std::string::npos);
  const std::vector<std::string> toProxy = proxy.Requests();
  ASSERT_EQ(toProxy.size(), 1u);
  const std::string target = "127.0.0.1:" + std::to_string(origin.Port());
  EXPECT_TRUE(startsWith(toProxy[0], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n")) << toProxy[0];
}

TEST(HttpProxyTest, ConnectRepliesThatOpenNoTunnel) {
  struct Case {
    std::string reply;
    bool invalid;  // invalid_reply, otherwise httpRequest::error
  };
  std::string longReply = "HTTP/1.1 200 Connection established\r\n";
  for (int i = 0; i < 33; ++i) longReply += "X-Line: " + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", false},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false},  // no user: not answered
      {"HTTP/1.1 200 Connection established\r\n", true},              // ends before the empty line
      {"\r\n", true},
      {longReply + "\r\n", true},
      {"nonsense\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    httptest::RecordingServer proxy({c.reply});
    netStreamSecure stream;
    stream.setTimeout(10);
    stream.setProxyURL("127.0.0.1:" + std::to_string(proxy.Port()));
    if (c.invalid) {
      EXPECT_THROW(stream.connect("target.test", "80", 0), httpRequest::invalid_reply) << c.reply;
    } else {
      EXPECT_THROW(stream.connect("target.test", "80", 0), httpRequest::error) << c.reply;
    }
    EXPECT_FALSE(stream.isOpen());
  }
  // 33 lines are still a reply.
  std::string limit = "HTTP/1.1 200 Connection established\r\n";
  for (int i = 0; i < 32; ++i) limit += "X-Line: " + std::to_string(i) + "\r\n";
  httptest::RecordingServer proxy({limit + "\r\n"});
  netStreamSecure stream;
  stream.setProxyURL("http://127.0.0.1:" + std::to_string(proxy.Port()));
  stream.connect("target.test", "80", 0);
  EXPECT_TRUE(stream.isOpen());
  EXPECT_EQ(proxy.Requests().at(0), "CONNECT target.test:80 HTTP/1.1\r\nHost: target.test:80\r\n\r\n");
}

TEST(HttpProxyTest, ConnectChallengeIsAnsweredOnceAndCached) {
  httptest::TestServer origin;
  httptest::TestServer proxy(true);
  const std::string proxyUrl = "http://alice:secret@127.0.0.1:" + std::to_string(proxy.Port());
  {
    httpRequest request;
    request.tunnelAll = true;
    request.allowPlainProxyBasic = true;
    request.setProxy(proxyUrl.c_str());
    request.sendRequest("GET", origin.Base() + "/echo");
    EXPECT_TRUE(startsWith(readBody(request), "GET /echo HTTP/1.1\r\n"));
    // The next tunnel authenticates with its first CONNECT.
    request.sendRequest("GET", origin.Base() + "/echo");
    readBody(request);
  }
  {
    // Basic to a plain-http proxy needs the user's leave, also when the challenge is
    // already known.
    httpRequest request;
    request.tunnelAll = true;
    request.setProxy(proxyUrl.c_str());
    EXPECT_THROW(request.sendRequest("GET", origin.Base() + "/echo"), httpRequest::auth_error);
  }
  const std::vector<std::string> sent = proxy.Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].find("Proxy-Authorization"), std::string::npos) << "the challenge was not known before";
  EXPECT_NE(sent[1].find("Proxy-Authorization: Basic YWxpY2U6c2VjcmV0"), std::string::npos) << sent[1];
  EXPECT_NE(sent[2].find("Proxy-Authorization: Basic YWxpY2U6c2VjcmV0"), std::string::npos) << sent[2];
  EXPECT_EQ(sent[3].find("Proxy-Authorization"), std::string::npos) << sent[3];
  EXPECT_EQ(origin.Requests().size(), 2u);

  // A wrong password: asked twice, then the status.
  httpRequest request;
  request.tunnelAll = true;
  request.allowPlainProxyBasic = true;
  const std::string wrong = "http://alice:wrong@127.0.0.1:" + std::to_string(proxy.Port());
  request.setProxy(wrong.c_str());
  try {
    request.sendRequest("GET", origin.Base() + "/echo");
    FAIL();
  } catch (const httpRequest::error& e) {
    EXPECT_STREQ(e.what(), "Proxy Authentication Required (407)");
  }
}

TEST(HttpProxyTest, ProxyFormChallengeIsAnsweredAndCached) {
  httptest::TestServer proxy(true);
  httpRequest request;
  request.allowPlainProxyBasic = true;
  const std::string proxyUrl = "http://alice:secret@127.0.0.1:" + std::to_string(proxy.Port());
  request.setProxy(proxyUrl.c_str());
  request.sendRequest("GET", "http://music.example.test/one");
  EXPECT_TRUE(startsWith(readBody(request), "GET http://music.example.test/one HTTP/1.1\r\n"));
  request.sendRequest("GET", "http://music.example.test/two");
  readBody(request);
  const std::vector<std::string> sent = proxy.Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].find("Proxy-Authorization"), std::string::npos);
  EXPECT_NE(sent[1].find("Proxy-Authorization: Basic"), std::string::npos);
  EXPECT_NE(sent[2].find("Proxy-Authorization: Basic"), std::string::npos) << "sent at once from the cache";

  httpRequest refused;
  refused.setProxy(proxyUrl.c_str());
  EXPECT_THROW(refused.sendRequest("GET", "http://music.example.test/three"), httpRequest::error)
      << "the cached Basic challenge is not answered over plain http without leave";
}

class HttpsThroughProxyTest : public SuiteCertificates<::testing::Test> {};

TEST_F(HttpsThroughProxyTest, HttpsUrlGoesThroughConnectAndVerifiesTheCertificate) {
  ScratchFolder folder;
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
  std::ofstream(folder.File("song.txt"), std::ios::binary) << content;
  httptest::TlsFileServer server(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey(),
                                 folder.Path());
  httptest::TestServer proxy;
  const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/song.txt";
  {
    // Without the test CA the server's certificate cannot be verified.
    httpRequest request;
    request.setProxy(proxy.Base().c_str());
    EXPECT_THROW(request.sendRequest("GET", url), exception_network_authentication);
  }
  httpRequest request;
  request.connection.setExtraCaFile(s_certificates->CaFile());
  request.setProxy(proxy.Base().c_str());
  request.sendRequest("GET", url);
  EXPECT_EQ(request.statusCode, 200u);
  EXPECT_EQ(readBody(request), content);
  EXPECT_EQ(request.currentURL(), url);
  const std::vector<std::string> sent = proxy.Requests();
  ASSERT_EQ(sent.size(), 2u);
  const std::string target = "localhost:" + std::to_string(server.Port());
  EXPECT_TRUE(startsWith(sent[1], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n")) << sent[1];
}

}  // namespace
