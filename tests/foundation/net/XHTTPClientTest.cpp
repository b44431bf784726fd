// GET and POST with redirects through the convenience client.

#include <gtest/gtest.h>

#include <string>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/net/LoopbackHttpServer.h"
#include "foundation/net/XHTTPClient.h"

namespace {

// /start redirects to /next (relative), /next answers with its method and body,
// /nowhere is a redirect without a target.
void Routes(LoopbackConnection& c, LoopbackHttpServer& server) {
  // The head must be taken off the connection before the body, since both come from the same byte
  // stream and the head holds the length.
  const std::string head = c.ReadHead();
  server.RecordHead(head);
  const std::string target = LoopbackHttpServer::Target(head);
  const std::string length = LoopbackHttpServer::Header(head, "Content-Length");
  // A GET has no Content-Length here, and std::stoul throws on an empty string, so the length is
  // converted just when the header is present.
  const std::string body = length.empty() ? std::string() : c.ReadBytes(std::stoul(length));
  if (target == "/start") {
    // The relative target is resolved against /start, so the client has to ask for /next.
    c.Send("HTTP/1.1 302 Found\r\nLocation: next\r\nContent-Length: 0\r\n\r\n");
  } else if (target == "/nowhere") {
    c.Send("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
  } else {
    // The text before the first space is the method, so a POST with body a=1 is answered with
    // "POST:a=1".
    const std::string answer = head.substr(0, head.find(' ')) + ":" + body;
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(answer.size()) +
           "\r\n\r\n" + answer);
  }
}

std::string Text(const XMemBuffer& buffer) {
  // A null data pointer is paired with length 0, so the string is built empty whatever used holds.
  return std::string(reinterpret_cast<const char*>(buffer.data), buffer.data ? buffer.used : 0);
}

TEST(XHTTPClient, GetFollowsARedirect) {
  LoopbackHttpServer server(Routes);
  XHTTPClient client;
  client.UserAgent = L"Client/2";
  XMemBuffer output;
  ASSERT_TRUE(client.Get((server.BaseURL() + L"/start").c_str(), output));
  EXPECT_EQ(Text(output), "GET:");
  const auto heads = server.Heads();
  // An ASSERT, because heads[1] is indexed below and would be out of range if the redirect had not
  // been followed.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(LoopbackHttpServer::Target(heads[1]), "/next");
  EXPECT_EQ(LoopbackHttpServer::Header(heads[1], "User-Agent"), "Client/2");
}

TEST(XHTTPClient, ARedirectWithoutTargetFails) {
  LoopbackHttpServer server(Routes);
  XHTTPClient client;
  XMemBuffer output;
  EXPECT_FALSE(client.Get((server.BaseURL() + L"/nowhere").c_str(), output));
}

TEST(XHTTPClient, TheAttemptLimitCountsRedirects) {
  LoopbackHttpServer server(Routes);
  XHTTPClient client;
  // One attempt is spent on /start and leaves none for /next. With 0 even /next fails, though it
  // answers without a redirect.
  client.AttemptLimit = 1;
  XMemBuffer output;
  EXPECT_FALSE(client.Get((server.BaseURL() + L"/start").c_str(), output));
  client.AttemptLimit = 0;
  EXPECT_FALSE(client.Get((server.BaseURL() + L"/next").c_str(), output));
}

TEST(XHTTPClient, PostSendsTheBodyToTheRedirectTargetToo) {
  LoopbackHttpServer server(Routes);
  XHTTPClient client;
  XMemBuffer output;
  ASSERT_TRUE(client.Post((server.BaseURL() + L"/start").c_str(), "a=1", 3, &output));
  EXPECT_EQ(Text(output), "POST:a=1");
  // This is the request to /start; the echoed body above shows that /next received the same three
  // bytes.
  EXPECT_EQ(LoopbackHttpServer::Header(server.Heads().at(0), "Content-Length"), "3");
}

TEST(XHTTPClient, ContentTypeWithoutBody) {
  LoopbackHttpServer server(Routes);
  XHTTPClient client;
  // The 302 from /start has no Content-Type, so the value can come just from the final response.
  EXPECT_STREQ(client.GetWithContentType((server.BaseURL() + L"/start").c_str()).p, L"text/plain");
}

TEST(XHTTPClient, URLEncodeKeepsUnreservedCharacters) {
  // The space becomes a plus sign and the slash is escaped, while U+00E9 is first turned into its
  // UTF-8 bytes C3 A9 and then escaped byte by byte.
  EXPECT_STREQ(XHTTPClient::URLEncode(L"a b-c.d_e/\u00e9").p, L"a+b-c.d_e%2F%C3%A9");
}

}  // namespace
