#include "rq/netServerUDP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/decimalParsing.h"
#include "rq/exceptions.h"
#include "rq/sockets.h"

namespace RQ {

namespace {

void setIntOption(socketHandle& socket, int level, int name) {
  const int value = 1;
  socketSetOption(socket, level, name, &value, sizeof value);
}

}  // namespace

netServerUDP::netServerUDP() = default;

netServerUDP::~netServerUDP() { stop(); }

void netServerUDP::stop() {
  receiveThread_.stop();
  socketClose(socket_);
}

void netServerUDP::onListen(const void*, uint64_t) {}

const char* netServerUDP::multicastGroup() { return nullptr; }

void netServerUDP::listenOn(const void* address, uint64_t addressLength) {
  stop();
  onListen(address, addressLength);
  socketCreateUDP(socket_);
  socket_.timeout = -1;
  try {
    socketSetNonBlocking(socket_);
    setIntOption(socket_, SOL_SOCKET, SO_BROADCAST);
    setIntOption(socket_, SOL_SOCKET, SO_REUSEADDR);
    setIntOption(socket_, IPPROTO_IP, IP_MULTICAST_LOOP);

    const char* group = multicastGroup();
    if (group) {
      const std::string text(group);
      const size_t colon = text.find(':');
      if (colon == std::string::npos) throw invalid_input();
      const std::string portText = text.substr(colon + 1);
      const uint32_t port = decimalToUInt32(portText.data(), portText.size());
      if (port > 0xFFFF) throw overflow();
      if (addressLength != sizeof(sockaddr_in)) throw invalid_input();
      sockAddr local = sockAddrFromBytes(address, addressLength);
      sockAddrSetPort(local, static_cast<uint16_t>(port));
      socketBindAddress(socket_, local);

      ip_mreq membership{};
      membership.imr_multiaddr.s_addr = ::inet_addr(text.substr(0, colon).c_str());
      membership.imr_interface.s_addr = htonl(sockAddrGetIP(local));
      socketSetOption(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    } else {
      if (addressLength > 4096) throw network_error();
      socketBind(socket_, address, static_cast<unsigned>(addressLength));
    }
    receiveThread_.start([this] { receiveLoop(); }, threadPriority());
  } catch (...) {
    socketClose(socket_);
    throw;
  }
}

void netServerUDP::receiveLoop() {
  std::vector<unsigned char> datagram(65536);
  std::vector<unsigned char> sender(1024);
  for (;;) {
    // Ends with user_abort when the thread is stopped.
    socketWait(socket_, true, false);
    socklen_t senderLength = static_cast<socklen_t>(sender.size());
    const ssize_t count = ::recvfrom(socket_.fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(sender.data()), &senderLength);
    if (count <= 0) continue;
    try {
      onDatagram(datagram.data(), static_cast<uint64_t>(count), sender.data(), senderLength);
    } catch (const user_abort&) {
      throw;
    } catch (...) {
      // One bad datagram must not end the service.
    }
  }
}

void netServerUDP::sendTo(const void* data, uint64_t size, const void* address, uint64_t addressLength) {
  if (socket_.fd == -1 || addressLength > 4096) throw network_error();
  for (;;) {
    const ssize_t sent = ::sendto(socket_.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  static_cast<const sockaddr*>(address), static_cast<socklen_t>(addressLength));
    if (sent >= 0) return;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The socket's send buffer is full: wait for room with a bounded wait.
      socketHandle bounded = socket_;
      bounded.timeout = 5;
      socketWait(bounded, false, true);
      continue;
    }
    throw network_error();
  }
}

}  // namespace RQ
