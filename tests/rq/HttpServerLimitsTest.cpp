// Clients that send too much or too slowly: an endless request line, too many headers, a
// body over its maximum and a client that trickles bytes are cut off within their limits,
// and the server goes on serving others meanwhile.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpServerSupport.h"
#include "NetServerClient.h"
#include "fixtures/ScratchFolder.h"
#include "rq/httpReqContext.h"

namespace {

using namespace servertest;
using clock_type = std::chrono::steady_clock;

void replyOk(RQ::httpReqContext& context) {
  if (context.method == "POST") {
    const std::string body = context.readBodyText(1024);
    context.replyText("200 OK", ("got " + std::to_string(body.size())).c_str());
    return;
  }
  context.replyText("200 OK", "ok");
}

// curl's answer from another client while a bad one is being dealt with.
bool othersAreServed(const functionServer& server) {
  const curlResult result = runCurl("'" + server.url("/") + "'");
  return result.status == 0 && result.output == "ok";
}

TEST(HttpServerLimitsTest, AnEndlessRequestLineIsCutOff) {
  functionServer server(replyOk);
  const auto begin = clock_type::now();
  const int fd = connectTo(server.port());
  sendAll(fd, "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n");
  const received answer = receive(fd, 10);
  ::close(fd);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes, "");
  EXPECT_LT(clock_type::now() - begin, std::chrono::seconds(5));
  EXPECT_TRUE(othersAreServed(server));
  // curl sees the connection end without a reply.
  const curlResult result = runCurl("'" + server.url("/" + std::string(100 * 1024, 'b')) + "'");
  EXPECT_NE(result.status, 0);
}

TEST(HttpServerLimitsTest, AHeaderBlockOverItsCapIsCutOff) {
  functionServer server(replyOk);
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 65; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  std::string large = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 20; ++i) large += "X-H" + std::to_string(i) + ": " + std::string(4000, 'v') + "\r\n";
  std::string fits = "GET / HTTP/1.1\r\nConnection: close\r\n";
  for (int i = 0; i < 60; ++i) fits += "X-H" + std::to_string(i) + ": v\r\n";
  for (const std::string& head : {many, large}) {
    const received answer = exchange(server.port(), head + "\r\n");
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
  }
  EXPECT_TRUE(contains(exchange(server.port(), fits + "\r\n").bytes, "200 OK"));
  EXPECT_TRUE(othersAreServed(server));
}

TEST(HttpServerLimitsTest, ABodyOverItsCapGets413) {
  ScratchFolder folder;
  const std::string big = folder.File("big");
  {
    FILE* file = std::fopen(big.c_str(), "wb");
    const std::string block(4096, 'z');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
  }
  functionServer server(replyOk);
  const curlResult small = runCurl("--data-binary 'twelve bytes' '" + server.url("/") + "'");
  EXPECT_EQ(small.output, "got 12");
  const curlResult result = runCurl("-w '\n%{http_code}' --data-binary @'" + big + "' '" + server.url("/") + "'");
  EXPECT_EQ(result.output.substr(result.output.rfind('\n') + 1), "413") << result.output;
  EXPECT_TRUE(othersAreServed(server));
}

TEST(HttpServerLimitsTest, ATricklingClientIsCutOffAtTheRequestDeadline) {
  // Every single wait is short enough for the connection's time-out; the request as a
  // whole is not.
  functionServer server(replyOk, 8, 10, 1.5);
  const std::string request = "GET / HTTP/1.1\r\nHost: slow\r\nX-Long: " + std::string(60, 'x') + "\r\n\r\n";
  std::atomic<bool> closed{false};
  std::atomic<double> after{0};
  std::thread slow([&] {
    const int fd = connectTo(server.port());
    const auto begin = clock_type::now();
    for (char c : request) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      if (receive(fd, 0.2).closed) break;
    }
    after = std::chrono::duration<double>(clock_type::now() - begin).count();
    closed = receive(fd, 5).closed;
    ::close(fd);
  });
  // Meanwhile the others are served.
  ::usleep(300000);
  EXPECT_TRUE(othersAreServed(server));
  slow.join();
  EXPECT_TRUE(closed);
  EXPECT_LT(after, 4.0);
  EXPECT_GE(after, 1.4);
}

