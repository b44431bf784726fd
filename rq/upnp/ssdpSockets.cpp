/*
 * Opens the UDP sockets used for SSDP and splits datagram text into lines. Search sockets get a
 * port of their own, while listeners and receivers share the SSDP port. Each open function sets
 * its options in a try block and, on failure, closes the socket before passing the exception on,
 * so the caller is not left with a half-prepared one.
 */
#include "rq/upnp/ssdpSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "rq/exceptions.h"
#include "rq/sockets.h"

namespace RQ::UPnP {

const char* const kSSDPGroup = "239.255.255.250";
const char* const kSSDPHostLine = "Host: 239.255.255.250:1900";

namespace {

void setFlag(socketHandle& socket, int level, int name) {
  const int on = 1;
  socketSetOption(socket, level, name, &on, sizeof on);
}

}  // namespace

sockAddr ssdpGroupAddress() { return sockAddrParse(kSSDPGroup, kSSDPPort); }

void openSearchSocket(socketHandle& socket, const sockAddr& interfaceAddress) {
  if (interfaceAddress.size() != sizeof(sockaddr_in)) throw network_error();
  socketCreateUDP(socket);
  try {
    socketSetNonBlocking(socket);
    setFlag(socket, SOL_SOCKET, SO_BROADCAST);
    socketSetReusePort(socket, true);
    // Loops sent multicasts back, so that listeners on this same host can hear the search too.
    const unsigned char loop = 1;
    socketSetOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockAddr local = interfaceAddress;
    // Port 0 lets the system pick a free port, apart from the shared SSDP port.
    sockAddrSetPort(local, 0);
    socketBindAddress(socket, local);
    in_addr outgoing{};
    outgoing.s_addr = htonl(sockAddrGetIP(local));
    // Without a specific address the system chooses the outgoing interface for multicasts.
    if (outgoing.s_addr != htonl(INADDR_ANY))
      socketSetOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
  } catch (...) {
    socketClose(socket);
    throw;
  }
}

// Reports failure as false instead of raising, which leaves the decision to the caller. inet_addr
// already gives network byte order; interfaceIP is in host order and needs htonl.
bool joinSSDPGroup(socketHandle& socket, uint32_t interfaceIP) {
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = ::inet_addr(kSSDPGroup);
  membership.imr_interface.s_addr = htonl(interfaceIP);
  return ::setsockopt(socket.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
}

void openMulticastListener(socketHandle& socket, const sockAddr& address) {
  if (address.size() != sizeof(sockaddr_in)) throw invalid_input("invalid input");
  socketCreateUDP(socket);
  try {
    socketSetNonBlocking(socket);
    // Both reuse options must be set before the bind, or it fails when another socket already
    // holds the SSDP port.
    socketSetReuseAddress(socket, true);
    socketSetReusePort(socket, true);
    sockAddr local = address;
    sockAddrSetPort(local, kSSDPPort);
    socketBindAddress(socket, local);
    if (!joinSSDPGroup(socket, sockAddrGetIP(local))) throw network_error();
  } catch (...) {
    socketClose(socket);
    throw;
  }
}

void openSSDPReceiver(socketHandle& socket) {
  socketCreateUDP(socket);
  try {
    socketSetNonBlocking(socket);
    socketSetReuseAddress(socket, true);
    socketSetReusePort(socket, true);
    setFlag(socket, IPPROTO_IP, IP_PKTINFO);
    socketBindAddress(socket, sockAddrParse("0.0.0.0", kSSDPPort));
  } catch (...) {
    socketClose(socket);
    throw;
  }
}

void openMulticastListener(socketHandle& socket) { openMulticastListener(socket, sockAddrIPv4()); }

// The text after the last CR LF is kept even when empty, so the list has at least one entry:
// "a\r\nb\r\n" gives "a", "b" and "". A lone LF does not split.
std::list<std::string> splitLines(const std::string& text) {
  std::list<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

}  // namespace RQ::UPnP
