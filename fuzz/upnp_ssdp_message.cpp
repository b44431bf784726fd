// SSDP datagrams as a hosted device reads them: an M-SEARCH, its search target matched
// against a device's lines, and the choice of where an answer may go.
//
// Any bytes are an M-SEARCH, not one (false), or raise RQ::invalid_input when they hold
// no line at all; cutting into lines and joining them again gives the bytes back; the
// wait never passes its cap; a target matches a line's type exactly when the type is the
// target itself (or the target is ssdp:all or holds a '*'); an answer, when there is
// one, comes from an address of the interface the search came in on and never goes to
// a group or broadcast address.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/upnp/localNetworks.h"
#include "rq/upnp/ssdpSearch.h"
#include "rq/upnp/ssdpSockets.h"

namespace {

const std::vector<std::string> kTypes = {
    "upnp:rootdevice",
    "uuid:5C8F9B1E-0000-4000-8000-00000000A001",
    "urn:schemas-upnp-org:device:MediaServer:1",
    "urn:schemas-upnp-org:service:ContentDirectory:1",
};

const std::vector<RQ::UPnP::localNetwork> kNetworks = {
    {"lo", 1, 0x7F000001u, 0xFF000000u, 0},
    {"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, 0xC0A801FFu},
    {"eth0", 2, 0x0A000005u, 0xFF000000u, 0x0AFFFFFFu},
    {"wlan0", 3, 0xAC100105u, 0xFFFF0000u, 0xAC10FFFFu},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The first eight bytes: the sender's address and port, the interface index and
  // whether the device listens on all addresses.
  const uint32_t senderIP = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
  const uint16_t senderPort = static_cast<uint16_t>((data[4] << 8) | data[5]);
  const int interfaceIndex = data[6] % 5;
  const bool onAll = data[7] & 1;
  const char* text = reinterpret_cast<const char*>(data + 8);
  const size_t length = size - 8;

  const std::string whole(text, length);
  std::string joined;
  for (const std::string& line : RQ::UPnP::splitLines(whole)) joined += line + "\r\n";
  FUZZ_CHECK(joined == whole + "\r\n");

  RQ::UPnP::ssdpSearchRequest request;
  bool isSearch = false;
  try {
    isSearch = RQ::UPnP::parseMSearch(text, length, request);
    FUZZ_CHECK(whole.find("\r\n") != std::string::npos);
  } catch (const RQ::invalid_input&) {
    FUZZ_CHECK(whole.find("\r\n") == std::string::npos);
    return 0;
  }
  if (!isSearch) return 0;

  const double delay = RQ::UPnP::searchReplyDelay(request, 0.999);
  FUZZ_CHECK(delay >= 0 && delay <= RQ::UPnP::kMaxSearchReplyDelay);
  for (const std::string& type : kTypes) {
    const bool match = RQ::UPnP::searchTargetMatches(request.target, type);
    if (request.target == type) FUZZ_CHECK(match);
    if (match && request.target != type) {
      const bool all = request.target.size() == 8 && (request.target[0] | 0x20) == 's';
      FUZZ_CHECK(all || request.target.find('*') != std::string::npos);
    }
  }

  const RQ::sockAddr listening = onAll ? RQ::sockAddrParse("0.0.0.0", 8000) : RQ::sockAddrParse("192.168.1.5", 8000);
  RQ::sockAddr sender = RQ::sockAddrFromIP(senderIP);
  RQ::sockAddrSetPort(sender, senderPort);
  RQ::sockAddr advertised;
  if (RQ::UPnP::chooseSearchAnswerAddress(listening, sender, interfaceIndex, kNetworks, advertised)) {
    FUZZ_CHECK(!RQ::UPnP::isGroupOrBroadcast(kNetworks, senderIP) && senderPort != 0);
    const RQ::UPnP::localNetwork* own = RQ::UPnP::findNetworkOfAddress(kNetworks, RQ::sockAddrGetIP(advertised));
    FUZZ_CHECK(own && static_cast<int>(own->index) == interfaceIndex);
    FUZZ_CHECK(RQ::sockAddrGetPort(advertised) == 8000);
  }
  return 0;
}