// A connection to the server from the given loopback address (127.0.0.0/8 all reach it).
int connectFrom(const char* source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  const sockaddr_in address = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A head trickled a byte at a time ends at the head's own deadline, long before the
// request's; a body may take longer than the head's deadline, within the request's.
TEST(HttpServerLimitsTest, AHeadIsCutOffAtItsOwnDeadline) {
  functionServer server(replyOk, 8, 10, 60);
  server.setHeadDeadline(1);
  const std::string head = "GET / HTTP/1.1\r\nHost: slow\r\nX-Long: " + std::string(60, 'x') + "\r\n\r\n";
  const int fd = connectTo(server.port());
  size_t sent = 0;
  bool closed = false;
  // Every byte waits 0.2 s: the whole head would take some 20 s.
  for (char c : head) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    if ((closed = receive(fd, 0.2).closed)) break;
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(sent, head.size());

  const int slowBody = connectTo(server.port());
  ASSERT_TRUE(sendAll(slowBody, "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 12\r\n\r\n"));
  const std::string body = "twelve bytes";
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    ASSERT_TRUE(::send(slowBody, &body[i], 1, MSG_NOSIGNAL) == 1);
    EXPECT_FALSE(receive(slowBody, 0.2).closed) << i;
  }
  ASSERT_TRUE(::send(slowBody, &body.back(), 1, MSG_NOSIGNAL) == 1);
  EXPECT_TRUE(contains(receive(slowBody, 5, "got 12").bytes, "got 12"));
  ::close(slowBody);
}

// One address holds at most its share of the workers: a connection beyond it closes
// unserved while other addresses are served, and a share freed is given again.
TEST(HttpServerLimitsTest, OneAddressHoldsNoMoreThanItsShareOfConnections) {
  functionServer server(replyOk, 8, 10, 60);
  server.setMaxConnectionsPerPeer(3);
  // Three heads begun and never finished: each holds a worker.
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    const int fd = connectFrom("127.0.0.5", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET / HT"));
    held.push_back(fd);
  }
  const std::string request = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
  auto served = [&](const char* source) {
    const int fd = connectFrom(source, server.port());
    if (fd < 0) return std::string("no connection");
    sendAll(fd, request);
    const received answer = receive(fd, 5);
    ::close(fd);
    return contains(answer.bytes, "200 OK") ? std::string("served") : std::string(answer.closed ? "closed" : "silent");
  };
  // The server counts a connection once it has accepted it: the fourth of the same
  // address finds the three counted whatever the order of accepting.
  EXPECT_EQ(served("127.0.0.5"), "closed");
  EXPECT_EQ(served("127.0.0.6"), "served");
  EXPECT_EQ(served("127.0.0.1"), "served");
  ::close(held.back());
  held.pop_back();
  // The worker notices the close at its next read; until then the share is still taken.
  std::string again;
  for (int i = 0; i < 100 && (again = served("127.0.0.5")) != "served"; ++i) ::usleep(50000);
  EXPECT_EQ(again, "served");
  for (int fd : held) ::close(fd);
}

// Four workers; a request for "/hold" stays in its handler until released (at most 20 s),
// any other is answered "ok".
class holdingServer {
 public:
  holdingServer()
      : server_(
            [this](RQ::httpReqContext& context) {
              if (context.target == "/hold") {
                std::unique_lock<std::mutex> hold(lock_);
                ++entered_;
                changed_.notify_all();
                changed_.wait_for(hold, std::chrono::seconds(20), [this] { return released_; });
                hold.unlock();
                context.replyText("200 OK", "held");
                return;
              }
              context.replyText("200 OK", "ok");
            },
            4, 30, 60) {}
  ~holdingServer() { release(); }

