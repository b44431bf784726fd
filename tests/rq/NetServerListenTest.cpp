// Listening TCP servers on loopback: binding, accepting, handing connections to the pool,
// stopping, restarting, and an accept loop that survives failures that pass.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "NetServerClient.h"
#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/netServerTCP.h"
#include "rq/netStreamBase.h"
#include "rq/sockets.h"
#include "rq/streamText.h"
#include "rq/wait.h"
#include "rq/waitable.h"

namespace {

using namespace servertest;

// Reads one line and answers "echo:" and the line.
class echoServer : public RQ::netServerTCP {
 public:
  explicit echoServer(uint64_t threads) : RQ::netServerTCP(threads) {}
  ~echoServer() override { stop(false); }

  uint16_t port() const { return RQ::socketGetLocalPort(listeningSocket()); }
  void listenLoopback(uint16_t port = 0) {
    const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", port);
    listenOn(address.data(), address.size());
  }

  std::atomic<int> served{0};
  std::atomic<bool> hold{false};
  RQ::waitable release;
  std::atomic<int> listenCalls{0};
  std::atomic<int> socketCalls{0};

 protected:
  void onListen(const void*, uint64_t length) override {
    EXPECT_EQ(length, sizeof(sockaddr_in));
    ++listenCalls;
  }
  void onSocketCreated(RQ::socketHandle& socket) override {
    EXPECT_GE(socket.fd, 0);
    ++socketCalls;
  }
  void onIncomingConnection(std::shared_ptr<RQ::netStreamBase> connection) override {
    connection->setTimeout(10);
    std::string line;
    RQ::readLine(*connection, line, 1024);
    if (hold) RQ::waitForever(release);
    const std::string answer = "echo:" + line + "\n";
    connection->write(answer.data(), answer.size());
    ++served;
  }
};

TEST(NetServerListenTest, PortZeroBindsAnEphemeralPortThatGetURLReports) {
  echoServer server(4);
  server.listenLoopback();
  EXPECT_EQ(server.listenCalls, 1);
  EXPECT_EQ(server.socketCalls, 1);
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(server.getURL(), "http://127.0.0.1:" + std::to_string(server.port()));

  const received answer = exchange(server.port(), "hello\n");
  EXPECT_EQ(answer.bytes, "echo:hello\n");
  EXPECT_TRUE(answer.closed);
  // Several connections in a row, each served by a pool worker.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(exchange(server.port(), "n" + std::to_string(i) + "\n").bytes, "echo:n" + std::to_string(i) + "\n");
  EXPECT_EQ(server.served, 6);
}

TEST(NetServerListenTest, GetURLOfAnyAddressNamesAnInterfaceOtherThanLoopback) {
  echoServer server(1);
  const RQ::sockAddr any = RQ::sockAddrParse("0.0.0.0", 0);
  server.listenOn(any.data(), any.size());
  std::string expected;
  for (const RQ::addressInfo& info : RQ::listInterfaces(AF_INET)) {
    if (RQ::sockAddrIsAny(info.address) || RQ::sockAddrIsLoopback(info.address)) continue;
    expected = "http://" + RQ::sockAddrToParts(info.address).first + ":" + std::to_string(server.port());
    break;
  }
  if (expected.empty()) {
    EXPECT_THROW(server.getURL(), RQ::network_error);
  } else {
    EXPECT_EQ(server.getURL(), expected);
  }
}

TEST(NetServerListenTest, BindingAPortInUseRaisesNetworkError) {
  echoServer first(1);
  first.listenLoopback();
  echoServer second(1);
  EXPECT_THROW(second.listenLoopback(first.port()), RQ::network_error);
  EXPECT_EQ(second.listeningSocket().fd, -1);
  // The first one goes on serving.
  EXPECT_EQ(exchange(first.port(), "still\n").bytes, "echo:still\n");
}

TEST(NetServerListenTest, SurplusConnectionsAreClosedWithoutAnAnswer) {
  echoServer server(2);
  server.hold = true;
  server.listenLoopback();
  std::vector<int> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(connectTo(server.port()));
    ASSERT_GE(busy.back(), 0);
    ASSERT_TRUE(sendAll(busy.back(), "busy\n"));
  }
  // Both workers are taken once both lines are read; give the workers that moment.
  ::usleep(300000);
  const int surplus = connectTo(server.port());
  ASSERT_GE(surplus, 0);
  sendAll(surplus, "late\n");
  const received refused = receive(surplus, 5);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  ::close(surplus);

  server.release.set();
  for (int fd : busy) {
    EXPECT_EQ(receive(fd, 5).bytes, "echo:busy\n");
    ::close(fd);
  }
}

