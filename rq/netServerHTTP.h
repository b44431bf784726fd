#pragma once

// The library's HTTP/1.1 server: a pooled TCP server whose workers read one request head
// at a time, hand it to onHTTPRequest with its context (RQ::httpReqContext), turn what
// the handler raises into error replies and keep the connection for further requests
// while both sides allow it.
//
// Every wait of a connection times out after the connection time-out; reading one
// request (head and body) must also end within the request deadline, so a client that
// trickles bytes cannot hold a worker. Heads are limited to 4096 bytes a line, 64 header
// lines and 64 KiB in all; a head that breaks a limit, is malformed or runs out of time
// is not answered: the connection is closed.
//
// Where a body ends must be beyond doubt before a handler sees the request, or a proxy in
// front and this server could split the bytes into requests differently (request
// smuggling). A head with both Content-Length and Transfer-Encoding, a Transfer-Encoding
// in an HTTP/1.0 request, or a header name with a blank before its colon is answered 400;
// a Transfer-Encoding other than "chunked" 501; either way the connection then closes.
//
// A connection holds a worker from the moment it waits for a request. Until that
// request's head is complete it may have to give the worker up: when a new connection
// finds every worker busy, of the connections still waiting for a head or reading one,
// the one that has been at it longest is closed and its worker serves the new one. So
// neither idle clients nor clients that trickle heads on many connections keep everyone
// else out: a client that sends its head at once is past that point within moments,
// while the slow ones give way in the order they came. A request whose head is complete
// is never cut off for a newcomer. Threads stay the pool's and the list of those that
// may give way lives on their stacks.
//
// A head may also have a deadline of its own, shorter than the request's, and one peer
// address may be limited to a few connections at once (a new one beyond them is closed
// unserved): then one host that trickles heads on many connections holds no more than
// its few workers, each for no longer than the head deadline, and others get through.
// With every worker taken, a newcomer from an address that holds half its share or
// more takes no worker from a connection that would give way (it is answered 503): what
// gives way is left to the addresses that hold few, which a flood from many addresses
// that each open many connections cannot crowd out.
//
// Where requests carry small bodies only, a server may also give the body a deadline of
// its own and let a connection give way until its body is read as well (or, when the
// handler reads none, until its reply starts): a client that sends a head at once and
// then trickles the body is then given up like one that trickles its head.
//
// A connection that closes after its reply reads what the client still sends for a
// moment (the linger, so that a reset cannot destroy the reply): it gives way meanwhile,
// before any other, as it has been served. A reply may have a deadline from its first
// byte to its last, after which its connection is shut and closed, so a client that
// reads nothing or reads a byte now and then cannot hold a worker through waits that
// each stay within the connection time-out. Where replies are small, a reply that has to
// wait for its client to take bytes may also give way like a head still being read.
// Where one peer address is limited, a connection whose next request is already there
// when a reply starts (pipelined) counts as one more of its address's connections: when
// the address holds its share already, that reply closes the connection, and the client
// sends its further requests again on a new one (within its share).
//
// A newcomer that finds every worker taken and none that may give way waits a moment
// while workers given up for earlier newcomers (a burst) are on their way to them, as
// each lists its new connection at once; one that still finds none is answered
// "503 Service Unavailable" with "Retry-After" (written at once, the connection then
// read out and closed on a thread of its own), so a client can tell a busy server from
// a broken connection; when even that thread is busy it is closed unanswered. One
// beyond its address's share is closed unanswered.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rq/exceptions.h"
#include "rq/netServerTCP.h"

namespace RQ {

class httpConnectionReader;
class httpReqContext;
class netStreamBase;

class netServerHTTP : public netServerTCP {
 public:
  using exception = netServerHTTPException;
  using bad_request = netServerHTTPBadRequest;

  netServerHTTP(uint64_t maxThreads, double connectionTimeout);
  ~netServerHTTP() override;

  double connectionTimeout() const { return connectionTimeout_; }
  const std::string& serverToken() const { return serverToken_; }
  void setServerToken(const std::string& token) { serverToken_ = token; }
  // Seconds allowed for reading one request, head and body (<= 0: no limit); 60 by
  // default. Set before listenOn.
  double requestDeadline() const { return requestDeadline_; }
  void setRequestDeadline(double seconds) { requestDeadline_ = seconds; }
  // Seconds allowed for reading a request head from its first byte (<= 0: only the
  // request deadline); the body has what is left of the request deadline.
  double headDeadline() const { return headDeadline_; }
  void setHeadDeadline(double seconds) { headDeadline_ = seconds; }
  // Connections one peer address may hold at once (0: no limit). Set before listenOn.
  uint64_t maxConnectionsPerPeer() const { return maxConnectionsPerPeer_; }
  void setMaxConnectionsPerPeer(uint64_t count) { maxConnectionsPerPeer_ = count; }
  // Seconds allowed for reading a request body from the end of its head (<= 0: what is
  // left of the request deadline).
  double bodyDeadline() const { return bodyDeadline_; }
  void setBodyDeadline(double seconds) { bodyDeadline_ = seconds; }
  // Whether a connection still reading its request body may give way to a newcomer.
  // Only for servers whose handlers read the body before anything else. Set before
  // listenOn.
  bool slowBodiesGiveWay() const { return slowBodiesGiveWay_; }
  void setSlowBodiesGiveWay(bool giveWay) { slowBodiesGiveWay_ = giveWay; }
  // Seconds a reply may take from the start of its head to its last byte (<= 0: no limit
  // but the connection time-out of each wait). Set before listenOn.
  double replyDeadline() const { return replyDeadline_; }
  void setReplyDeadline(double seconds) { replyDeadline_ = seconds; }
  // Whether a reply waiting for its client to take bytes may give way to a newcomer.
  // Only for servers whose replies are small, which a client that reads fills no buffer
  // with. Set before listenOn.
  bool slowRepliesGiveWay() const { return slowRepliesGiveWay_; }
  void setSlowRepliesGiveWay(bool giveWay) { slowRepliesGiveWay_ = giveWay; }

