// GENA header values as a hosted device reads them: TIMEOUT, CALLBACK, NT and SID (the
// input is cut into the four at its first three line feeds), and the rule that decides
// which callback URLs a subscriber may name.
//
// A time-out is granted within its cap or refused as a bad request; callback URLs come
// out as the texts between '<' and '>' or the header is refused as a bad request; a URL
// the rule allows names a dotted IPv4 host that is the subscriber's own or lies on the
// network of the interface the subscription came in on, in the private ranges, and is
// neither this machine, a group nor a broadcast address.
#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/addressInfo.h"
#include "rq/netServerHTTP.h"
#include "rq/upnp/genaHeaders.h"
#include "rq/upnp/localNetworks.h"
#include "rq/urlParts.h"

namespace {

const std::vector<RQ::UPnP::localNetwork> kNetworks = {
    {"lo", 1, 0x7F000001u, 0xFF000000u, 0},
    {"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, 0xC0A801FFu},
    {"wlan0", 3, 0x0A000005u, 0xFF000000u, 0x0AFFFFFFu},
};

std::optional<std::string> piece(const std::string& text, size_t& at) {
  if (at > text.size()) return std::nullopt;
  const size_t end = text.find('\n', at);
  std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? text.size() + 1 : end + 1;
  // An empty piece stands for a missing header.
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::optional<std::string> timeout = piece(text, at);
  const std::optional<std::string> callback = piece(text, at);
  const std::optional<std::string> nt = piece(text, at);
  const std::optional<std::string> sid = piece(text, at);
  (void)sid;

  try {
    const uint64_t seconds = RQ::UPnP::parseSubscriptionTimeout(timeout);
    FUZZ_CHECK(seconds <= RQ::UPnP::kMaxSubscriptionSeconds);
    FUZZ_CHECK(timeout && timeout->rfind("Second-", 0) == 0);
  } catch (const RQ::netServerHTTP::bad_request&) {
  }
  RQ::UPnP::isEventNotificationType(nt);

  std::list<std::string> urls;
  try {
    urls = RQ::UPnP::parseCallbackURLs(callback);
    FUZZ_CHECK(!urls.empty());
  } catch (const RQ::netServerHTTP::bad_request&) {
    return 0;
  }
  const RQ::sockAddr subscriber = RQ::sockAddrParse("192.168.1.20", 40000);
  const RQ::sockAddr local = RQ::sockAddrParse("192.168.1.5", 80);
  for (const std::string& url : urls) {
    FUZZ_CHECK(!url.empty() && url.find('>') == std::string::npos);
    if (!RQ::UPnP::isAllowedCallback(url, subscriber, local, kNetworks)) continue;
    std::string host, port, path;
    FUZZ_CHECK(RQ::splitPlainHttpURL(url, host, port, path));
    in_addr address{};
    FUZZ_CHECK(::inet_pton(AF_INET, host.c_str(), &address) == 1);
    const uint32_t ip = ntohl(address.s_addr);
    FUZZ_CHECK(ip == 0xC0A80114u || ((ip & 0xFFFFFF00u) == 0xC0A80100u && ip != 0xC0A80105u && ip != 0xC0A801FFu));
  }
  return 0;
}
