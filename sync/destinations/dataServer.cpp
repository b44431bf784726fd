/*
 * Takes TCP connections from one expected address and passes each to the caller's handler with a
 * time-out set. The address test sits in onIncomingConnectionLite, ahead of the base class's own
 * handling, so a mismatch returns before onIncomingConnection can run the handler.
 */
#include "sync/destinations/dataServer.h"

#include <stdexcept>

#include "rq/netStreamBase.h"
#include "rq/sockets.h"

bool DataServerPeerMatches(RQ::netStreamBase& connection, const RQ::sockAddr& expectedPeer) {
  if (expectedPeer.size() == 0) return false;
  try {
    RQ::sockAddr peer = RQ::socketGetPeerAddress(connection.getSocket());
    // expectedPeer carries port 0, so the peer's port is cleared too; otherwise the same host
    // could compare as different.
    RQ::sockAddrSetPort(peer, 0);
    return RQ::sockAddrEqual(peer, expectedPeer);
  } catch (const std::exception&) {
    return false;
  }
}

dataServer::dataServer(Handler handler, RQ::sockAddr expectedPeer)
    : RQ::netServerTCP(1), handler_(std::move(handler)), expectedPeer_(std::move(expectedPeer)) {
  setAcceptThreadName("dariva2000 data server");
  pool_.name = "dariva2000 data server";
}

// The pool's workers use the handler: they end before it goes.
dataServer::~dataServer() { stop(false); }

void dataServer::onIncomingConnectionLite(std::shared_ptr<RQ::netStreamBase> connection) {
  if (!DataServerPeerMatches(*connection, expectedPeer_)) return;
  RQ::netServerTCP::onIncomingConnectionLite(std::move(connection));
}

void dataServer::onIncomingConnection(std::shared_ptr<RQ::netStreamBase> connection) {
  connection->setTimeout(kConnectionTimeout);
  if (!handler_) throw std::bad_function_call();
  handler_(*connection);
}
