/*
 * Builds, reads and compares socket addresses held as raw bytes, resolves host names, and picks
 * which of the machine's own IPv4 addresses to use. The IPv4 helpers check the size and then view
 * the bytes as a sockaddr_in; numeric IPs and ports pass in and out in host order. resolve and
 * listInterfaces turn the system's lists into addressInfo records, and chooseLocalInterfaces and
 * chooseLocalAddressFor select among records handed to them. These four throw instead of answering
 * with nothing.
 */
#include "rq/addressInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

#include "rq/aborter.h"
#include "rq/exceptions.h"

namespace RQ {

namespace {

constexpr size_t kIPv4Size = sizeof(sockaddr_in);
static_assert(kIPv4Size == 16, "an IPv4 socket address is 16 bytes");

const sockaddr_in& asIPv4(const sockAddr& address) {
  // The size decides whether the bytes are read as IPv4, so an empty or an IPv6 address makes the
  // helpers built on this throw invalid_input.
  if (address.size() != kIPv4Size) throw invalid_input();
  return *reinterpret_cast<const sockaddr_in*>(address.data());
}

sockaddr_in& asIPv4(sockAddr& address) {
  if (address.size() != kIPv4Size) throw invalid_input();
  return *reinterpret_cast<sockaddr_in*>(address.data());
}

addressInfo streamRecord(sockAddr address, int family) {
  addressInfo info;
  info.flags = 0;
  info.family = family;
  info.socketType = SOCK_STREAM;
  info.protocol = IPPROTO_TCP;
  info.address = std::move(address);
  return info;
}

// Takes the IP in host order, as the table is written; both ends of a range belong to it.
bool inLocalRange(uint32_t ip) {
  for (const ipv4Range& range : localRanges())
    if (ip >= range.first && ip <= range.last) return true;
  return false;
}

bool isLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

sockAddr sockAddrIPv4() {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  return sockAddr(reinterpret_cast<const unsigned char*>(&in), sizeof in);
}

sockAddr sockAddrParse(const std::string& dotted, uint16_t port) {
  sockAddr address = sockAddrIPv4();
  sockaddr_in& in = asIPv4(address);
  // inet_addr already answers in network order, so there is no htonl here as in sockAddrFromIP.
  in.sin_addr.s_addr = inet_addr(dotted.c_str());
  in.sin_port = htons(port);
  return address;
}

sockAddr sockAddrFromIP(uint32_t hostOrderIP) {
  sockAddr address = sockAddrIPv4();
  asIPv4(address).sin_addr.s_addr = htonl(hostOrderIP);
  return address;
}

sockAddr sockAddrFromBytes(const void* data, size_t length) {
  return sockAddr(static_cast<const unsigned char*>(data), length);
}

uint32_t sockAddrGetIP(const sockAddr& address) { return ntohl(asIPv4(address).sin_addr.s_addr); }

uint16_t sockAddrGetPort(const sockAddr& address) { return ntohs(asIPv4(address).sin_port); }

void sockAddrSetPort(sockAddr& address, uint16_t port) { asIPv4(address).sin_port = htons(port); }

bool sockAddrIsAny(const sockAddr& address) { return sockAddrGetIP(address) == 0; }

bool sockAddrIsLoopback(const sockAddr& address) { return sockAddrGetIP(address) == 0x7F000001u; }

bool sockAddrIsPrivate(const sockAddr& address) {
  // Tested first so that an IPv6 address answers false; sockAddrGetIP would throw on it.
  if (address.size() != kIPv4Size) return false;
  return inLocalRange(sockAddrGetIP(address));
}

bool sockAddrIsLocalNetwork(const sockAddr& address) {
  if (address.size() == kIPv4Size) {
    const uint32_t ip = sockAddrGetIP(address);
    return inLocalRange(ip) || (ip >> 24) == 127;
  }
  if (address.size() >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.data());
    if (in6->sin6_family != AF_INET6) return false;
    const unsigned char* b = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    // The mask drops the lowest bit, so both 0xFC and 0xFD as first byte match.
    if ((b[0] & 0xFE) == 0xFC) return true;                 // unique local, fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local, fe80::/10
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      const uint32_t ip = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
      return inLocalRange(ip) || (ip >> 24) == 127;
    }
  }
  return false;
}