TEST(NetServerListenTest, StopEndsTheThreadsAndFreesThePort) {
  const int before = threadCount();
  uint16_t port = 0;
  {
    echoServer server(4);
    server.listenLoopback();
    port = server.port();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(exchange(port, "x\n").bytes, "echo:x\n");
    EXPECT_GT(threadCount(), before);
    server.stop(false);
    EXPECT_TRUE(threadsSettleAt(before));
    EXPECT_EQ(server.listeningSocket().fd, -1);
    EXPECT_LT(connectTo(port), 0);  // nobody listens there any more

    // The same port again at once, although the connections it closed wait out their
    // TIME_WAIT; and the restarted server serves.
    server.listenLoopback(port);
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(exchange(port, "again\n").bytes, "echo:again\n");
  }
  EXPECT_TRUE(threadsSettleAt(before));
  // A plain socket may bind it too once the server is gone.
  RQ::socketHandle plain;
  RQ::socketCreateTCP(plain);
  RQ::socketSetReuseAddress(plain, true);
  const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", port);
  EXPECT_NO_THROW(RQ::socketBindAddress(plain, address));
  RQ::socketClose(plain);
}

TEST(NetServerListenTest, ListeningAgainClosesTheFirstSocketFirst) {
  echoServer server(2);
  server.listenLoopback();
  const uint16_t first = server.port();
  server.listenLoopback();
  const uint16_t second = server.port();
  EXPECT_NE(first, second);
  EXPECT_EQ(server.listenCalls, 2);
  EXPECT_LT(connectTo(first), 0);
  EXPECT_EQ(exchange(second, "two\n").bytes, "echo:two\n");
}

TEST(NetServerListenTest, AcceptErrorsThatPassKeepTheLoopGoing) {
  struct row {
    int error;
    RQ::acceptFailure action;
  };
  const row table[] = {
      {EAGAIN, RQ::acceptFailure::retry},      {EINTR, RQ::acceptFailure::retry},
      {ECONNABORTED, RQ::acceptFailure::retry}, {EPROTO, RQ::acceptFailure::retry},
      {ENETDOWN, RQ::acceptFailure::retry},    {EHOSTUNREACH, RQ::acceptFailure::retry},
      {EMFILE, RQ::acceptFailure::backOff},    {ENFILE, RQ::acceptFailure::backOff},
      {ENOBUFS, RQ::acceptFailure::backOff},   {ENOMEM, RQ::acceptFailure::backOff},
      {EBADF, RQ::acceptFailure::end},         {EINVAL, RQ::acceptFailure::end},
      {ENOTSOCK, RQ::acceptFailure::end},
  };
  for (const row& r : table) EXPECT_EQ(RQ::classifyAcceptError(r.error), r.action) << r.error;
}

// Restores the descriptor limit when the test ends, also when it fails.
class descriptorLimit {
 public:
  descriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~descriptorLimit() { restore(); }
  bool lowerTo(rlim_t count) {
    rlimit lowered = saved_;
    lowered.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(NetServerListenTest, AServerOutOfDescriptorsAcceptsAgainOnceTheyAreFree) {
  echoServer server(4);
  server.listenLoopback();
  // The client's socket exists before the limit comes down; connecting needs no new
  // descriptor, accepting does.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // The lowest free descriptor number: every number below it is in use, so with the
  // limit there no new descriptor fits (those above stay open and usable).
  const int lowestFree = ::dup(0);
  ASSERT_GT(lowestFree, client);
  ::close(lowestFree);
  descriptorLimit limit;
  ASSERT_TRUE(limit.lowerTo(static_cast<rlim_t>(lowestFree)));
  errno = 0;
  const int probe = ::dup(0);
  if (probe >= 0) ::close(probe);
  const sockaddr_in address = loopback(server.port());
  const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // The accept loop meets EMFILE for a while.
  ::usleep(400000);
  limit.restore();
  ASSERT_LT(probe, 0) << "the lowered limit did not take";
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(sendAll(client, "after\n"));
  EXPECT_EQ(receive(client, 10).bytes, "echo:after\n");
  ::close(client);
  // And the next connection is served as usual.
  EXPECT_EQ(exchange(server.port(), "next\n").bytes, "echo:next\n");
}

// Fails its first accepts with the given error numbers, then accepts for real.
class failingServer : public echoServer {
 public:
  explicit failingServer(std::vector<int> errors) : echoServer(2), errors_(std::move(errors)) {}
  ~failingServer() override { stop(false); }
  std::atomic<int> failed{0};

 protected:
  int acceptConnection(void* peer, uint32_t& length) override {
    if (static_cast<size_t>(failed) < errors_.size()) {
      errno = errors_[static_cast<size_t>(failed++)];
      return -1;
    }
    return echoServer::acceptConnection(peer, length);
  }

 private:
  std::vector<int> errors_;
};

TEST(NetServerListenTest, TransientAcceptFailuresDoNotEndTheServer) {
  failingServer server({ECONNABORTED, EINTR, EPROTO, EAGAIN, EMFILE, ENFILE, ENOBUFS});
  server.listenLoopback();
  EXPECT_EQ(exchange(server.port(), "survived\n", 10).bytes, "echo:survived\n");
  EXPECT_EQ(server.failed, 7);
  EXPECT_EQ(exchange(server.port(), "again\n").bytes, "echo:again\n");
}

TEST(NetServerListenTest, AnUnusableSocketEndsTheAcceptLoop) {
  failingServer server({EBADF});
  server.listenLoopback();
  const received answer = exchange(server.port(), "x\n", 1);
  EXPECT_EQ(answer.bytes, "");
  EXPECT_EQ(server.failed, 1);
}

}  // namespace
