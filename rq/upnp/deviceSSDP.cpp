// The SSDP side of a hosted UPnP device: its announcements and its answers to searches.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/fdSets.h"
#include "rq/randomBytes.h"
#include "rq/sockets.h"
#include "rq/thread.h"
#include "rq/upnp/device.h"
#include "rq/upnp/localNetworks.h"
#include "rq/upnp/ssdpSearch.h"
#include "rq/upnp/ssdpSockets.h"

namespace RQ::UPnP {

namespace {

// Dividing 32 random bits by 2^32 gives a value from 0 up to, but not including, 1: the bits
// 0x80000000 give 0.5. A double holds each 32-bit integer exactly, so no rounding can lift the
// result to 1.
double randomFraction() {
  uint32_t bits = 0;
  randomBytes(&bits, sizeof bits);
  return static_cast<double>(bits) / 4294967296.0;
}

// Sends one datagram out of one interface with one source address, whatever the
// routing table would choose.
void sendFromInterface(socketHandle& socket, const std::string& message, const sockAddr& destination,
                       int interfaceIndex, uint32_t source) {
  iovec part{const_cast<char*>(message.data()), message.size()};
  // CMSG_FIRSTHDR treats the start of this buffer as a cmsghdr, hence the alignment. CMSG_SPACE
  // counts the trailing padding that the buffer needs, while cmsg_len below takes CMSG_LEN, which
  // leaves it out.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr header{};
  header.msg_name = const_cast<unsigned char*>(destination.data());
  header.msg_namelen = static_cast<socklen_t>(destination.size());
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* info = CMSG_FIRSTHDR(&header);
  info->cmsg_level = IPPROTO_IP;
  info->cmsg_type = IP_PKTINFO;
  info->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo pktinfo{};
  pktinfo.ipi_ifindex = interfaceIndex;
  // On a send, ipi_spec_dst is the packet's source address. The source argument is in host byte
  // order, so it is swapped here.
  pktinfo.ipi_spec_dst.s_addr = htonl(source);
  std::memcpy(CMSG_DATA(info), &pktinfo, sizeof pktinfo);
  // Results are not looked at: a search answer that cannot go out is simply not sent.
  (void)::sendmsg(socket.fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

// A search reply gets a status line and ST, the other kinds a NOTIFY line with NT and NTS. Any
// kind that is neither ssdpSearchReply nor ssdpAlive comes out as a byebye, which carries no
// LOCATION and no lifetime.
std::string device::buildSSDPMessage(const sockAddr& advertised, int kind, const std::string& notificationType,
                                     const std::string& uniqueServiceName) const {
  std::string message = kind == ssdpSearchReply ? "HTTP/1.1 200 OK\r\n" : "NOTIFY * HTTP/1.1\r\n";
  message += kSSDPHostLine;
  message += "\r\n";
  if (kind == ssdpSearchReply || kind == ssdpAlive) {
    const auto [dotted, port] = sockAddrToParts(advertised);
    message += "LOCATION: http://" + dotted + ":" + port + "/device.xml\r\n";
    // Clients may forget the device 1800 seconds after they last heard of it, so the repeats that
    // kAnnounceInterval drives in ssdpThreadProc have to come sooner than that.
    message += "CACHE-CONTROL: max-age=1800\r\n";
  }
  message += "SERVER: " + serverToken() + "\r\n";
  message += "USN: " + uniqueServiceName + "\r\n";
  if (kind == ssdpSearchReply) {
    message += "ST: " + notificationType + "\r\n";
  } else {
    message += "NT: " + notificationType + "\r\n";
    message += kind == ssdpAlive ? "NTS: ssdp:alive\r\n" : "NTS: ssdp:byebye\r\n";
  }
  message += "\r\n";
  return message;
}

// Opens a fresh socket for each address and sends the whole of ssdpLines_ to the group from it, so
// that the LOCATION heard on a network names the device's address on that network. With a wildcard
// address the networks are listed anew on each call, which picks up interfaces that came or went
// since the last one.
void device::announce(const ssdpAddress& address, int kind) {
  std::vector<sockAddr> from;
  if (address.any) {
    for (const localNetwork& network : listLocalNetworks()) from.push_back(sockAddrFromIP(network.address));
  } else {
    from.push_back(address.listening);
  }
  const sockAddr group = ssdpGroupAddress();
  const uint16_t port = sockAddrGetPort(address.listening);
  for (sockAddr& interfaceAddress : from) {
    socketHandle socket;
    try {
      openSearchSocket(socket, interfaceAddress);
      // The port goes in only after openSearchSocket has used the address. From here on the
      // address serves as the LOCATION, which must name the port the device listens on.
      sockAddrSetPort(interfaceAddress, port);
      for (const auto& [type, name] : ssdpLines_) {
        const std::string message = buildSSDPMessage(interfaceAddress, kind, type, name);
        (void)::sendto(socket.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(group.data()), static_cast<socklen_t>(group.size()));
      }
    } catch (const network_error&) {
      // This address is left out of this pass.
    }
    // Reached after a network_error as well, so a socket that was opened before the failure is
    // closed too.
    socketClose(socket);
  }
}

// Only queues the answer; sendDueReplies sends it later from the thread's loop. The search is
// dropped without a word when it does not parse, when no address suits the sender, when no line
// matches its target or when the queue is full.
void device::onMSearch(const ssdpAddress& address, const void* data, size_t length, const sockAddr& sender,
                       int interfaceIndex, const std::vector<localNetwork>& networks) {
  ssdpSearchRequest request;
  if (!parseMSearch(static_cast<const char*>(data), length, request)) return;
  sockAddr advertised;
  if (!chooseSearchAnswerAddress(address.listening, sender, interfaceIndex, networks, advertised)) return;

  pendingReply reply;
  for (const auto& [type, name] : ssdpLines_)
    if (searchTargetMatches(request.target, type))
      reply.messages.push_back(buildSSDPMessage(advertised, ssdpSearchReply, type, name));
  // The limit counts searches, not datagrams, and keeps a flood of searches from growing the queue
  // without end.
  if (reply.messages.empty() || pendingReplies_.size() >= kMaxPendingSearchReplies) return;
  // UPnP wants devices to spread their answers over the time a search allows, so that they do not
  // all reach the searcher at once; the random fraction provides the spread.
  reply.due = monotonicSeconds() + searchReplyDelay(request, randomFraction());
  reply.destination = sender;
  reply.interfaceIndex = interfaceIndex;
  // The reply leaves from the same address that its LOCATION advertises.
  reply.source = sockAddrGetIP(advertised);
  pendingReplies_.push_back(std::move(reply));
}

// With now at 10.0, a reply due at 9.8 is sent and erased while one due at 10.4 stays. Setting all
// ignores the due times.
void device::sendDueReplies(socketHandle& socket, bool all) {
  const double now = monotonicSeconds();
  for (auto it = pendingReplies_.begin(); it != pendingReplies_.end();) {
    if (!all && it->due > now) {
      ++it;
      continue;
    }
    for (const std::string& message : it->messages)
      sendFromInterface(socket, message, it->destination, it->interfaceIndex, it->source);
    it = pendingReplies_.erase(it);
  }
}

void device::ssdpThreadProc() {
  setThreadName("\"UPnP SSDP Server Thread\"");
  // However the thread ends, startDevice stops waiting for it.
  struct readyOnExit {
    device& owner;
    // Also runs after the normal path has already called setSSDPReady, so that call has to
    // tolerate being repeated.
    ~readyOnExit() { owner.setSSDPReady(); }
  } ready{*this};
  ssdpAddress address;
  socketHandle socket;
  try {
    address.listening = socketGetLocalAddress(listeningSocket());
    address.any = sockAddrIsAny(address.listening);
    openSSDPReceiver(socket);
  } catch (const std::exception&) {
    // Port 1900 taken by a program that does not share it, no IPv4: the device serves
    // HTTP without announcing itself.
    socketClose(socket);
    return;
  }
  // Searches are heard on the interfaces the device serves: all of them, or the one
  // of its address.
  bool joined = false;
  const uint32_t listeningIP = sockAddrGetIP(address.listening);
  // The join call stands left of the || on purpose: the other way round, the first success would
  // short-circuit it and the remaining interfaces would not be joined.
  for (const localNetwork& network : listLocalNetworks())
    if (address.any || network.address == listeningIP) joined = joinSSDPGroup(socket, network.address) || joined;
  if (!joined) {
    socketClose(socket);
    return;
  }

  pendingReplies_.clear();
  // No UDP datagram over IPv4 is larger than this, so none is cut short.
  std::vector<unsigned char> datagram(65536);
  std::vector<unsigned char> senderBytes(1024);
  try {
    // Announcing comes before setSSDPReady, so whoever waits for readiness goes on with the first
    // announcement already attempted.
    announce(address, ssdpAlive);
    setSSDPReady();
    elapsedTimer sinceAnnouncement;
    for (;;) {
      if (sinceAnnouncement.elapsed() > kAnnounceInterval) {
        announce(address, ssdpAlive);
        sinceAnnouncement.start();
      }
      sendDueReplies(socket, false);
      // The wait shrinks to the nearest due time. A reply that fell due 0.01 seconds ago would
      // give a negative wait; the floor makes it 0.001, and the next round sends it.
      double wait = kSSDPWakeInterval;
      for (const pendingReply& reply : pendingReplies_)
        wait = std::min(wait, std::max(0.001, reply.due - monotonicSeconds()));
      fdSets sets;
      sets.addRead(socket.fd);
      sets.addError(socket.fd);
      if (!sets.wait(wait)) continue;
      if (sets.hasError(socket.fd)) throw network_error();
      if (!sets.isReadable(socket.fd)) continue;

      iovec part{datagram.data(), datagram.size()};
      alignas(cmsghdr) unsigned char control[256];
      msghdr header{};
      header.msg_name = senderBytes.data();
      header.msg_namelen = static_cast<socklen_t>(senderBytes.size());
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      const ssize_t count = ::recvmsg(socket.fd, &header, MSG_DONTWAIT);
      if (count <= 0 || header.msg_namelen == 0) continue;
      // Stays -1 unless the datagram carries IP_PKTINFO, which the kernel adds only when that
      // option is on for the socket. Without an interface the answer could not be sent back the
      // way the search came, so the datagram is dropped.
      int interfaceIndex = -1;
      for (cmsghdr* info = CMSG_FIRSTHDR(&header); info; info = CMSG_NXTHDR(&header, info)) {
        if (info->cmsg_level != IPPROTO_IP || info->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo pktinfo{};
        std::memcpy(&pktinfo, CMSG_DATA(info), sizeof pktinfo);
        interfaceIndex = pktinfo.ipi_ifindex;
      }
      if (interfaceIndex <= 0) continue;
      const sockAddr sender = sockAddrFromBytes(senderBytes.data(), header.msg_namelen);
      try {
        onMSearch(address, datagram.data(), static_cast<size_t>(count), sender, interfaceIndex, listLocalNetworks());
      } catch (const invalid_input&) {
        // Not a line of text: dropped.
      }
    }
  } catch (const user_abort&) {
    // An abort is the ordinary stop. The byebye lets clients drop the device now rather than when
    // its 1800 seconds run out.
    announce(address, ssdpByeBye);
  } catch (const std::exception&) {
    // The socket failed: the thread ends without a goodbye.
  }
  pendingReplies_.clear();
  socketClose(socket);
}

}  // namespace RQ::UPnP