int sockAddrCommonPrefix(const sockAddr& a, const sockAddr& b) {
  uint32_t x = sockAddrGetIP(a);
  uint32_t y = sockAddrGetIP(b);
  int count = 4;
  while (x != y) {
    x >>= 8;
    y >>= 8;
    --count;
  }
  return count;
}

bool sockAddrEqual(const sockAddr& a, const sockAddr& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::pair<std::string, std::string> sockAddrToParts(const sockAddr& address) {
  const uint32_t ip = sockAddrGetIP(address);
  std::string dotted = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
                       std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
  return {dotted, std::to_string(sockAddrGetPort(address))};
}

std::string sockAddrToString(const sockAddr& address) {
  if (address.size() != kIPv4Size) return "<invalid address>";
  auto parts = sockAddrToParts(address);
  if (sockAddrGetPort(address) == 0) return parts.first;
  return parts.first + ":" + parts.second;
}

// The order of the ranges is a preference: chooseLocalInterfaces lists its results range by range,
// so moving a row changes which address getPrimaryLocalAddress answers.
const std::vector<ipv4Range>& localRanges() {
  // Link-local is 169.254/16 (RFC 3927): the addresses a machine takes when no DHCP
  // server answers. The table lives until the process ends: a thread that watches the
  // interfaces may still look through it while the statics are destroyed at exit.
  static const std::vector<ipv4Range>* const ranges = new std::vector<ipv4Range>{
      {0xC0A80000u, 0xC0A8FFFFu},  // 192.168.0.0 - 192.168.255.255
      {0xAC100000u, 0xAC1FFFFFu},  // 172.16.0.0 - 172.31.255.255
      {0x0A000000u, 0x0AFFFFFFu},  // 10.0.0.0 - 10.255.255.255
      {0xA9FE0000u, 0xA9FEFFFFu},  // 169.254.0.0 - 169.254.255.255
  };
  return *ranges;
}

std::vector<addressInfo> resolve(const std::string& host, const std::string& service, int flags, int family,
                                 int socketType, int protocol) {
  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = socketType;
  hints.ai_protocol = protocol;
  addrinfo* answer = nullptr;
  int result;
  for (;;) {
    // Asked before each attempt, because the loop repeats for as long as the resolver reports a
    // temporary failure; a set aborter ends it by throwing user_abort.
    checkAbort();
    result = getaddrinfo(host.c_str(), service.c_str(), &hints, &answer);
    if (result != EAI_AGAIN) break;
  }
  if (result != 0) throw network_error();
  std::vector<addressInfo> records;
  for (const addrinfo* entry = answer; entry; entry = entry->ai_next) {
    addressInfo info;
    info.flags = entry->ai_flags;
    info.family = entry->ai_family;
    info.socketType = entry->ai_socktype;
    info.protocol = entry->ai_protocol;
    if (entry->ai_addr) info.address = sockAddrFromBytes(entry->ai_addr, entry->ai_addrlen);
    records.push_back(std::move(info));
  }
  freeaddrinfo(answer);
  if (records.empty()) throw network_error();
  return records;
}

std::vector<addressInfo> listInterfaces(int family) {
  // Only the address families of sockets: getifaddrs also lists packet entries.
  if (family != AF_INET && family != AF_INET6) throw network_error();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) throw network_error();
  std::vector<addressInfo> records;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, and the list holds one entry per
    // address, so the same name can occur in several records.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != family) continue;
    // getifaddrs gives no length, so it follows from the family.
    const size_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    addressInfo info = streamRecord(sockAddrFromBytes(entry->ifa_addr, length), family);
    info.name = entry->ifa_name ? entry->ifa_name : "";
    records.push_back(std::move(info));
  }
  freeifaddrs(list);
  if (records.empty()) throw network_error();
  return records;
}

