// The simple socket's HTTP/1.0 request writer and response reader, seen from a server
// of the test's own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/os/XEvent.h"
#include "foundation/net/LoopbackHttpServer.h"
#include "foundation/net/STProxySettings.h"
#include "foundation/net/XTCPSocket.h"

namespace {

// Records the head and the body its Content-Length announces, then answers.
LoopbackHttpServer::Script RecordAndAnswer(std::string response) {
  return [response](LoopbackConnection& c, LoopbackHttpServer& server) {
    const std::string head = c.ReadHead();
    const std::string length = LoopbackHttpServer::Header(head, "Content-Length");
    server.RecordHead(head + (length.empty() ? std::string() : c.ReadBytes(std::stoul(length))));
    c.Send(response);
  };
}

const char kResponse[] = "HTTP/1.0 200 OK\r\nContent-Length: 12\r\nX-Other: a\r\n\r\nhello world!";

TEST(XTCPSocket, WritesTheRequestLineAndHost) {
  LoopbackHttpServer server(RecordAndAnswer(kResponse));
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 10000));
  socket.Host = L"H";
  socket.Port = 8080;
  ASSERT_TRUE(socket.HTTPGet(L"/x", nullptr, XTCPSocket::kReadUntilClosed, 0, L"HTTP/1.0", false, nullptr));
  EXPECT_EQ(server.Heads().at(0), "GET /x HTTP/1.0\r\nHost: H:8080\r\n\r\n");
}

TEST(XTCPSocket, WritesTheProxyFormWithItsAuthorisation) {
  LoopbackHttpServer proxy(RecordAndAnswer(kResponse));
  STProxySettings settings;
  settings.Enabled = true;
  settings.Host = L"127.0.0.1";
  settings.Port = proxy.Port();
  settings.User = L"user";
  settings.Password = L"pass";
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"H", 8080, L"Rondel Backend", &settings, 10000));
  ASSERT_TRUE(socket.HTTPGet(L"/x", nullptr, XTCPSocket::kReadUntilClosed, 0, L"HTTP/1.0", false, nullptr));
  // "dXNlcjpwYXNz" is the Base64 of user:pass.
  EXPECT_EQ(proxy.Heads().at(0),
            "GET http://H:8080/x HTTP/1.0\r\nUser-Agent: Rondel Backend\r\nHost: H:8080\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST(XTCPSocket, PortEightyIsNotWritten) {
  LoopbackHttpServer server(RecordAndAnswer(kResponse));
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 10000));
  socket.Host = L"H";
  socket.Port = 80;
  ASSERT_TRUE(socket.HTTPGet(L"/x", L"Accept: */*", XTCPSocket::kReadUntilClosed, 0, L"HTTP/1.0", false, nullptr));
  EXPECT_EQ(server.Heads().at(0), "GET /x HTTP/1.0\r\nHost: H\r\nAccept: */*\r\n\r\n");
}

TEST(XTCPSocket, PostCountsTheClosingLineBreakInItsLength) {
  LoopbackHttpServer server(RecordAndAnswer(kResponse));
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 10000));
  ASSERT_TRUE(socket.HTTPPost("abcde", 5, L"/p", nullptr, XTCPSocket::kReadUntilClosed, 0, L"HTTP/1.0", false, nullptr));
  const std::string request = server.Heads().at(0);
  EXPECT_EQ(LoopbackHttpServer::Header(request, "Content-Length"), "7");
  EXPECT_EQ(request.substr(request.size() - 7), "abcde\r\n");
}

TEST(XTCPSocket, ReadsResponsesAndTheirHeaders) {
  LoopbackHttpServer server(RecordAndAnswer(kResponse));
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 10000));
  ASSERT_TRUE(socket.HTTPGet(L"/", nullptr, XTCPSocket::kReadUntilClosed, 0, L"HTTP/1.0", true, nullptr));
  size_t length = 0;
  const char* body = socket.FindBodyStart(&length);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body, length), "hello world!");
  EXPECT_STREQ(socket.GetResponseHeader("CONTENT-LENGTH:", true, 0).p, L" 12");
  EXPECT_TRUE(socket.GetResponseHeader("CONTENT-LENGTH:", false, 0).IsEmpty());
  EXPECT_STREQ(socket.GetResponseHeader("HTTP/?.? ", false, 0).p, L"200 OK");
  EXPECT_STREQ(socket.GetResponseHead(15).p, L"HTTP/1.0 200 OK");
}

