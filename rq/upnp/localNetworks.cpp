/*
 * Takes a snapshot of the machine's IPv4 interface addresses and checks single addresses against
 * such a list. The two look-ups work on the caller's vector alone, so they see interface changes
 * only after a new listLocalNetworks call.
 */
#include "rq/upnp/localNetworks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace RQ::UPnP {

namespace {

uint32_t hostOrder(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

std::vector<localNetwork> listLocalNetworks() {
  std::vector<localNetwork> networks;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return networks;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    localNetwork network;
    network.name = entry->ifa_name ? entry->ifa_name : "";
    network.index = entry->ifa_name ? ::if_nametoindex(entry->ifa_name) : 0;
    network.address = hostOrder(entry->ifa_addr);
    network.netmask = hostOrder(entry->ifa_netmask);
    // ifa_broadaddr shares its storage with the peer address of a point-to-point link, so it is a
    // broadcast address only under this flag.
    if (entry->ifa_flags & IFF_BROADCAST) network.broadcast = hostOrder(entry->ifa_broadaddr);
    networks.push_back(std::move(network));
  }
  ::freeifaddrs(list);
  return networks;
}

// The pointer leads into networks and dies with that vector or its next reallocation.
const localNetwork* findNetworkOfAddress(const std::vector<localNetwork>& networks, uint32_t ip) {
  for (const localNetwork& network : networks)
    if (network.address == ip) return &network;
  return nullptr;
}

// On a network with netmask 0xFFFFFF00, the address 0xC0A801FF becomes all ones after the OR and
// counts as broadcast. Masks from 0xFFFFFFFE up leave no room for a broadcast address and are kept
// out of that test.
bool isGroupOrBroadcast(const std::vector<localNetwork>& networks, uint32_t ip) {
  if (ip == 0 || ip >= 0xE0000000u) return true;
  for (const localNetwork& network : networks) {
    if (network.broadcast != 0 && ip == network.broadcast) return true;
    // The all-ones host part of a network is its broadcast address even where the
    // interface does not say so.
    if (network.netmask != 0 && network.netmask < 0xFFFFFFFEu && network.contains(ip) &&
        (ip | network.netmask) == 0xFFFFFFFFu)
      return true;
  }
  return false;
}

}  // namespace RQ::UPnP