std::vector<addressInfo> loopbackInterfaces() { return {streamRecord(sockAddrFromIP(0x7F000001u), AF_INET)}; }

std::vector<addressInfo> anyInterfaces() { return {streamRecord(sockAddrIPv4(), AF_INET)}; }

addressInfo addressInfoFromText(const std::string& dotted) { return streamRecord(sockAddrParse(dotted, 0), AF_INET); }

const char* const kPreferredInterfaces = "en,eth,wl,wlan";

bool isVirtualInterfaceName(const std::string& name) {
  for (const char* prefix : {"docker", "veth", "br-", "virbr"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// A name matches when it starts with an item and continues with letters and digits only. "enp3s0"
// matches "en", while "eth0.100" fails on the dot although it starts with "eth". A null list
// accepts any name.
bool interfaceNameMatches(const std::string& name, const char* prefixList) {
  if (!prefixList) return true;
  std::string list(prefixList);
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.compare(0, item.size(), item) == 0) {
      bool rest = true;
      for (size_t i = item.size(); i < name.size(); ++i)
        if (!isLetterOrDigit(name[i])) rest = false;
      if (rest) return true;
    }
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

std::list<sockAddr> chooseLocalInterfaces(const std::vector<addressInfo>& interfaces) {
  std::vector<const addressInfo*> kept;
  for (const addressInfo& info : interfaces)
    if (interfaceNameMatches(info.name, kPreferredInterfaces)) kept.push_back(&info);
  // The fallback runs only when no name was preferred, not when the preferred interfaces turn out
  // to have no address in a local range.
  if (kept.empty())
    for (const addressInfo& info : interfaces)
      if (!isVirtualInterfaceName(info.name)) kept.push_back(&info);
  if (kept.empty()) throw network_error();
  std::list<sockAddr> result;
  for (const ipv4Range& range : localRanges()) {
    for (const addressInfo* info : kept) {
      if (info->address.size() != kIPv4Size) continue;
      const uint32_t ip = sockAddrGetIP(info->address);
      if (ip >= range.first && ip <= range.last) result.push_back(info->address);
    }
  }
  if (result.empty()) throw network_error();
  return result;
}

std::list<sockAddr> getLocalInterfaces(int family) { return chooseLocalInterfaces(listInterfaces(family)); }

// front needs a non-empty list, which holds because chooseLocalInterfaces throws when it finds
// nothing.
sockAddr getPrimaryLocalAddress(int family) { return getLocalInterfaces(family).front(); }

sockAddr chooseLocalAddressFor(const sockAddr& remote, const std::vector<addressInfo>& interfaces) {
  const addressInfo* best = nullptr;
  if (!sockAddrIsAny(remote)) {
    int bestCount = 0;
    for (const addressInfo& info : interfaces) {
      if (info.address.size() != kIPv4Size) continue;
      const int count = sockAddrCommonPrefix(info.address, remote);
      if (count > bestCount) {
        bestCount = count;
        best = &info;
      }
    }
  }
  // Reached for the any address or a remote that shares no first octet with an interface, such as
  // a public host. Loopback and virtual interfaces are skipped only here; above, a close match on
  // one of them counts.
  if (!best) {
    for (const addressInfo& info : interfaces) {
      if (info.address.size() != kIPv4Size || sockAddrIsLoopback(info.address) || isVirtualInterfaceName(info.name))
        continue;
      best = &info;
      break;
    }
  }
  if (!best) throw std::runtime_error("Machine not connected to a network");
  sockAddr chosen = best->address;
  // Port 0 lets the system pick a free port when a socket is bound to this address.
  sockAddrSetPort(chosen, 0);
  return chosen;
}

sockAddr localAddressFor(const sockAddr& remote) {
  // Answered without listing interfaces, so it works on a machine with no network.
  if (sockAddrIsLoopback(remote)) return sockAddrFromIP(0x7F000001u);
  return chooseLocalAddressFor(remote, listInterfaces(AF_INET));
}

}  // namespace RQ