TEST(XTCPSocket, TheHeaderBlockModeStopsAtTheBlankLine) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.ReadHead();
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nabcde");
    c.WaitForStop();
  });
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 10000));
  ASSERT_TRUE(socket.HTTPGet(L"/", nullptr, XTCPSocket::kReadHeaderBlock, 0, L"HTTP/1.0", false, nullptr));
  EXPECT_NE(socket.FindBodyStart(nullptr), nullptr);
  EXPECT_FALSE(socket.GetResponseHead().IsEmpty());
}

TEST(XTCPSocket, AnExpectedSizeBeyondTheResponseLimitReservesNoMoreThanTheLimit) {
  LoopbackHttpServer server(RecordAndAnswer(kResponse));
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 10000));
  ASSERT_TRUE(socket.HTTPGet(L"/", nullptr, XTCPSocket::kReadExpectedSize, size_t{1} << 45, L"HTTP/1.0", false,
                             nullptr));
  EXPECT_STREQ(socket.GetResponseHeader("Content-Length: ", false, 0).p, L"12");
  EXPECT_LE(socket.GetResponse().allocated, XTCPSocket::kMaxResponseBytes + 20000);
}

TEST(XTCPSocket, AResponseCutShortOfItsLengthFails) {
  LoopbackHttpServer server(RecordAndAnswer("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"));
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 10000));
  EXPECT_FALSE(socket.HTTPGet(L"/", nullptr, XTCPSocket::kReadUntilClosed, 0, L"HTTP/1.0", false, nullptr));
}

TEST(XTCPSocket, RecvTimesOutAfterSilence) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) { c.WaitForStop(); });
  XTCPSocket socket;
  ASSERT_TRUE(socket.ConnectWithProxy(L"127.0.0.1", server.Port(), L"", nullptr, 200));
  char buffer[8];
  EXPECT_EQ(socket.Recv(buffer, sizeof buffer, nullptr), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(XTCPSocket, SendGivesUpWhenThePeerStopsReading) {
  // A peer that reads nothing. With the send buffer at twice the piece size, the
  // socket still reports room after the first piece, but not room for a whole second
  // one: a send that waited in the kernel for that room would wait for ever.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int small = 4096;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  XTCPSocket client;
  // A receive time-out leaves the socket in blocking mode.
  ASSERT_TRUE(client.ConnectWithProxy(L"127.0.0.1", ntohs(address.sin_port), L"", nullptr, 30000));
  const int peer = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(peer, 0);
  client.SetSendBufferSize(65536);
  client.SendTimeoutMs = 500;
  // The peer hangs up after a while, so that a send stuck in the kernel fails this
  // test (with another error) instead of hanging it.
  XEvent done;
  std::thread closer([&done, peer] {
    done.Wait(10000);
    close(peer);
  });
  const std::vector<char> upload(8 << 20, 'u');
  const bool sent = client.Send(upload.data(), upload.size());
  const int error = errno;
  done.Set();
  closer.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(error, ETIMEDOUT);
}

TEST(XTCPSocket, AConnectThatGetsNoAnswerEndsWithTheAbortEvent) {
  // A listener whose queue is full: the system drops further connection requests, so
  // a connect to it waits for an answer that never comes.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int filler = ConnectLoopback(ntohs(address.sin_port));
  ASSERT_GE(filler, 0);

  XEvent abort;
  std::thread setter([&abort] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    abort.Set();
  });
  XTCPSocket client;
  const bool connected =
      client.ConnectWithProxy(L"127.0.0.1", ntohs(address.sin_port), L"", nullptr, 10000, false, &abort);
  const int error = errno;
  setter.join();
  EXPECT_FALSE(connected);
  EXPECT_EQ(error, ECONNABORTED);
  EXPECT_FALSE(client.IsConnected());
  close(filler);
  close(listener);
}

TEST(XTCPSocket, SplitURLKnowsTheSchemesDefaultPort) {
  struct Case {
    const wchar_t* url;
    const wchar_t* scheme;
    const wchar_t* host;
    int port;
    const wchar_t* path;
  } cases[] = {{L"https://h/a", L"https", L"h", 443, L"/a"},
               {L"HTTP://h:81", L"http", L"h", 81, L"/"},
               {L"http://h:0/x", L"http", L"h", 80, L"/x"}};
  for (const Case& c : cases) {
    XStr scheme, host, path;
    int port = 0;
    XTCPSocket::SplitURL(c.url, host, port, path, &scheme);
    EXPECT_STREQ(scheme.p, c.scheme) << c.url;
    EXPECT_STREQ(host.p, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_STREQ(path.p, c.path) << c.url;
  }
  EXPECT_STREQ(XTCPSocket::URLEncode(L"a b\u00e9").p, L"a%20b%C3%A9");
}

}  // namespace
