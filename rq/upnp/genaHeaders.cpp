/*
 * Reads the subscription headers and judges callback URLs. The parsers raise a bad request for
 * what they cannot use, while the two yes/no checks return false and leave the answer to the
 * caller. parseCallbackURLs does not look inside the URLs it returns, so each has to pass
 * isAllowedCallback before events go to it.
 */
#include "rq/upnp/genaHeaders.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "rq/exceptions.h"
#include "rq/numberText.h"
#include "rq/urlParts.h"

namespace RQ::UPnP {

namespace {

// Four decimal parts without leading zeros or anything else: inet_pton's IPv4 form.
bool parseDottedIPv4(const std::string& text, uint32_t& ip) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  ip = ntohl(address.s_addr);
  return true;
}

}  // namespace

// "Second-1800" gives 1800, and "Second-604800" is cut to 259200.
uint64_t parseSubscriptionTimeout(const std::optional<std::string>& header) {
  static const std::string prefix = "Second-";
  if (!header || header->compare(0, prefix.size(), prefix) != 0 || header->size() == prefix.size())
    throw netServerHTTPBadRequest();
  try {
    const uint64_t seconds = decimalToUInt64(header->data() + prefix.size(), header->size() - prefix.size());
    return std::min(seconds, kMaxSubscriptionSeconds);
  } catch (const std::exception&) {
    throw netServerHTTPBadRequest();
  }
}

std::list<std::string> parseCallbackURLs(const std::optional<std::string>& header) {
  if (!header) throw netServerHTTPBadRequest();
  std::list<std::string> urls;
  size_t at = 0;
  for (;;) {
    const size_t open = header->find('<', at);
    if (open == std::string::npos) break;
    // The first '>' ends the URL, so "<a> x <b>" gives "a" and "b", and the text between them is
    // skipped.
    const size_t close = header->find('>', open + 1);
    if (close == std::string::npos || close == open + 1) throw netServerHTTPBadRequest();
    urls.push_back(header->substr(open + 1, close - open - 1));
    at = close + 1;
  }
  if (urls.empty()) throw netServerHTTPBadRequest();
  return urls;
}

bool isEventNotificationType(const std::optional<std::string>& header) { return !header || *header == "upnp:event"; }

bool isAllowedCallback(const std::string& url, const sockAddr& subscriber, const sockAddr& localAddress,
                       const std::vector<localNetwork>& networks) {
  if (subscriber.size() != sizeof(sockaddr_in)) return false;
  std::string host, port, path;
  if (!splitPlainHttpURL(url, host, port, path)) return false;
  uint32_t ip = 0;
  if (!parseDottedIPv4(host, ip)) return false;
  try {
    const uint64_t portNumber = decimalToUInt64(port.data(), port.size());
    if (port.empty() || portNumber == 0 || portNumber > 65535) return false;
  } catch (const std::exception&) {
    return false;
  }
  // The subscriber's own address passes before the network tests, so it needs neither a private
  // range nor a known localAddress.
  if (ip == sockAddrGetIP(subscriber)) return true;
  if (localAddress.size() != sizeof(sockaddr_in)) return false;
  const uint32_t local = sockAddrGetIP(localAddress);
  const localNetwork* network = findNetworkOfAddress(networks, local);
  if (!network || !network->contains(ip) || ip == local) return false;
  // contains() also holds for the network's broadcast address, so that one has to be ruled out
  // separately.
  if (isGroupOrBroadcast(networks, ip)) return false;
  return sockAddrIsPrivate(sockAddrFromIP(ip));
}

}  // namespace RQ::UPnP