  // The seconds a "503 Service Unavailable" asks its client to wait before it tries again.
  static constexpr int kRetryAfterSeconds = 2;

 protected:
  // Hands the connection to a free worker, or to the worker of a connection that may give
  // way (one in its linger first, else the one that has waited longest), which is closed
  // for it; answers it 503 when neither is there.
  void onIncomingConnectionLite(std::shared_ptr<netStreamBase> connection) override;
  // The request loop of one connection, on a pool worker.
  void onIncomingConnection(std::shared_ptr<netStreamBase> connection) override;
  // The handler. Exceptions become replies: RQ::denied 403, bad_request 400,
  // RQ::file_not_found 404, RQ::httpBodyTooLarge 413, a request that ran out of time
  // 408, anything else 500. Returning without a reply gives 500 too. Called on several
  // workers at once. The base replies nothing.
  virtual void onHTTPRequest(httpReqContext& context);

  // Seconds (the library's convention: negative waits without limit).
  double connectionTimeout_;
  std::string serverToken_ = "VNRv2/1.0";
  double requestDeadline_ = 60;
  double headDeadline_ = 0;
  uint64_t maxConnectionsPerPeer_ = 0;
  double bodyDeadline_ = 0;
  bool slowBodiesGiveWay_ = false;
  double replyDeadline_ = 0;
  bool slowRepliesGiveWay_ = false;

 private:
  // What a connection that may give way is doing.
  enum class waitStage {
    // Waiting for a request, reading its head (or its body, where bodies give way).
    request,
    // Sending a reply: it may give way only while it waits for the client.
    reply,
    // Closing after its reply: served, it gives way before the others.
    linger
  };
  // A connection whose worker a new one may take.
  struct waitingConnection {
    netStreamBase* stream;
    waitStage stage;
    bool evicted = false;
    // A reply's wait for its client to take bytes.
    std::atomic<bool> blocked{false};
  };
  // Keeps one connection in the list from its wait for a request until its head is
  // complete (leave) or the request loop gives up on it; or through a reply or a linger.
  // A connection given up for a newcomer sets givenUp (when given) as it leaves: its
  // worker is the newcomer's, and the connection must not be listed again (a second
  // newcomer would count on the same worker).
  class waitingSlot {
   public:
    waitingSlot(netServerHTTP& server, netStreamBase& stream, waitStage stage = waitStage::request,
                bool* givenUp = nullptr);
    ~waitingSlot() { leave(); }
    waitingSlot(const waitingSlot&) = delete;
    waitingSlot& operator=(const waitingSlot&) = delete;
    // Leaves the list (once); true when the connection was given up for a newcomer.
    bool leave();
    // A reply's wait for its client begins (true) or ends (false).
    void setBlocked(bool blocked) { entry_.blocked = blocked; }

   private:
    netServerHTTP& server_;
    waitingConnection entry_;
    bool* givenUp_;
    bool listed_ = true;
  };

  void handleRequest(httpReqContext& context, httpConnectionReader& reader);
  // Closes a connection that may give way: the one longest in its linger, else the one
  // that has waited longest (for a complete head, or for its client to take its reply);
  // false when none may.
  bool evictWaitingConnection();
  // After a reply that closes the connection: what the client still sends is read and
  // dropped for a moment, the connection giving way meanwhile, before it closes.
  void closeGracefully(netStreamBase& connection, httpConnectionReader& reader, bool givenUp);
  // Whether the address holds its share of connections (always false without a limit).
  bool peerAtShare(const std::string& peer);
  // Queues the job for the worker of a connection that gives way; false when none does,
  // also after a moment's wait for the workers given up for earlier newcomers.
  bool takeWorkerFor(const std::function<void()>& job);
  // The 503 for a newcomer no worker can take.
  void refuseBusy(std::shared_ptr<netStreamBase> connection);

  // Counts the connection for its peer address: the address's count with it; 0
  // (nothing counted) when the address holds its limit already.
  uint64_t admitPeer(const std::string& peer);
  void releasePeer(const std::string& peer);

  std::mutex waitingLock_;
  // In the order they began to wait: the first has waited longest.
  std::list<waitingConnection*> waiting_;
  std::mutex peersLock_;
  // Open connections by peer address (without the port), while a limit is set.
  std::map<std::string, uint64_t> peers_;
  // Jobs queued for workers given up for them, not yet taken up.
  std::atomic<uint64_t> queued_{0};
  // Reads out and closes the connections answered 503; its jobs use nothing of the
  // server's.
  threadPool refusals_;
};

}  // namespace RQ
