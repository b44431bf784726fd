// Clients that send too much or too slowly: an endless request line, too many headers, a
// body over its maximum and a client that trickles bytes are cut off within their limits,
// and the server goes on serving others meanwhile.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// One request with "Connection: close" from the source: "served", "busy" (answered 503
// with the time to wait, and closed), "closed" (unserved) or "silent".
std::string outcome(const char* source, uint16_t port) {
  const int fd = connectFrom(source, port);
  if (fd < 0) return "no connection";
  sendAll(fd, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  const received answer = receive(fd, 5);
  ::close(fd);
  if (contains(answer.bytes, "200 OK")) return "served";
  if (answer.bytes.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 && contains(answer.bytes, "\r\nRetry-After: 2\r\n") &&
      answer.closed)
    return "busy";
  return answer.closed ? "closed" : "silent";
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
  // One request with "Connection: close" from the source: "served", "busy" (answered
  // 503), "closed" (unserved) or "silent".
  std::string served(const char* source) { return outcome(source, port()); }
  functionServer& server() { return server_; }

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
// newcomer is answered "503 Service Unavailable" with "Retry-After" (curl shows the
// status), and every request held is answered.
TEST(HttpServerLimitsTest, ANewcomerNeverTakesTheWorkerOfARequestBeingServed) {
  holdingServer server;
  std::vector<int> held;
  for (const char* source : {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23"})
    held.push_back(server.hold(source));
  ASSERT_TRUE(server.holding(4));
  EXPECT_EQ(server.served("127.0.0.2"), "busy");
  // Many at once: each is answered or, once the threads that read the refused ones out
  // are busy, closed; none is left waiting.
  std::vector<int> many;
  for (int i = 0; i < 20; ++i) many.push_back(connectFrom("127.0.0.3", server.port()));
  for (int fd : many) {
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  }
  for (int fd : many) {
    const received answer = receive(fd, 5);
    EXPECT_TRUE(answer.closed);
    EXPECT_TRUE(answer.bytes.empty() || answer.bytes.rfind("HTTP/1.1 503 ", 0) == 0) << answer.bytes;
    ::close(fd);
  }
  const curlResult curl = runCurl("-w '%{http_code}' -o /dev/null '" + server.server().url("/") + "'");
  EXPECT_EQ(curl.output, "503") << curl.output;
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
      EXPECT_EQ(outcome("127.0.0.1", server.port()), "busy");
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

// A connection that closes after its reply reads what its client still sends for a
// moment: meanwhile it gives way to a newcomer, before a connection still in its head.
// Three workers held in handlers, the fourth lingering after a reply its client never
// reads out or closes: the newcomer is served, and the one in its head keeps its worker.
TEST(HttpServerLimitsTest, AConnectionInItsLingerGivesWayFirst) {
  holdingServer server;
  std::vector<int> held{server.hold("127.0.0.20"), server.hold("127.0.0.21"), server.hold("127.0.0.22")};
  ASSERT_TRUE(server.holding(3));
  // The linger lasts a second at most: a few tries, should a loaded machine let one pass
  // before the newcomer comes.
  std::string newcomer;
  for (int i = 0; i < 5 && newcomer != "served"; ++i) {
    const int lingering = connectFrom("127.0.0.10", server.port());
    ASSERT_GE(lingering, 0);
    ASSERT_TRUE(sendAll(lingering, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"));
    // The reply and the end of the server's sending side: the worker lingers now.
    const received reply = receive(lingering, 5);
    ASSERT_TRUE(contains(reply.bytes, "200 OK")) << reply.bytes;
    newcomer = server.served("127.0.0.1");
    ::close(lingering);
  }
  EXPECT_EQ(newcomer, "served");
  server.release();
  for (int fd : held) {
    EXPECT_TRUE(contains(receive(fd, 5, "held").bytes, "held"));
    ::close(fd);
  }
}

// Where one address holds a share of the connections, a newcomer from an address that
// holds half its share already takes no worker from a connection that would give way:
// with every worker taken, it is answered 503 and the slow heads keep their workers,
// while a newcomer from an address that holds none takes the worker of the oldest.
TEST(HttpServerLimitsTest, WithEveryWorkerTakenAnAddressHoldingHalfItsShareTakesNoWorker) {
  holdingServer server;
  server.server().setMaxConnectionsPerPeer(4);
  std::vector<int> held{server.hold("127.0.0.20"), server.hold("127.0.0.21")};
  ASSERT_TRUE(server.holding(2));
  // Two heads begun and never finished, from one address: half its share.
  std::vector<int> slow;
  for (int i = 0; i < 2; ++i) {
    const int fd = connectFrom("127.0.0.50", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\nHost: sl"));
    slow.push_back(fd);
    ::usleep(300000);
  }
  EXPECT_EQ(server.served("127.0.0.50"), "busy");
  EXPECT_FALSE(receive(slow[0], 0.2).closed);
  EXPECT_FALSE(receive(slow[1], 0.2).closed);
  EXPECT_EQ(server.served("127.0.0.1"), "served");
  EXPECT_TRUE(receive(slow[0], 5).closed);
  for (int fd : slow) ::close(fd);
  server.release();
  for (int fd : held) {
    EXPECT_TRUE(contains(receive(fd, 5, "held").bytes, "held"));
    ::close(fd);
  }
}

// A client that asks for a reply larger than the sockets' buffers and reads none of it.
int unreadReply(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A small window: the server's writes wait after a few hundred kilobytes.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !sendAll(fd, request)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what the server sends until it closes or the limit passes, slowly: a kilobyte
// every fifth of a second, each wait far within the connection's time-out.
received readSlowly(int fd, double seconds) {
  received result;
  const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  while (clock_type::now() < end) {
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      result.closed = true;
      break;
    }
    if (n > 0) result.bytes.append(buffer, static_cast<size_t>(n));
    ::usleep(200000);
  }
  return result;
}

const std::string& bigBody() {
  static const std::string body(16 << 20, 'b');
  return body;
}

void replyBig(RQ::httpReqContext& context) {
  if (context.target != "/big") return replyOk(context);
  RQ::httpReqContext::headerMap headers;
  headers["Content-Type"] = "application/octet-stream";
  context.reply("200 OK", headers, bigBody().data(), bigBody().size());
}

// Where replies may give way, one whose client takes no bytes gives its worker to a
// newcomer like a head still being read: it is closed unfinished. Where they may not
// (the default), the newcomer is answered 503 and the reply goes on.
TEST(HttpServerLimitsTest, AReplyItsClientDoesNotTakeGivesWayWhereRepliesMay) {
  for (const bool giveWay : {false, true}) {
    SCOPED_TRACE(giveWay ? "replies give way" : "replies keep their workers");
    functionServer server(replyBig, 1, 30, 60);
    server.setSlowRepliesGiveWay(giveWay);
    const int reader = unreadReply(server.port(), "GET /big HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_GE(reader, 0);
    // The worker's writes wait for the client by now.
    ::usleep(500000);
    // A few tries, should the worker not have begun its wait yet.
    std::string newcomer;
    for (int i = 0; i < 20 && (newcomer = outcome("127.0.0.1", server.port())) != "served" && giveWay; ++i)
      ::usleep(100000);
    if (giveWay) {
      EXPECT_EQ(newcomer, "served");
      // Given up: what the client reads ends before the whole body.
      const received rest = receive(reader, 10);
      EXPECT_TRUE(rest.closed);
      EXPECT_LT(rest.bytes.size(), bigBody().size());
    } else {
      EXPECT_EQ(newcomer, "busy");
      // The reply goes on: the connection is still open, or on a quick machine it has
      // ended after the whole body.
      const received rest = receive(reader, 0.5);
      EXPECT_TRUE(!rest.closed || rest.bytes.size() > bigBody().size()) << rest.bytes.size() << " bytes";
    }
    ::close(reader);
  }
}

// A reply has a deadline from its first byte to its last: a client that reads a
// kilobyte now and then, each wait far within the connection's time-out, loses the
// connection at the deadline, and the worker serves others again. Without a deadline
// (the default) the same client is still being served.
TEST(HttpServerLimitsTest, AReplyEndsAtItsDeadline) {
  for (const double deadline : {0.0, 1.0}) {
    SCOPED_TRACE(deadline > 0 ? "a deadline of a second" : "no deadline");
    functionServer server(replyBig, 1, 10, 60);
    server.setReplyDeadline(deadline);
    const int reader = unreadReply(server.port(), "GET /big HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_GE(reader, 0);
    const received slow = readSlowly(reader, 4);
    ::close(reader);
    EXPECT_LT(slow.bytes.size(), bigBody().size());
    EXPECT_EQ(slow.closed, deadline > 0);
    if (deadline > 0) {
      EXPECT_EQ(slow.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
      std::string again;
      for (int i = 0; i < 20 && (again = outcome("127.0.0.1", server.port())) != "served"; ++i) ::usleep(100000);
      EXPECT_EQ(again, "served");
    }
  }
}

// Where one address holds a share of the connections, a request that is already there
// behind another (pipelined) counts as one more of its address's connections: from an
// address that holds its share, the reply ends the connection ("Connection: close") and
// the request behind is not answered there; from one with room, both are answered on
// the one connection. Requests sent one after the other on a kept connection are never
// pipelined, whatever the address holds.
TEST(HttpServerLimitsTest, APipelinedRequestBeyondItsAddressesShareEndsTheConnection) {
  functionServer server(replyOk, 8, 10, 60);
  server.setMaxConnectionsPerPeer(2);
  const std::string two = "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n";
  auto replies = [](const std::string& bytes) {
    size_t count = 0;
    for (size_t at = bytes.find("HTTP/1.1 200 OK"); at != std::string::npos; at = bytes.find("HTTP/1.1 200 OK", at + 1))
      ++count;
    return count;
  };
  // Room for one more: both answered, the connection kept.
  {
    const int fd = connectFrom("127.0.0.30", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, two));
    const received answer = receive(fd, 1);
    EXPECT_EQ(replies(answer.bytes), 2u) << answer.bytes;
    EXPECT_FALSE(answer.closed);
    EXPECT_FALSE(contains(answer.bytes, "connection: close"));
    ::close(fd);
  }
  // The address holds its share (another connection of it waits idle): one answer, and
  // the connection ends.
  const int idle = connectFrom("127.0.0.31", server.port());
  ASSERT_GE(idle, 0);
  {
    const int fd = connectFrom("127.0.0.31", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, two));
    const received answer = receive(fd, 5);
    EXPECT_EQ(replies(answer.bytes), 1u) << answer.bytes;
    EXPECT_TRUE(contains(answer.bytes, "connection: close")) << answer.bytes;
    EXPECT_TRUE(answer.closed);
    ::close(fd);
  }
  // One request at a time on a kept connection, the share held all the while.
  {
    int fd = -1;
    for (int i = 0; i < 50 && fd < 0; ++i) {
      // The closed one's count goes once its worker is done with it.
      fd = connectFrom("127.0.0.31", server.port());
      if (fd >= 0 && !sendAll(fd, "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n")) {
        ::close(fd);
        fd = -1;
      }
      if (fd < 0) continue;
      const received first = receive(fd, 2, "ok");
      if (!contains(first.bytes, "200 OK")) {
        ::close(fd);
        fd = -1;
        ::usleep(50000);
      }
    }
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"));
    const received second = receive(fd, 2, "ok");
    EXPECT_EQ(replies(second.bytes), 1u) << second.bytes;
    EXPECT_FALSE(contains(second.bytes, "connection: close"));
    ::close(fd);
  }
  ::close(idle);
}

}  // namespace
