/*
 * Decides whether a search datagram is answered, from which address and after what wait.
 * parseMSearch fills the request; its target goes to searchTargetMatches and its MX value to
 * searchReplyDelay, while chooseSearchAnswerAddress works from the addresses and the receiving
 * interface alone. Nothing here sends or keeps state.
 */
#include "rq/upnp/ssdpSearch.h"

#include <netinet/in.h>

#include <algorithm>
#include <list>

#include "rq/exceptions.h"
#include "rq/httpText.h"
#include "rq/numberText.h"
#include "rq/upnp/ssdpSockets.h"
#include "rq/wildcardMatch.h"

namespace RQ::UPnP {

namespace {

std::string valueAfter(const std::string& line, size_t prefixLength) {
  size_t start = prefixLength;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  return line.substr(start);
}

}  // namespace

bool parseMSearch(const char* data, size_t length, ssdpSearchRequest& request) {
  const std::string text(data, length);
  if (text.find("\r\n") == std::string::npos) throw invalid_input("invalid input");
  const std::list<std::string> lines = splitLines(text);
  // splitLines returns at least one line, so front and the step past the first line are valid.
  if (lines.front() != "M-SEARCH * HTTP/1.1") return false;
  request = ssdpSearchRequest();
  for (auto line = std::next(lines.begin()); line != lines.end(); ++line) {
    if (line->compare(0, 3, "ST:") == 0) {
      request.target = valueAfter(*line, 3);
    } else if (line->compare(0, 3, "MX:") == 0) {
      const std::string value = valueAfter(*line, 3);
      // Cleared first, so that a later bad line cancels an earlier good one: "MX: 3" followed by
      // "MX: x" counts as no MX.
      request.hasMX = false;
      if (value.empty()) continue;
      try {
        request.mx = decimalToUInt64(value.data(), value.size());
        request.hasMX = true;
      } catch (const std::exception&) {
        // Not a number: as if the line were missing.
      }
    }
  }
  return true;
}

bool searchTargetMatches(const std::string& target, const std::string& notificationType) {
  if (target.empty()) return false;
  static const char all[] = "ssdp:all";
  // The size check matters because strcmpNoCase gets a C string: a target with a zero byte after
  // "ssdp:all" would otherwise match too.
  if (target.size() == sizeof all - 1 && strcmpNoCase(target.c_str(), all) == 0) return true;
  return wildcardMatch(notificationType, target);
}

bool chooseSearchAnswerAddress(const sockAddr& listening, const sockAddr& sender, int interfaceIndex,
                               const std::vector<localNetwork>& networks, sockAddr& advertised) {
  if (listening.size() != sizeof(sockaddr_in) || sender.size() != sizeof(sockaddr_in) || sockAddrGetPort(sender) == 0)
    return false;
  const uint32_t senderIP = sockAddrGetIP(sender);
  // An answer to a group or broadcast "sender" would go to every host there: such a
  // request is forged to make devices flood a network.
  if (isGroupOrBroadcast(networks, senderIP)) return false;
  const uint32_t listeningIP = sockAddrGetIP(listening);
  // A server bound to one address answers only if that address belongs to the interface the search
  // came in on.
  if (listeningIP != 0) {
    const localNetwork* own = findNetworkOfAddress(networks, listeningIP);
    if (!own || static_cast<int>(own->index) != interfaceIndex) return false;
    advertised = listening;
    return true;
  }
  const localNetwork* best = nullptr;
  int bestBits = -1;
  for (const localNetwork& network : networks) {
    if (static_cast<int>(network.index) != interfaceIndex) continue;
    const uint32_t differ = network.address ^ senderIP;
    const int bits = differ == 0 ? 32 : __builtin_clz(differ);
    if (bits > bestBits) {
      best = &network;
      bestBits = bits;
    }
  }
  if (!best) return false;
  advertised = sockAddrFromIP(best->address);
  sockAddrSetPort(advertised, sockAddrGetPort(listening));
  return true;
}

double searchReplyDelay(const ssdpSearchRequest& request, double randomFraction) {
  if (!request.hasMX || request.mx == 0) return 0;
  // With MX 3 and a fraction of 0.5 the cap of 1 second applies first, giving a wait of 0.5
  // seconds.
  const double longest = std::min(static_cast<double>(request.mx), kMaxSearchReplyDelay);
  return longest * std::clamp(randomFraction, 0.0, 1.0);
}

}  // namespace RQ::UPnP
