// The server socket's worker pool, its queue of waiting connections, the per-address
// limit and the idle sweep, seen from real clients on the loopback address.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "foundation/os/XEvent.h"
#include "foundation/net/LoopbackHttpServer.h"
#include "foundation/net/XTCPServerSocket.h"

namespace {

// Every connection sends one line ("1", "2"...: the order in which the server took
// it) and then waits until the test lets it finish.
class CountingServer : public XTCPServerSocket {
 public:
  ~CountingServer() override { Stop(); }

  void OnConnection(int socket, const sockaddr_in&, XEvent* stopEvent) override {
    const std::string line = std::to_string(++m_served) + "\n";
    send(socket, line.data(), line.size(), MSG_NOSIGNAL);
    if (m_exempt) SetIdleDeadline(socket, 0, true);
    // Until the test releases the connection, the peer closes it, or the server stops.
    pollfd fds[3] = {{m_release.fd[0], POLLIN, 0}, {socket, POLLIN, 0}, {stopEvent->fd[0], POLLIN, 0}};
    poll(fds, 3, 20000);
    close(socket);
  }
  void OnRefused(int, const sockaddr_in&) override { ++m_refused; }
  void OnIdleClose(int, const sockaddr_in&) override { ++m_idleClosed; }

  XEvent m_release;
  std::atomic<int> m_served{0};
  std::atomic<int> m_refused{0};
  std::atomic<int> m_idleClosed{0};
  std::atomic<bool> m_exempt{false};
};

// The first line the server sends, or "" when the connection ends (or nothing comes
// within the limit) first.
std::string FirstLine(int fd, int limitMs = 15000) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, limitMs) != 1) return std::string();
    char c;
    if (recv(fd, &c, 1, 0) != 1) return std::string();
    line += c;
  }
  return line;
}

// True when the peer ended the connection (end of file or a reset).
bool Ended(int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 20000) != 1) return false;
  char c;
  return recv(fd, &c, 1, 0) <= 0;
}

TEST(XTCPServerSocket, AThirdClientWaitsForOneOfTwoWorkers) {
  CountingServer server;
  ASSERT_TRUE(server.Start(0, 2, 0, 0, "127.0.0.1", false));
  ASSERT_GT(server.GetPort(), 0);
  const int a = ConnectLoopback(server.GetPort());
  const int b = ConnectLoopback(server.GetPort());
  ASSERT_NE(FirstLine(a), "");
  ASSERT_NE(FirstLine(b), "");
  const int c = ConnectLoopback(server.GetPort());
  ASSERT_GE(c, 0);
  // Both workers are busy: the third connection is queued, not served.
  EXPECT_EQ(FirstLine(c, 300), "");
  close(a);
  EXPECT_EQ(FirstLine(c), "3\n");
  server.m_release.Set();
  close(b);
  close(c);
}

TEST(XTCPServerSocket, PerAddressLimitResetsTheSurplusConnection) {
  CountingServer server;
  ASSERT_TRUE(server.Start(0, 4, 0, 1, "127.0.0.1", false));
  const int first = ConnectLoopback(server.GetPort());
  ASSERT_EQ(FirstLine(first), "1\n");
  const int second = ConnectLoopback(server.GetPort());
  ASSERT_GE(second, 0);
  EXPECT_TRUE(Ended(second));
  EXPECT_EQ(server.m_refused.load(), 1);
  server.m_release.Set();
  close(first);
  close(second);
}

TEST(XTCPServerSocket, StopEndsWorkersAndResetsQueuedConnections) {
  CountingServer server;
  ASSERT_TRUE(server.Start(0, 1, 0, 0, "127.0.0.1", false));
  const int busy = ConnectLoopback(server.GetPort());
  ASSERT_EQ(FirstLine(busy), "1\n");
  const int queued = ConnectLoopback(server.GetPort());
  ASSERT_GE(queued, 0);
  EXPECT_EQ(FirstLine(queued, 300), "");
  server.Stop();
  EXPECT_TRUE(Ended(busy));
  EXPECT_TRUE(Ended(queued));
  EXPECT_FALSE(server.IsListening());
  close(busy);
  close(queued);
}

