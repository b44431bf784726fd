// The client socket under the HTTP client: connects, cancellable and bounded waits,
// the receive buffer, and sends that stop when the server answers early.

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
#include "foundation/net/XNetThrottle.h"
#include "foundation/net/XTCPSocketBuffered.h"
#include "foundation/net/XTCPSocketStd.h"
#include "foundation/net/XTCPSocket_SSL.h"

namespace {

// A port on 127.0.0.1 where nothing listens (bound and released again).
int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Sets the event from another thread a moment after the call under test started.
class LateSetter {
 public:
  explicit LateSetter(XEvent& event)
      : m_thread([&event] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          event.Set();
        }) {}
  ~LateSetter() { m_thread.join(); }

 private:
  std::thread m_thread;
};

class CountingThrottle : public XNetThrottle {
 public:
  void OnSent(int64_t bytes) override { sent += bytes; }
  void OnReceived(int64_t bytes) override { received += bytes; }
  int64_t sent = 0;
  int64_t received = 0;
};

TEST(XTCPSocketStd, ConnectToAClosedPortFailsAndLeavesNoSocket) {
  XTCPSocketStd socket(5000);
  EXPECT_FALSE(socket.Connect("127.0.0.1", UnusedPort()));
  EXPECT_EQ(socket.GetSocket(), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(XTCPSocketStd, ConnectsByAddressAndByName) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) { c.Send("hello"); });
  for (const char* host : {"127.0.0.1", "localhost"}) {
    XTCPSocketStd socket(5000);
    ASSERT_TRUE(socket.Connect(host, server.Port())) << host;
    char buffer[16];
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer, nullptr), 5) << host;
    EXPECT_EQ(std::string(buffer, 5), "hello");
  }
}

TEST(XTCPSocketStd, AnAbortEventSetBeforeConnectingStopsTheConnect) {
  LoopbackHttpServer server([](LoopbackConnection&, LoopbackHttpServer&) {});
  XEvent abort;
  abort.Set();
  XTCPSocketStd socket(5000);
  EXPECT_FALSE(socket.Connect("127.0.0.1", server.Port(), false, &abort));
  EXPECT_EQ(errno, ECONNABORTED);
}

TEST(XTCPSocketStd, RecvEndsWhenAnotherThreadSetsTheAbortEvent) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) { c.WaitForStop(); });
  XTCPSocketStd socket(0);  // no time-out: only the event can end the wait
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
  XEvent abort;
  char buffer[16];
  int got;
  {
    LateSetter setter(abort);
    got = socket.Recv(buffer, sizeof buffer, &abort);
  }
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, ECONNABORTED);
}

TEST(XTCPSocketStd, RecvGivesUpAfterTheSocketTimeOut) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) { c.WaitForStop(); });
  XTCPSocketStd socket(200);
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
  char buffer[16];
  EXPECT_EQ(socket.Recv(buffer, sizeof buffer, nullptr), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(XTCPSocketBuffered, SmallReadsAreServedFromOneReceive) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.Send("0123456789");
    c.WaitForStop();
  });
  XTCPSocketBuffered<XTCPSocket_SSL> socket(10000);
  CountingThrottle throttle;
  socket.SetThrottle(&throttle);
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
  // Wait for all ten bytes, so one receive takes them together.
  bool readable = false;
  ASSERT_TRUE(socket.WaitReady(&readable, nullptr, nullptr, -1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char first;
  ASSERT_EQ(socket.Recv(&first, 1, nullptr), 1);
  EXPECT_EQ(first, '0');
  EXPECT_EQ(socket.BufferedCount(), 9);
  // The rest comes from the buffer: the server sends nothing more, so touching the
  // socket would wait for the time-out.
  char rest[32];
  ASSERT_EQ(socket.Recv(rest, sizeof rest, nullptr), 9);
  EXPECT_EQ(std::string(rest, 9), "123456789");
  EXPECT_EQ(throttle.received, 10);
  socket.SetThrottle(nullptr);
}

TEST(XTCPSocketStd, StopOnReplySendEndsWhenTheServerAnswers) {
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) {
    c.Send("HTTP/1.1 413 Payload Too Large\r\n\r\n");
    c.WaitForStop();  // never reads: the client's data piles up
  });
  XTCPSocketStd socket(10000);
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
  socket.SetStopOnReply(true);
  const std::vector<char> body(64 << 20, 'x');
  EXPECT_FALSE(socket.SendAll(body.data(), body.size()));
  EXPECT_EQ(errno, ECONNABORTED);
  EXPECT_TRUE(socket.IsReadable());
}

TEST(XTCPSocket_SSL, TlsHandshakeEndsWhenTheAbortEventIsSet) {
  // A server that accepts and then says nothing: the handshake waits for its hello.
  LoopbackHttpServer server([](LoopbackConnection& c, LoopbackHttpServer&) { c.WaitForStop(); });
  XTCPSocket_SSL socket(0);
  socket.SetUseTLS(true);
  XEvent abort;
  bool connected;
  {
    LateSetter setter(abort);
    connected = socket.Connect("127.0.0.1", server.Port(), false, &abort);
  }
  EXPECT_FALSE(connected);
  EXPECT_EQ(errno, ECONNABORTED);
  EXPECT_EQ(socket.GetSocket(), -1);
  EXPECT_FALSE(socket.HasTLSSession());
}

TEST(XTCPSocketStd, SplitURLTakesHostPortAndPath) {
  struct Case {
    const wchar_t* url;
    const wchar_t* host;
    int port;
    const wchar_t* path;
  } cases[] = {
      {L"http://example.org:8080/a/b", L"example.org", 8080, L"/a/b"},
      {L"http://example.org", L"example.org", 80, L""},
      {L"example.org/x", L"example.org", 80, L"/x"},
      {L"http://example.org:0/", L"example.org", 80, L"/"},
      {L"http://example.org:abc/", L"example.org", 80, L"/"},
  };
  for (const Case& c : cases) {
    XStr host, path;
    int port = -1;
    XTCPSocketStd::SplitURL(c.url, host, port, path);
    EXPECT_STREQ(host.p, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_STREQ(path.p, c.path) << c.url;
  }
}

TEST(XTCPSocketStd, FormEscapeReplacesAtAndBlank) {
  XStr text(L"a b@c&d");
  XTCPSocketStd::FormEscape(text, false);
  EXPECT_STREQ(text.p, L"a+b+c&d");
  XTCPSocketStd::FormEscape(text, true);
  EXPECT_STREQ(text.p, L"a+b+c&amp;d");
}

}  // namespace
