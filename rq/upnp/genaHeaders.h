#pragma once

// The header values of GENA subscriptions as a device reads them: TIMEOUT, CALLBACK
// and NT, and the rule that decides which callback URLs a subscriber may name. Pure
// functions, shared by the device host and its fuzz target.

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "rq/addressInfo.h"
#include "rq/upnp/localNetworks.h"

namespace RQ::UPnP {

// The longest subscription a device grants, in seconds (three days).
constexpr uint64_t kMaxSubscriptionSeconds = 259200;
// The callback URLs one subscription may name; more are refused.
constexpr size_t kMaxCallbackURLs = 4;

// "Second-" (case-sensitive) followed by a decimal number of 64 bits: that number, but
// at most kMaxSubscriptionSeconds. A missing header, another form ("Second-infinite",
// an empty number, blanks) or an overflow raises RQ::netServerHTTP::bad_request.
uint64_t parseSubscriptionTimeout(const std::optional<std::string>& header);

// Every text enclosed in '<' and '>', in order and unchanged. A missing header, a '<'
// without a later '>', an empty URL or a header without any URL raises
// RQ::netServerHTTP::bad_request.
std::list<std::string> parseCallbackURLs(const std::optional<std::string>& header);

// The NT of a new subscription: absent, or exactly "upnp:event".
bool isEventNotificationType(const std::optional<std::string>& header);

// Whether the device may send events to the URL for a subscriber at that address, who
// reached the device at localAddress: a plain http URL without user information whose
// host is a dotted IPv4 address (a name would have to be resolved, and could then point
// anywhere) and a port from 1 to 65535, and whose address is the subscriber's own, or a
// private-range address on the network of the interface the subscription came in on
// (another control point beside the subscriber) that is neither this machine's address
// there nor that network's broadcast address. Without a known subscriber address
// nothing is allowed.
bool isAllowedCallback(const std::string& url, const sockAddr& subscriber, const sockAddr& localAddress,
                       const std::vector<localNetwork>& networks);

}  // namespace RQ::UPnP