TEST(XTCPServerSocket, RestartsWithOneFreeWorkerPerSlot) {
  CountingServer server;
  ASSERT_TRUE(server.Start(0, 1, 0, 0, "127.0.0.1", false));
  server.Stop();
  ASSERT_TRUE(server.Start(0, 2, 0, 0, "127.0.0.1", false));
  const int a = ConnectLoopback(server.GetPort());
  const int b = ConnectLoopback(server.GetPort());
  EXPECT_NE(FirstLine(a), "");
  EXPECT_NE(FirstLine(b), "");
  server.m_release.Set();
  close(a);
  close(b);
}

TEST(XTCPServerSocket, BindFailsOnAnAddressOfAnotherMachine) {
  CountingServer server;
  // 192.0.2.0/24 is reserved for documentation: no interface here holds it.
  EXPECT_FALSE(server.Start(0, 1, 0, 0, "192.0.2.1", false));
  EXPECT_FALSE(server.Start(0, 1, 0, 0, "not an address", false));
}

// The first connection's handler closes its socket early and then lingers until the
// test lets it go; the second one, exempt from the sweep, echoes a line. The idle
// sweep that ends the first must not reach whatever was given the number the first
// handler closed (here the test's own socket of the second connection).
class EarlyClosingServer : public XTCPServerSocket {
 public:
  ~EarlyClosingServer() override { Stop(); }

  void OnConnection(int socket, const sockaddr_in&, XEvent* stopEvent) override {
    const bool first = ++m_served == 1;
    if (first) {
      close(socket);
      m_firstClosed.Set();
    } else {
      SetIdleDeadline(socket, 0, true);
      m_secondServing.Set();
    }
    if (first) {
      stopEvent->WaitEither(m_release, 20000);
      return;
    }
    // Echoes one line.
    const std::string line = FirstLine(socket);
    send(socket, line.data(), line.size(), MSG_NOSIGNAL);
    close(socket);
  }
  void OnIdleClose(int, const sockaddr_in&) override { m_swept.Set(); }

  XEvent m_firstClosed;
  XEvent m_secondServing;
  XEvent m_swept;
  XEvent m_release;
  std::atomic<int> m_served{0};
};

TEST(XTCPServerSocket, TheIdleSweepNeverEndsAConnectionThatReusedAClosedNumber) {
  EarlyClosingServer server;
  ASSERT_TRUE(server.Start(0, 2, 100, 0, "127.0.0.1", false));
  const int first = ConnectLoopback(server.GetPort());
  ASSERT_TRUE(server.m_firstClosed.Wait(15000));
  const int second = ConnectLoopback(server.GetPort());
  ASSERT_TRUE(server.m_secondServing.Wait(15000));
  // The sweep finds the first handler idle (the second is exempt); wait until it ran.
  ASSERT_TRUE(server.m_swept.Wait(15000));
  EXPECT_EQ(send(second, "ping\n", 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(FirstLine(second), "ping\n");
  EXPECT_TRUE(Ended(first));
  server.m_release.Set();
  close(first);
  close(second);
}

TEST(XTCPServerSocket, IdleConnectionsAreSweptUnlessExempt) {
  CountingServer server;
  ASSERT_TRUE(server.Start(0, 2, 100, 0, "127.0.0.1", false));
  const int idle = ConnectLoopback(server.GetPort());
  ASSERT_EQ(FirstLine(idle), "1\n");
  // The sweep runs every few seconds; the connection must end by itself.
  EXPECT_TRUE(Ended(idle));
  EXPECT_EQ(server.m_idleClosed.load(), 1);
  close(idle);

  server.m_exempt = true;
  const int exempt = ConnectLoopback(server.GetPort());
  ASSERT_NE(FirstLine(exempt), "");
  pollfd p = {exempt, POLLIN, 0};
  // Longer than a sweep interval: an exempt connection stays open.
  EXPECT_EQ(poll(&p, 1, 6000), 0);
  EXPECT_EQ(server.m_idleClosed.load(), 1);
  server.m_release.Set();
  close(exempt);
}

}  // namespace
