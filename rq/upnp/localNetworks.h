#pragma once

// The IPv4 networks this machine sits on, as the UPnP host needs them to decide where a
// search came from and which addresses a subscriber may name: every interface address
// with its netmask, broadcast address and interface index. Addresses are in host byte
// order.

#include <cstdint>
#include <string>
#include <vector>

#include "rq/addressInfo.h"

namespace RQ::UPnP {

struct localNetwork {
  std::string name;      // interface name
  uint32_t index = 0;    // interface index (0 when the system did not tell)
  uint32_t address = 0;  // this machine's address on it
  uint32_t netmask = 0;
  uint32_t broadcast = 0;  // 0 when the interface has none (loopback, point-to-point)

  bool contains(uint32_t ip) const { return (ip & netmask) == (address & netmask); }
};

// Every IPv4 interface address in the order getifaddrs lists them, loopback included;
// empty when the listing fails.
std::vector<localNetwork> listLocalNetworks();

// The first network whose own address is ip, or null.
const localNetwork* findNetworkOfAddress(const std::vector<localNetwork>& networks, uint32_t ip);

// Whether ip can only be a group or broadcast address as seen from these networks:
// 0.0.0.0, the multicast and reserved ranges (224.0.0.0 and above, which includes
// 255.255.255.255), or the broadcast address of one of the networks. A datagram "from"
// such an address is forged, and an answer to it would go to many hosts at once.
bool isGroupOrBroadcast(const std::vector<localNetwork>& networks, uint32_t ip);

inline uint32_t ipOf(const sockAddr& address) { return sockAddrGetIP(address); }

}  // namespace RQ::UPnP