  uint16_t port() const { return server_.port(); }
  // A connection from the source whose request for "/hold" has been sent.
  int hold(const char* source) {
    const int fd = connectFrom(source, port());
    EXPECT_GE(fd, 0) << source;
    EXPECT_TRUE(sendAll(fd, "GET /hold HTTP/1.1\r\nConnection: close\r\n\r\n")) << source;
    return fd;
  }
  // Waits (at most ten seconds) until that many requests are in their handlers.
  bool holding(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return entered_ >= count; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> open(lock_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // One request with "Connection: close" from the source: "served", "closed" (unserved)
  // or "silent".
  std::string served(const char* source) {
    const int fd = connectFrom(source, port());
    if (fd < 0) return "no connection";
    sendAll(fd, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
    const received answer = receive(fd, 5);
    ::close(fd);
    return contains(answer.bytes, "200 OK") ? "served" : answer.closed ? "closed" : "silent";
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
  // Last: stopped before the members its handler uses go.
  functionServer server_;
};

// With every worker taken, a newcomer takes the worker of the connection that has been
// longest without a complete head, also when that one is in the middle of a head; the
// next in line keeps its worker and finishes its request, and the requests in their
// handlers are answered.
TEST(HttpServerLimitsTest, ANewcomerTakesTheWorkerOfTheConnectionLongestInItsHead) {
  holdingServer server;
  std::vector<int> held{server.hold("127.0.0.20"), server.hold("127.0.0.21")};
  ASSERT_TRUE(server.holding(2));
  // Two kept connections, each answered once and then half-way through its next head:
  // the first has been at it longer than the second.
  std::vector<int> slow;
  for (const char* source : {"127.0.0.10", "127.0.0.11"}) {
    const int fd = connectFrom(source, server.port());
    ASSERT_GE(fd, 0) << source;
    ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(contains(receive(fd, 5, "ok").bytes, "200 OK")) << source;
    ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\nHost: sl"));
    slow.push_back(fd);
    // The server ages a head from when its worker takes the connection up again; half a
    // second apart, a loaded machine cannot turn the two round.
    ::usleep(500000);
  }
  // A few tries, should a worker of the slow ones not have begun its wait yet.
  std::string newcomer;
  for (int i = 0; i < 20 && (newcomer = server.served("127.0.0.1")) != "served"; ++i) ::usleep(100000);
  EXPECT_EQ(newcomer, "served");
  EXPECT_TRUE(receive(slow[0], 5).closed);
  ASSERT_TRUE(sendAll(slow[1], "ow\r\nConnection: close\r\n\r\n"));
  const received finished = receive(slow[1], 5);
  EXPECT_TRUE(contains(finished.bytes, "200 OK")) << finished.bytes;
  for (int fd : slow) ::close(fd);
  server.release();
  for (int fd : held) {
    EXPECT_TRUE(contains(receive(fd, 5, "held").bytes, "held"));
    ::close(fd);
  }
}

// A request whose head is complete never gives way: with every worker in a handler, a
// newcomer is closed unserved and every request held is answered.
TEST(HttpServerLimitsTest, ANewcomerNeverTakesTheWorkerOfARequestBeingServed) {
  holdingServer server;
  std::vector<int> held;
  for (const char* source : {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23"})
    held.push_back(server.hold(source));
  ASSERT_TRUE(server.holding(4));
  EXPECT_EQ(server.served("127.0.0.2"), "closed");
  server.release();
  for (int fd : held) {
    EXPECT_TRUE(contains(receive(fd, 5, "held").bytes, "held"));
    ::close(fd);
  }
}

// Where slow bodies give way, a connection with a complete head still reading its body
// is given up for a newcomer like one in its head, the longest first; the next in line
// finishes its body and is answered, and a request whose body is in, held in its
// handler, keeps its worker. Where they do not (the default), the newcomer is closed
// unserved and every slow body is answered once complete.
TEST(HttpServerLimitsTest, ASlowBodyGivesWayToANewcomerWhereBodiesMay) {
  for (const bool giveWay : {false, true}) {
    SCOPED_TRACE(giveWay ? "bodies give way" : "bodies keep their workers");
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int holding = 0;
    functionServer server(
        [&](RQ::httpReqContext& context) {
          if (context.target != "/hold") return replyOk(context);
          const std::string body = context.readBodyText(1024);
          std::unique_lock<std::mutex> hold(lock);
          ++holding;
          changed.notify_all();
          changed.wait_for(hold, std::chrono::seconds(20), [&] { return released; });
          hold.unlock();
          context.replyText("200 OK", ("held " + body).c_str());
        },
        3, 30, 60);
    server.setSlowBodiesGiveWay(giveWay);
    // One worker in a handler, its body in.
    const int held = connectFrom("127.0.0.20", server.port());
    ASSERT_TRUE(sendAll(held, "POST /hold HTTP/1.1\r\nConnection: close\r\nContent-Length: 4\r\n\r\nfour"));
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return holding == 1; }));
    }
    // Two whose heads are complete and whose bodies trickle, the first older.
    std::vector<int> slow;
    for (const char* source : {"127.0.0.10", "127.0.0.11"}) {
      const int fd = connectFrom(source, server.port());
      ASSERT_GE(fd, 0) << source;
      ASSERT_TRUE(sendAll(fd, "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 6\r\n\r\nab"));
      slow.push_back(fd);
      // Half a second apart: a loaded machine cannot turn the two round.
      ::usleep(500000);
    }
    const std::string request = "GET / HTTP/1.1\r\nConnection: close\r\n\r\n";
    auto newcomer = [&] {
      const int fd = connectFrom("127.0.0.1", server.port());
      if (fd < 0) return std::string("no connection");
      sendAll(fd, request);
      const received answer = receive(fd, 5);
      ::close(fd);
      return contains(answer.bytes, "200 OK") ? std::string("served")
                                              : std::string(answer.closed ? "closed" : "silent");
    };
    if (giveWay) {
      // A few tries, should a worker of the slow ones not have begun its body yet.
      std::string served;
      for (int i = 0; i < 20 && (served = newcomer()) != "served"; ++i) ::usleep(100000);
      EXPECT_EQ(served, "served");
      EXPECT_FALSE(receive(held, 0.2).closed) << "the request in its handler was given up";
      EXPECT_TRUE(receive(slow[0], 5).closed);
    } else {
      EXPECT_EQ(newcomer(), "closed");
      ASSERT_TRUE(sendAll(slow[0], "cdef"));
      EXPECT_TRUE(contains(receive(slow[0], 5, "got 6").bytes, "got 6"));
    }
    ASSERT_TRUE(sendAll(slow[1], "cdef"));
    EXPECT_TRUE(contains(receive(slow[1], 5, "got 6").bytes, "got 6"));
    {
      std::lock_guard<std::mutex> open(lock);
      released = true;
    }
    changed.notify_all();
    const received heldAnswer = receive(held, 5, "held four");
    EXPECT_TRUE(contains(heldAnswer.bytes, "held four")) << heldAnswer.bytes << (heldAnswer.closed ? " (closed)" : "");
    for (int fd : slow) ::close(fd);
    ::close(held);
  }
}

// A body may have a deadline of its own, shorter than what the request has left: a body
// that trickles past it is answered 408 long before the request's deadline, while a body
// that comes within it is answered.
TEST(HttpServerLimitsTest, ABodyIsCutOffAtItsOwnDeadline) {
  functionServer server(replyOk, 8, 10, 60);
  server.setBodyDeadline(1);
  const int slow = connectTo(server.port());
  sendAll(slow, "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab");
  const auto begin = clock_type::now();
  const received answer = receive(slow, 10);
  ::close(slow);
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer.bytes;
  EXPECT_TRUE(answer.closed);
  EXPECT_LT(clock_type::now() - begin, std::chrono::seconds(8));
  const int quick = connectTo(server.port());
  sendAll(quick, "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 4\r\n\r\nfour");
  EXPECT_TRUE(contains(receive(quick, 5, "got 4").bytes, "got 4"));
  ::close(quick);
}

TEST(HttpServerLimitsTest, ASlowBodyIsAnswered408) {
  functionServer server(replyOk, 8, 10, 1);
  const int fd = connectTo(server.port());
  sendAll(fd, "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nab");
  const auto begin = clock_type::now();
  const received answer = receive(fd, 5);
  ::close(fd);
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer.bytes;
  EXPECT_TRUE(contains(answer.bytes, "connection: close"));
  EXPECT_TRUE(answer.closed);
  EXPECT_LT(clock_type::now() - begin, std::chrono::seconds(3));
}

TEST(HttpServerLimitsTest, AnIdleKeptConnectionEndsAfterTheConnectionTimeOut) {
  functionServer server(replyOk, 8, 0.5, 60);
  const int fd = connectTo(server.port());
  sendAll(fd, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(contains(receive(fd, 5, "ok").bytes, "200 OK"));
  const auto begin = clock_type::now();
  EXPECT_TRUE(receive(fd, 5).closed);
  EXPECT_LT(clock_type::now() - begin, std::chrono::seconds(3));
  ::close(fd);
}

}  // namespace
