#include "rq/netServerHTTP.h"

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rq/addressInfo.h"
#include "rq/elapsedTimer.h"
#include "rq/httpConnectionReader.h"
#include "rq/httpMessages.h"
#include "rq/httpReqContext.h"
#include "rq/matchPattern.h"
#include "rq/netStreamBase.h"
#include "rq/onLeaving.h"
#include "rq/sockets.h"
#include "rq/threadPriority.h"
#include "rq/timerThread.h"
#include "rq/wait.h"

namespace RQ {

namespace {

constexpr uint64_t maxHeadLine = 4096;
constexpr uint64_t maxHeadLines = 64;

// After a reply that closes the connection, what the client still sends is read and
// dropped for a moment before the socket closes: closing with unread bytes makes the
// system send a reset, which can destroy the reply before the client has read it.
constexpr double lingerSeconds = 1.0;
constexpr uint64_t lingerBytes = 262144;

// A reply to an older version repeats the request's version text in its status line:
// only a real version may get there.
bool isHttpVersion(const std::string& version) {
  patternCapture digits[2];
  return matchPattern(version.c_str(), "HTTP/%u.%u", digits, 2, false);
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The reply a head gets before any handler sees it when where its body ends is in doubt;
// null when the framing is sound.
const char* framingFault(const httpReqContext& head) {
  for (const auto& header : head.headers)
    for (char c : header.first)
      if (isBlankOrTab(c)) return "400 Bad Request";
  if (!head.hasHeader("transfer-encoding")) return nullptr;
  if (head.contentLength != httpReqContext::openLength || !head.isHTTP11()) return "400 Bad Request";
  if (!isChunkedCoding(head)) return "501 Not Implemented";
  return nullptr;
}

// Whether the request has a body to read: a chunked one, or a length above zero.
bool hasBody(const httpReqContext& head) {
  if (head.hasHeader("transfer-encoding")) return true;
  return head.contentLength != httpReqContext::openLength && head.contentLength > 0;
}

// Reads and drops what the client still sends, for the linger's time at most; the
// sending side is shut already.
void lingerRead(netStreamBase& connection) {
  try {
    socketHandle& socket = connection.getSocket();
    socket.timeout = lingerSeconds;
    elapsedTimer timer;
    timer.start();
    unsigned char sink[4096];
    uint64_t dropped = 0;
    while (dropped < lingerBytes && timer.elapsed() < lingerSeconds) {
      connection.waitReadable();
      const uint64_t count = connection.readAvailable(sink, sizeof sink);
      if (count == 0 && connection.read(sink, 1) == 0) return;
      dropped += count;
    }
  } catch (const user_abort&) {
    throw;
  } catch (const std::exception&) {
    // Time-out or reset: the connection closes either way.
  }
}

// The answer of a newcomer that no worker can take: small enough for any socket's
// buffer, so it is written at once, before the request is read.
const std::string& busyReply() {
  static const std::string text = [] {
    static const char body[] = "Service Unavailable";
    return std::string("HTTP/1.1 503 Service Unavailable\r\nRetry-After: ") +
           std::to_string(netServerHTTP::kRetryAfterSeconds) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(sizeof body - 1) +
           "\r\nConnection: close\r\n\r\n" + body;
  }();
  return text;
}

// How long a newcomer that finds nothing to give way waits, while workers given up for
// earlier newcomers are on their way to them: at most burstWaits pauses of burstPause.
constexpr int burstWaits = 50;
constexpr double burstPause = 0.002;

// The threads that read out the connections answered 503: a few, as each holds one for
// the linger's time at most, and beyond them a refusal closes at once.
constexpr uint64_t refusalThreads = 2;

}  // namespace

netServerHTTP::netServerHTTP(uint64_t maxThreads, double connectionTimeout)
    : netServerTCP(maxThreads), connectionTimeout_(connectionTimeout), refusals_(refusalThreads, threadPriority()) {}

// A subclass stops the server in its own destructor before its members go; stopping
// here as well keeps a request being served from outliving the token it replies with.
netServerHTTP::~netServerHTTP() { stop(false); }

void netServerHTTP::onHTTPRequest(httpReqContext&) {}

uint64_t netServerHTTP::admitPeer(const std::string& peer) {
  std::lock_guard<std::mutex> lock(peersLock_);
  uint64_t& count = peers_[peer];
  if (count >= maxConnectionsPerPeer_) {
    if (count == 0) peers_.erase(peer);
    return 0;
  }
  return ++count;
}

bool netServerHTTP::peerAtShare(const std::string& peer) {
  if (maxConnectionsPerPeer_ == 0) return false;
  std::lock_guard<std::mutex> lock(peersLock_);
  const auto found = peers_.find(peer);
  return found != peers_.end() && found->second >= maxConnectionsPerPeer_;
}

void netServerHTTP::releasePeer(const std::string& peer) {
  std::lock_guard<std::mutex> lock(peersLock_);
  const auto found = peers_.find(peer);
  if (found == peers_.end()) return;
  if (--found->second == 0) peers_.erase(found);
}

void netServerHTTP::onIncomingConnectionLite(std::shared_ptr<netStreamBase> connection) {
  if (maxConnectionsPerPeer_ == 0) {
    const auto job = [this, connection]() { onIncomingConnection(connection); };
    if (pool_.tryAdd(job)) return;
    if (takeWorkerFor(job)) return;
    refuseBusy(std::move(connection));
    return;
  }
  std::string peer;
  try {
    peer = sockAddrToParts(socketGetPeerAddress(connection->getSocket())).first;
  } catch (const std::exception&) {
    return;  // gone already
  }
  // Beyond its share the connection is closed before it costs a worker.
  const uint64_t held = admitPeer(peer);
  if (held == 0) return;
  // The count is released with the job, whether it ran or was dropped unstarted.
  struct peerSlot {
    netServerHTTP& server;
    std::string peer;
    ~peerSlot() { server.releasePeer(peer); }
  };
  // Made in place: a moved-from copy would release the count twice.
  std::shared_ptr<peerSlot> counted(new peerSlot{*this, peer});
  {
    const auto job = [this, connection, counted]() { onIncomingConnection(connection); };
    if (pool_.tryAdd(job)) return;
    // With every worker taken, an address that holds half its share already takes none
    // from others: what gives way is left to addresses that hold few.
    if (held <= (maxConnectionsPerPeer_ + 1) / 2 && takeWorkerFor(job)) return;
  }
  // Not served: its address's count goes with the job.
  counted.reset();
  refuseBusy(std::move(connection));
}

bool netServerHTTP::takeWorkerFor(const std::function<void()>& job) {
  for (int wait = 0;; ++wait) {
    if (evictWaitingConnection()) {
      // The evicted connection's worker ends it at once and takes this job from the
      // queue. Counted while it waits there, also when the pool drops it unstarted.
      struct queuedJob {
        std::atomic<uint64_t>& count;
        ~queuedJob() { --count; }
      };
      ++queued_;
      std::shared_ptr<queuedJob> waiting(new queuedJob{queued_});
      pool_.add([waiting, job]() mutable {
        waiting.reset();
        job();
      });
      return true;
    }
    // Nothing may give way now. When workers given up for earlier newcomers have not
    // taken them up yet (a burst of newcomers), each lists its new connection within
    // moments, and what is served lingers after it: the newcomer waits that long
    // (further newcomers wait in the system's queue meanwhile) rather than be refused.
    if (queued_ == 0 || wait >= burstWaits) return false;
    sleep(burstPause);
  }
}

void netServerHTTP::refuseBusy(std::shared_ptr<netStreamBase> connection) {
  if (!connection) return;  // no stream to answer on: dropped
  try {
    // The accepted socket does not block: what does not fit at once is not waited for.
    const std::string& reply = busyReply();
    if (connection->writeAvailable(reply.data(), reply.size()) != reply.size()) return;
    connection->shutdown(SHUT_WR);
  } catch (const std::exception&) {
    return;  // gone already
  }
  // Closing with the request unread would reset the connection, which can destroy the
  // reply before the client has read it. When no refusal thread is free it closes now.
  refusals_.tryAdd([connection] { lingerRead(*connection); });
}

bool netServerHTTP::evictWaitingConnection() {
  std::lock_guard<std::mutex> lock(waitingLock_);
  auto chosen = waiting_.end();
  for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
    const waitingConnection& entry = **at;
    if (entry.stage == waitStage::linger) {
      chosen = at;
      break;
    }
    if (chosen == waiting_.end() && (entry.stage == waitStage::request || entry.blocked)) chosen = at;
  }
  if (chosen == waiting_.end()) return false;
  waitingConnection* given = *chosen;
  waiting_.erase(chosen);
  given->evicted = true;
  // Wakes the worker's wait, read or write with the end of the stream. The descriptor
  // stays open until that worker has left the list, which it does under this lock.
  const int fd = given->stream->getSocket().fd;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  return true;
}

netServerHTTP::waitingSlot::waitingSlot(netServerHTTP& server, netStreamBase& stream, waitStage stage,
                                        bool* givenUp)
    : server_(server), entry_{&stream, stage}, givenUp_(givenUp) {
  std::lock_guard<std::mutex> lock(server_.waitingLock_);
  server_.waiting_.push_back(&entry_);
}

bool netServerHTTP::waitingSlot::leave() {
  std::lock_guard<std::mutex> lock(server_.waitingLock_);
  if (listed_ && !entry_.evicted) server_.waiting_.remove(&entry_);
  listed_ = false;
  if (entry_.evicted && givenUp_) *givenUp_ = true;
  return entry_.evicted;
}

void netServerHTTP::onIncomingConnection(std::shared_ptr<netStreamBase> connection) {
  netStreamBase& stream = *connection;
  stream.setTimeout(connectionTimeout_);
  sockAddr peer;
  std::string peerHost;
  try {
    peer = socketGetPeerAddress(stream.getSocket());
    peerHost = sockAddrToParts(peer).first;
    // Replies go out as head and body writes: without this the body of a reply could
    // wait for the acknowledgement of its head.
    socketSetNoDelay(stream.getSocket(), true);
  } catch (const std::exception&) {
    // A connection that is already gone fails at its first read.
  }
  httpConnectionReader reader(stream);
  // Set when the connection was given up for a newcomer: it does not linger.
  bool givenUp = false;
  // Set when a reply was cut off, at its deadline or for a newcomer: what it still had
  // to send is dropped with a reset rather than sent after all.
  bool cutShort = false;
  // The reply's place in the list of those that may give way, where replies may, and
  // its deadline, which shuts the connection when it passes.
  std::optional<waitingSlot> replying;
  onLeavingHandle replyTimer;
  std::shared_ptr<std::atomic<bool>> replyExpired;
  const auto endReply = [&] {
    // Under the timer lock: no call runs once the handle is released.
    replyTimer.reset();
    if (replyExpired && *replyExpired) cutShort = true;
    replyExpired.reset();
    if (replying && replying->leave()) cutShort = true;
    replying.reset();
  };
  try {
    for (;;) {
      httpReqContext context;
      context.stream = &stream;
      context.reader = &reader;
      context.peerAddress = peer;
      context.serverToken = &serverToken_;
      context.replyStarting = [&] {
        // A request already there behind this one counts as one more connection of its
        // address: beyond the address's share, this reply ends the connection.
        if (maxConnectionsPerPeer_ > 0 && reader.isReadable() && peerAtShare(peerHost)) context.mustClose = true;
        if (replyDeadline_ > 0) {
          const int fd = stream.getSocket().fd;
          replyExpired = std::make_shared<std::atomic<bool>>(false);
          // Under the timer lock: no call runs once the handle is released (endReply),
          // before the descriptor can close.
          replyTimer = registerTimer(
              replyDeadline_,
              [expired = replyExpired, fd] {
                if (expired->exchange(true)) return;
                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
              },
              true);
        }
        if (slowRepliesGiveWay_) {
          replying.emplace(*this, stream, waitStage::reply, &givenUp);
          context.replyWaits = [&replying](bool blocked) { replying->setBlocked(blocked); };
        }
      };
      // Until its head is complete, the connection gives way to a newcomer when every
      // worker is taken and it has waited longest.
      waitingSlot waiting(*this, stream, waitStage::request, &givenUp);
      // Between requests the connection may stay idle for the connection time-out; the
      // request's own time starts with its first bytes.
      if (!reader.waitForRequest()) break;
      const bool headTimed = headDeadline_ > 0 && (requestDeadline_ <= 0 || headDeadline_ < requestDeadline_);
      if (headTimed || bodyDeadline_ > 0) {
        elapsedTimer head;
        head.start();
        reader.beginRequest(headTimed ? headDeadline_ : requestDeadline_);
        if (!readRequestHead(context, reader, maxHeadLine, maxHeadLines)) break;
        // The body has what is left of the request's time, or its own shorter deadline.
        if (reader.endRequest()) break;
        double left = requestDeadline_ <= 0 ? 0 : requestDeadline_ - head.elapsed();
        if (requestDeadline_ > 0 && left <= 0) break;
        if (bodyDeadline_ > 0 && (left <= 0 || bodyDeadline_ < left)) left = bodyDeadline_;
        reader.beginRequest(left);
      } else {
        reader.beginRequest(requestDeadline_);
        if (!readRequestHead(context, reader, maxHeadLine, maxHeadLines)) break;
      }
      if (slowBodiesGiveWay_ && hasBody(context)) {
        // Still one that may give way, until its body is in (or its reply starts).
        context.bodyEnded = [&waiting] { return waiting.leave(); };
      } else if (waiting.leave()) {
        // A head completed as its connection was given up: the socket is shut already.
        givenUp = true;
        break;
      }
      if (!isHttpVersion(context.version)) break;
      if (const char* fault = framingFault(context)) {
        context.mustClose = true;
        context.replyText(fault, fault + 4);
        break;
      }
      handleRequest(context, reader);
      context.bodyEnded = nullptr;
      context.replyWaits = nullptr;
      endReply();
      if (waiting.leave()) givenUp = true;
      if (givenUp || cutShort) break;
      reader.endRequest();
      if (context.closeAfterReply || reader.expired()) break;
    }
  } catch (const user_abort&) {
    endReply();
    throw;
  } catch (const std::exception&) {
    // A head that was malformed, too large or too slow, or a reply that failed half-way
    // or ran out of time: nothing more is said on this connection.
  }
  endReply();
  reader.endRequest();
  if (cutShort) {
    // The close resets the connection: the rest of the reply, which may be megabytes
    // waiting in the socket's buffer for a client that does not read, goes at once.
    try {
      const ::linger reset{1, 0};
      socketSetOption(stream.getSocket(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    } catch (const std::exception&) {
    }
    return;
  }
  closeGracefully(stream, reader, givenUp);
}

void netServerHTTP::closeGracefully(netStreamBase& connection, httpConnectionReader& reader, bool givenUp) {
  // The receiving side is shut already: by the request's deadline, or for a newcomer
  // (which counts on this worker, so the connection is not listed again).
  if (reader.expired() || givenUp) {
    connection.shutdown(SHUT_WR);
    return;
  }
  // Served: the first to give way, listed before its client can see the end of the
  // reply, so that a newcomer the client sends then finds this worker to take.
  waitingSlot lingering(*this, connection, waitStage::linger);
  connection.shutdown(SHUT_WR);
  lingerRead(connection);
}

void netServerHTTP::handleRequest(httpReqContext& context, httpConnectionReader& reader) {
  try {
    try {
      onHTTPRequest(context);
    } catch (const user_abort&) {
      throw;
    } catch (const denied&) {
      context.replyText("403 Forbidden", "Access denied.");
    } catch (const bad_request&) {
      context.replyText("400 Bad Request", "Bad request.");
    } catch (const file_not_found&) {
      context.replyText("404 Not Found", "No such file.");
    } catch (const httpBodyTooLarge&) {
      if (!context.replied) context.replyText("413 Payload Too Large", "Request body too large.");
    } catch (const std::exception&) {
      if (!context.replied) {
        if (reader.expired()) {
          context.mustClose = true;
          context.replyText("408 Request Timeout", "Request timeout.");
        } else {
          httpReqContext::headerMap headers;
          headers["content-type"] = "text/plain";
          static const char text[] = "Internal Server Error";
          context.reply("500 Internal Server Error", headers, text, sizeof text - 1);
        }
      } else {
        // The reply started and did not finish: the client cannot tell where it ends.
        context.closeAfterReply = true;
      }
    }
  } catch (const user_abort&) {
    throw;
  } catch (...) {
    // The error reply itself failed (a reply had already begun): the connection ends.
    context.closeAfterReply = true;
    throw;
  }
  if (!context.replied) {
    httpReqContext::headerMap headers;
    headers["content-type"] = "text/plain";
    static const char text[] = "Internal Server Error";
    context.reply("500 Internal Server Error", headers, text, sizeof text - 1);
  }
}

}  // namespace RQ
