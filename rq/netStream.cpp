#include "rq/netStream.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/fdSets.h"
#include "rq/sockets.h"

namespace RQ {

netStream::netStream(int acceptedFd) {
  socket_.fd = acceptedFd;
  socketSetNonBlocking(socket_);
}

netStream::~netStream() {
  callbacks_.clear();
  socketClose(socket_);
}

uint64_t netStream::read(void* buffer, uint64_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  // A cancel is seen at every read and at every wait; the socket is read first and waited
  // on only when it has nothing, so a stream that keeps data queued costs one call per
  // piece, not a wait and a read.
  checkAbort();
  while (done < size) {
    // recv itself, not readAvailable: nothing now (EAGAIN) must not be taken for the end
    // of the stream.
    const ssize_t got = ::recv(socket_.fd, out + done, size - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<uint64_t>(got);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (!socketWouldBlock()) throw network_error();
    waitReadable();
  }
  return done;
}

uint64_t netStream::readAvailable(void* buffer, uint64_t size) {
  if (size == 0) return 0;
  for (;;) {
    const ssize_t got = ::recv(socket_.fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return static_cast<uint64_t>(got);
    if (errno == EINTR) continue;
    if (socketWouldBlock()) return 0;
    throw network_error();
  }
}

void netStream::waitReadable() { socketWait(socket_, true, false); }

bool netStream::isReadable() { return isFdReadable(socket_.fd); }

void netStream::write(const void* data, uint64_t size) {
  const auto* in = static_cast<const unsigned char*>(data);
  uint64_t done = 0;
  while (done < size) {
    waitWritable();
    const uint64_t sent = writeAvailable(in + done, size - done);
    if (sent == 0) throw network_error();
    done += sent;
  }
}

uint64_t netStream::writeAvailable(const void* data, uint64_t size) {
  const size_t piece = static_cast<size_t>(std::min(size, kMaxSendPiece));
  if (piece == 0) return 0;
  for (;;) {
    const ssize_t sent = ::send(socket_.fd, data, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<uint64_t>(sent);
    if (errno == EINTR) continue;
    if (socketWouldBlock()) return 0;
    throw network_error();
  }
}

void netStream::waitWritable() { socketWait(socket_, false, true); }

bool netStream::isWritable() { return isFdWritable(socket_.fd); }

uint64_t netStream::send(const void* data, uint64_t size) {
  const auto* in = static_cast<const unsigned char*>(data);
  uint64_t done = 0;
  while (done < size) {
    const socketReady ready = socketWait(socket_, true, true);
    if (ready.readable) break;
    const uint64_t sent = writeAvailable(in + done, size - done);
    if (sent == 0) throw network_error();
    done += sent;
  }
  return done;
}

void netStream::connect(const std::string& host, const std::string& port, uint32_t flags) {
  if (flags & 1) throw std::runtime_error("SSL not supported");
  connectHost(host, port);
}

void netStream::close() { socketClose(socket_); }

void netStream::addSocketCallback(const socketCallback& callback) { callbacks_.push_back(callback); }

void netStream::openSocket(const addressInfo& info) {
  close();
  checkAbort();
  socketOpen(socket_, info);
  socketSetNonBlocking(socket_);
}

void netStream::connectInfo(const addressInfo& info) {
  try {
    openSocket(info);
    for (auto& callback : callbacks_) callback(socket_, 1);
    socketConnect(socket_, info.address);
    for (auto& callback : callbacks_) callback(socket_, 2);
  } catch (const network_error&) {
    throw network_error_connect();
  }
}

void netStream::connectAddress(const sockAddr& address, int family) {
  addressInfo info;
  info.family = family;
  info.socketType = SOCK_STREAM;
  info.protocol = IPPROTO_TCP;
  info.address = address;
  connectInfo(info);
}

void netStream::connectHost(const std::string& host, const std::string& port, addressInfo* connected) {
  std::vector<addressInfo> records;
  try {
    records = resolve(host, port);
  } catch (const network_error&) {
    throw network_error_connect();
  }
  // Random order spreads the connections over the addresses of a host.
  const size_t n = records.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  for (size_t i = 0; i < n; ++i) std::swap(order[i], order[static_cast<size_t>(std::rand()) % n]);
  for (size_t index : order) {
    checkAbort();
    const addressInfo& info = records[index];
    if (info.family != AF_INET && info.family != AF_INET6) continue;
    try {
      connectInfo(info);
    } catch (const network_error&) {
      continue;
    }
    if (connected) *connected = info;
    return;
  }
  throw network_error_connect();
}

void netStream::acceptOne(const sockAddr& localAddress) {
  socketHandle listener;
  listener.timeout = -1;
  try {
    socketCreateTCP(listener);
    socketSetNonBlocking(listener);
    socketBindAddress(listener, localAddress);
    socketListen(listener, 128);
    socketWait(listener, true, false);
    const int accepted = socketAccept(listener);
    socketClose(listener);
    close();
    socket_.fd = accepted;
    socketSetNonBlocking(socket_);
  } catch (...) {
    socketClose(listener);
    throw;
  }
}

}  // namespace RQ
