#pragma once

// The base of the library's listening TCP servers: one listening socket and one accept
// thread. A new server holds neither a socket nor a running thread; stop (and the
// destructor) end the accept thread before the socket is closed, so that no accept loop
// ever runs over a closed or freed socket.
//
// Servers are IPv4 only; addresses travel as the platform's socket-address bytes (a
// 16-byte sockaddr_in for IPv4).

#include <cstdint>
#include <memory>
#include <string>

#include "rq/socketHandle.h"
#include "rq/threadEx.h"

namespace RQ {

class netStreamBase;

// What the accept loop does after accept failed with an error number: retry at once
// (a connection that died in the queue, an interrupted call), wait a little and retry
// (the process or the system is out of descriptors or memory, which frees up again), or
// end (the socket itself is no longer usable).
enum class acceptFailure { retry, backOff, end };
acceptFailure classifyAcceptError(int errorNumber);

class netServerTCPLite {
 public:
  netServerTCPLite();
  // Stops, then lets the members go; a failure here ends the process.
  virtual ~netServerTCPLite();
  netServerTCPLite(const netServerTCPLite&) = delete;
  netServerTCPLite& operator=(const netServerTCPLite&) = delete;

  // (Re)starts listening on the address: stops a running accept loop, makes a new
  // non-blocking socket (closing the old one), binds it, listens with a backlog of 128
  // and starts the accept thread. Failures raise RQ::network_error and leave the server
  // not accepting.
  void listenOn(const void* address, uint64_t addressLength);

  // Stops and joins the accept thread, then closes the listening socket. Harmless on a
  // server that does not listen.
  void stop();

  // "http://" + address + ":" + port of the listening socket. A server listening on
  // 0.0.0.0 names the first interface address that is neither 0.0.0.0 nor 127.0.0.1
  // (RQ::network_error when there is none).
  std::string getURL() const;

  const socketHandle& listeningSocket() const { return listenSocket_; }
  // The accept thread's name; set before listenOn.
  void setAcceptThreadName(const std::string& name) { acceptThread_.name = name; }

 protected:
  // Called with the address to listen on before any socket is made.
  virtual void onListen(const void* address, uint64_t addressLength);
  // Called once the listening socket exists, before it is bound (socket options).
  virtual void onSocketCreated(socketHandle& socket);
  // Called on the accept thread for every accepted connection, which it then owns.
  virtual void onIncomingConnectionLite(std::shared_ptr<netStreamBase> connection) = 0;

  // One accept on the listening socket: the new descriptor (close-on-exec and
  // non-blocking) with the peer's address, or -1 with errno set. A seam for subclasses
  // that watch or filter connections.
  virtual int acceptConnection(void* peerAddress, uint32_t& peerLength);

  // The accept thread stops first and the socket closes afterwards: for subclasses that
  // stop more (the pool) around it.
  void stopAcceptThread();
  void closeListeningSocket();

  // Descriptor -1 and no time limit while not listening.
  socketHandle listenSocket_;
  threadEx acceptThread_;

 private:
  void acceptLoop();
};

}  // namespace RQ
