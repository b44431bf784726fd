// The datagram server on loopback: receiving and answering, empty datagrams, multicast
// group texts, stopping; and the host name.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "NetServerClient.h"
#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/hostName.h"
#include "rq/netServerUDP.h"
#include "rq/sockets.h"
#include "rq/wait.h"
#include "rq/waitable.h"

namespace {

using namespace servertest;

// Answers every datagram with "re:" and its bytes; remembers what came.
class answeringServer : public RQ::netServerUDP {
 public:
  explicit answeringServer(const char* group = nullptr) : group_(group) {}
  ~answeringServer() override { stop(); }

  uint16_t port() const { return RQ::socketGetLocalPort(socket()); }

  std::mutex lock;
  std::vector<std::string> datagrams;
  RQ::waitable arrived;
  int listenCalls = 0;

 protected:
  void onListen(const void*, uint64_t) override { ++listenCalls; }
  void onDatagram(const void* data, uint64_t size, const void* sender, uint64_t senderLength) override {
    const std::string text(static_cast<const char*>(data), size);
    {
      std::lock_guard<std::mutex> hold(lock);
      datagrams.push_back(text);
    }
    arrived.setOnce();
    if (text == "throw") throw RQ::invalid_input();
    const std::string answer = "re:" + text;
    sendTo(answer.data(), answer.size(), sender, senderLength);
  }
  const char* multicastGroup() override { return group_; }

 private:
  const char* group_;
};

void listenLoopback(RQ::netServerUDP& server, uint16_t port = 0) {
  const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", port);
  server.listenOn(address.data(), address.size());
}

// Sends a datagram from a new socket and waits for one answer.
std::string ask(uint16_t port, const std::string& text, double seconds = 5) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const received answer = receive(fd, seconds, "re:");
  ::close(fd);
  return answer.bytes;
}

TEST(NetServerUDPTest, ReceivesAndAnswersDatagrams) {
  answeringServer server;
  listenLoopback(server);
  EXPECT_EQ(server.listenCalls, 1);
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(ask(server.port(), "ping"), "re:ping");
  EXPECT_EQ(ask(server.port(), std::string(1000, 'x')), "re:" + std::string(1000, 'x'));
  // A handler that raises does not end the service.
  EXPECT_EQ(ask(server.port(), "throw", 0.5), "");
  EXPECT_EQ(ask(server.port(), "after"), "re:after");
}

TEST(NetServerUDPTest, AnEmptyDatagramIsNotPassedOn) {
  answeringServer server;
  listenLoopback(server);
  EXPECT_EQ(ask(server.port(), "", 0.5), "");
  EXPECT_EQ(ask(server.port(), "one"), "re:one");
  std::lock_guard<std::mutex> hold(server.lock);
  ASSERT_EQ(server.datagrams.size(), 1u);
  EXPECT_EQ(server.datagrams[0], "one");
}

TEST(NetServerUDPTest, MalformedGroupTextsAreRefused) {
  struct row {
    const char* group;
    bool overflow;
  };
  for (const row& r : {row{"239.255.255.250", false}, row{"239.255.255.250:70000", true},
                       row{"239.255.255.250:19x0", false}}) {
    answeringServer server(r.group);
    const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", 0);
    if (r.overflow)
      EXPECT_THROW(server.listenOn(address.data(), address.size()), RQ::overflow) << r.group;
    else
      EXPECT_THROW(server.listenOn(address.data(), address.size()), RQ::invalid_input) << r.group;
    EXPECT_EQ(server.socket().fd, -1);
  }
  // A group needs an IPv4 address to take its interface from.
  answeringServer server("239.255.255.250:1900");
  const unsigned char shortAddress[8] = {};
  EXPECT_THROW(server.listenOn(shortAddress, sizeof shortAddress), RQ::invalid_input);
}

TEST(NetServerUDPTest, AGroupBindsItsPortAndJoinsOnTheGivenInterface) {
  // A free port for the group: taken from a socket that is closed again.
  RQ::socketHandle probe;
  RQ::socketCreateUDP(probe);
  const RQ::sockAddr any = RQ::sockAddrParse("127.0.0.1", 0);
  RQ::socketBindAddress(probe, any);
  const uint16_t groupPort = RQ::socketGetLocalPort(probe);
  RQ::socketClose(probe);

  const std::string group = "239.255.255.250:" + std::to_string(groupPort);
  answeringServer server(group.c_str());
  const RQ::sockAddr address = RQ::sockAddrParse("127.0.0.1", 4321);  // its port is replaced
  server.listenOn(address.data(), address.size());
  EXPECT_EQ(server.port(), groupPort);
  const RQ::sockAddr local = RQ::socketGetLocalAddress(server.socket());
  EXPECT_TRUE(RQ::sockAddrIsLoopback(local));
  EXPECT_EQ(ask(groupPort, "unicast"), "re:unicast");
}

TEST(NetServerUDPTest, StopEndsTheThreadAndFreesThePort) {
  const int before = threadCount();
  answeringServer server;
  listenLoopback(server);
  const uint16_t port = server.port();
  EXPECT_EQ(ask(port, "a"), "re:a");
  EXPECT_EQ(threadCount(), before + 1);
  server.stop();
  EXPECT_TRUE(threadsSettleAt(before));
  EXPECT_EQ(server.socket().fd, -1);
  // Without any reuse option, a plain socket gets the port at once.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  // Listening again restarts it.
  listenLoopback(server, port);
  EXPECT_EQ(ask(port, "b"), "re:b");
  server.stop();
  server.stop();
}

TEST(NetServerUDPTest, HostNameIsTheSystemsName) {
  std::ifstream file("/proc/sys/kernel/hostname");
  std::string expected;
  std::getline(file, expected);
  EXPECT_FALSE(RQ::getHostName().empty());
  if (!expected.empty()) {
    EXPECT_EQ(RQ::getHostName(), expected);
  }
}

}  // namespace
