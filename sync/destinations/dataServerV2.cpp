/*
 * Serves one fixed file over HTTP to one expected address and tracks how long it has gone without
 * a request. Request threads update connected_, activeRequests_ and idle_ under lock_, which
 * IdleSeconds also takes. The reply runs outside the lock, so a long transfer holds up neither
 * other requests nor the query.
 */
#include "sync/destinations/dataServerV2.h"

#include "rq/httpReqContext.h"
#include "rq/netStreamBase.h"
#include "sync/destinations/dataServer.h"

dataServerV2::dataServerV2(std::string filePath, RQ::sockAddr expectedPeer)
    : RQ::netServerHTTP(kThreads, kConnectionTimeout),
      expectedPeer_(std::move(expectedPeer)),
      filePath_(std::move(filePath)) {
  setAcceptThreadName("dariva2000 data server v2");
  pool_.name = "dariva2000 data server v2";
}

// Requests being served use the members: they end before the members go.
dataServerV2::~dataServerV2() { stop(false); }

double dataServerV2::IdleSeconds() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!connected_) return -1;
  if (activeRequests_ != 0) return 0;
  return idle_.elapsed();
}

void dataServerV2::onIncomingConnectionLite(std::shared_ptr<RQ::netStreamBase> connection) {
  if (!DataServerPeerMatches(*connection, expectedPeer_)) return;
  RQ::netServerHTTP::onIncomingConnectionLite(std::move(connection));
}

void dataServerV2::onHTTPRequest(RQ::httpReqContext& context) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    connected_ = true;
    ++activeRequests_;
  }
  // The destructor counts the request out even when replyFile throws. With two overlapping
  // requests, the first to end takes the count from 2 to 1 and leaves idle_ alone; the second
  // reaches 0 and starts it.
  struct leaving {
    dataServerV2& server;
    ~leaving() {
      std::lock_guard<std::mutex> hold(server.lock_);
      if (--server.activeRequests_ == 0) server.idle_.start();
    }
  } counted{*this};
  context.replyFile(filePath_, "application/binary");
}
