#pragma once

// A datagram server: one IPv4 UDP socket, optionally joined to a multicast group, and one
// receive thread that hands every datagram to a subclass. Like the TCP servers it waits by
// polling together with the thread's aborter, so stopping never waits for the network.

#include <cstdint>

#include "rq/socketHandle.h"
#include "rq/threadEx.h"

namespace RQ {

class netServerUDP {
 public:
  netServerUDP();
  // Stops the receive thread before the socket closes.
  virtual ~netServerUDP();
  netServerUDP(const netServerUDP&) = delete;
  netServerUDP& operator=(const netServerUDP&) = delete;

  // (Re)opens the socket and starts the receive thread. With a multicast group the
  // socket binds the given (16-byte IPv4) address with the group's port and joins the
  // group on that address's interface; without one it binds the address as given.
  // Socket failures raise RQ::network_error, a malformed group RQ::invalid_input or
  // RQ::overflow.
  void listenOn(const void* address, uint64_t addressLength);
  // Ends the receive thread and closes the socket; harmless when not listening.
  void stop();

  // Sends one datagram from this server's socket (an answer to a sender, or an
  // announcement to a group). RQ::network_error when the system refuses it.
  void sendTo(const void* data, uint64_t size, const void* address, uint64_t addressLength);

  const socketHandle& socket() const { return socket_; }

 protected:
  // Called first by listenOn with the address it was given.
  virtual void onListen(const void* address, uint64_t addressLength);
  // Called on the receive thread, one datagram (at least one byte) at a time; whatever
  // it raises is dropped.
  virtual void onDatagram(const void* data, uint64_t size, const void* sender, uint64_t senderLength) = 0;
  // The group to join as "a.b.c.d:port", or null for a unicast or broadcast socket.
  virtual const char* multicastGroup();

 private:
  void receiveLoop();

  threadEx receiveThread_;
  socketHandle socket_;
};

}  // namespace RQ
