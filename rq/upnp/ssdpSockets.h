#pragma once

// The sockets of SSDP, shared by the device host's announcements and search answers and
// by the discovery of other devices: the multicast group 239.255.255.250 port 1900, a
// sending socket bound to one interface address, the listener on port 1900, and the
// cutting of a datagram into lines.

#include <cstdint>
#include <list>
#include <string>

#include "rq/addressInfo.h"
#include "rq/socketHandle.h"

namespace RQ::UPnP {

extern const char* const kSSDPGroup;  // "239.255.255.250"
constexpr uint16_t kSSDPPort = 1900;
extern const char* const kSSDPHostLine;  // "Host: 239.255.255.250:1900"

// The group address with its port.
sockAddr ssdpGroupAddress();

// A non-blocking UDP socket with SO_BROADCAST, SO_REUSEPORT and IP_MULTICAST_LOOP on,
// bound to the interface address with port 0, whose multicast datagrams leave through
// that address's interface (IP_MULTICAST_IF): a datagram for the group is meant for the
// network of the address it comes from, whatever the routing table prefers. An address
// that is not a 16-byte IPv4 socket address raises RQ::network_error; failing socket
// calls raise RQ::network_error (the socket is closed then).
void openSearchSocket(socketHandle& socket, const sockAddr& interfaceAddress);

// A non-blocking UDP socket with SO_REUSEADDR and SO_REUSEPORT on (so that other SSDP
// programs of the machine can listen beside it), bound to the address with port 1900 and
// a member of the group on that address's interface. The form without an address binds
// 0.0.0.0 and joins on the default interface. An address that is not a 16-byte IPv4
// socket address raises RQ::invalid_input; failing socket calls RQ::network_error.
void openMulticastListener(socketHandle& socket, const sockAddr& address);
void openMulticastListener(socketHandle& socket);

// The receiving socket of a hosted device: non-blocking, SO_REUSEADDR and SO_REUSEPORT
// on, bound to 0.0.0.0 port 1900 (a socket bound to one unicast address would not get
// the datagrams sent to the group), with IP_PKTINFO on so that every datagram tells the
// interface it arrived on. It joins no group by itself: the caller joins on the
// interfaces it serves (joinSSDPGroup). Failing socket calls raise RQ::network_error.
void openSSDPReceiver(socketHandle& socket);

// Adds the group membership on the interface of one more local address; false when the
// system refuses it (an interface without multicast, a membership it has already).
bool joinSSDPGroup(socketHandle& socket, uint32_t interfaceIP);

// The text cut at every CR LF; empty lines stay, and a text that ends with CR LF gives an
// empty last line. An empty text gives one empty line.
std::list<std::string> splitLines(const std::string& text);

}  // namespace RQ::UPnP
