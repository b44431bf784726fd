#pragma once

// Reading an SSDP search request (M-SEARCH) and matching its search target against the
// lines a device announces. Pure functions over the datagram's text, shared by the
// device host and its fuzz target.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/upnp/localNetworks.h"

namespace RQ::UPnP {

struct ssdpSearchRequest {
  // The "ST" value; empty when the request has none (it then matches nothing).
  std::string target;
  // The "MX" value when it is a plain decimal number; absent otherwise.
  bool hasMX = false;
  uint64_t mx = 0;
};

// Reads a datagram as an M-SEARCH. A datagram without a single CR LF raises
// RQ::invalid_input; false when its first line is not exactly "M-SEARCH * HTTP/1.1" (a
// NOTIFY, a reply, another protocol). Of the further lines one that begins "ST:" gives
// the target and one that begins "MX:" the wait, each value after its blanks (the
// prefixes are compared case-sensitively; a later line replaces an earlier one).
bool parseMSearch(const char* data, size_t length, ssdpSearchRequest& request);

// Whether a search target asks for a line of this notification type: "ssdp:all" (ASCII
// case ignored) asks for every line; otherwise the target is a pattern in which '*'
// stands for any run of characters and everything else must be equal, case-sensitively.
// An empty target matches nothing.
bool searchTargetMatches(const std::string& target, const std::string& notificationType);

// Whether a search from sender that arrived on the interface (index) is answered by a
// device whose server listens at listening (a specific address, or 0.0.0.0 for all),
// and if so the address (with the server's port) the answer advertises and comes from.
// A search is answered only on the interface it came in on and only where the device
// serves: a device on one address does not answer a search heard on another interface,
// one on all addresses answers with that interface's address (the one sharing the most
// leading bits with the sender). Never to a sender that is a group or broadcast address
// or has port 0.
bool chooseSearchAnswerAddress(const sockAddr& listening, const sockAddr& sender, int interfaceIndex,
                               const std::vector<localNetwork>& networks, sockAddr& advertised);

// The longest a device waits before it answers a search, in seconds: the request's MX
// allows a random wait up to that many seconds to spread the answers of many devices,
// but a hosted device keeps at most this much, so that a request with a large MX never
// holds state for long (and a control point's usual wait of a few seconds always sees
// the answer).
constexpr double kMaxSearchReplyDelay = 1.0;
// The wait chosen for a request, given a random fraction in [0, 1): none without MX.
double searchReplyDelay(const ssdpSearchRequest& request, double randomFraction);

}  // namespace RQ::UPnP
