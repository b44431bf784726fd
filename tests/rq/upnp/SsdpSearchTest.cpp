// Reading search requests, matching search targets, the answer's wait, line cutting and
// the addresses a search answer may never go to.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/upnp/localNetworks.h"
#include "rq/upnp/ssdpSearch.h"
#include "rq/upnp/ssdpSockets.h"

namespace {

// Passes the length along with the pointer, so the parser works on a counted buffer, like a
// datagram, and not on a terminated string.
bool parse(const std::string& text, RQ::UPnP::ssdpSearchRequest& request) {
  return RQ::UPnP::parseMSearch(text.data(), text.size(), request);
}

// There are three outcomes: true for a search, false for a complete first line that is something
// else, and an exception when no line end is found at all. The request line has to match exactly,
// so a trailing space is enough for false.
TEST(SsdpSearch, ReadsSearchRequests) {
  RQ::UPnP::ssdpSearchRequest request;
  ASSERT_TRUE(parse("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMX:  3\r\nST:\tssdp:all\r\n\r\n", request));
  EXPECT_EQ(request.target, "ssdp:all");
  EXPECT_TRUE(request.hasMX);
  EXPECT_EQ(request.mx, 3u);

  // The same request object is used again on purpose: the target and MX of the previous parse must
  // be gone. An MX that isn't a number counts as absent and doesn't spoil the search, and the
  // closing blank line isn't needed.
  ASSERT_TRUE(parse("M-SEARCH * HTTP/1.1\r\nMX: soon\r\n", request));
  EXPECT_EQ(request.target, "");
  EXPECT_FALSE(request.hasMX);
  // Prefixes are case-sensitive.
  ASSERT_TRUE(parse("M-SEARCH * HTTP/1.1\r\nst: upnp:rootdevice\r\nmx: 2\r\n", request));
  EXPECT_EQ(request.target, "");
  EXPECT_FALSE(request.hasMX);

  EXPECT_FALSE(parse("m-search * HTTP/1.1\r\nST: ssdp:all\r\n", request));
  EXPECT_FALSE(parse("NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n", request));
  EXPECT_FALSE(parse("M-SEARCH * HTTP/1.1 \r\nST: ssdp:all\r\n", request));
  EXPECT_THROW(parse("M-SEARCH * HTTP/1.1", request), RQ::invalid_input);
  EXPECT_THROW(parse("", request), RQ::invalid_input);
}

// Only ssdp:all is compared without case. "*" in a target stands for any run of characters, as in
// "urn:schemas-upnp-org:*:MediaServer:1", and an empty target matches nothing, not even an empty
// type.
TEST(SsdpSearch, MatchesTargets) {
  const std::string device = "urn:schemas-upnp-org:device:MediaServer:1";
  struct {
    const char* target;
    const char* type;
    bool match;
  } cases[] = {
      {"ssdp:all", "anything", true},
      {"SSDP:ALL", "anything", true},
      {"upnp:rootdevice", "upnp:rootdevice", true},
      {"upnp:rootdevice", "UPNP:ROOTDEVICE", false},
      {"urn:schemas-upnp-org:device:*", device.c_str(), true},
      {"urn:schemas-upnp-org:*:MediaServer:1", device.c_str(), true},
      {"urn:schemas-upnp-org:device:MediaServer:2", device.c_str(), false},
      {"*", device.c_str(), true},
      {"", device.c_str(), false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RQ::UPnP::searchTargetMatches(c.target, c.type), c.match) << c.target;
  // The explicit length 10 keeps the zero byte and the "x" after the 8 characters of ssdp:all. A
  // comparison that stopped at the zero byte would take this for ssdp:all and match.
  EXPECT_FALSE(RQ::UPnP::searchTargetMatches(std::string("ssdp:all\0x", 10), "other"));
}

// The second argument is the fraction of the longest wait to use. Without MX, or with MX 0, the
// answer goes out at once. With MX 3 and 0.5 the result is half the cap, so the cap and not the 3
// seconds sets the limit here.
TEST(SsdpSearch, TheWaitFollowsMXUpToTheCap) {
  RQ::UPnP::ssdpSearchRequest request;
  EXPECT_EQ(RQ::UPnP::searchReplyDelay(request, 0.9), 0.0);
  request.hasMX = true;
  request.mx = 0;
  EXPECT_EQ(RQ::UPnP::searchReplyDelay(request, 0.9), 0.0);
  request.mx = 3;
  EXPECT_DOUBLE_EQ(RQ::UPnP::searchReplyDelay(request, 0.5), 0.5 * RQ::UPnP::kMaxSearchReplyDelay);
  // The largest 64-bit MX must not get past the cap, and neither must a fraction outside its
  // range, such as 7.0.
  request.mx = 18446744073709551615u;
  EXPECT_LE(RQ::UPnP::searchReplyDelay(request, 0.999999), RQ::UPnP::kMaxSearchReplyDelay);
  EXPECT_LE(RQ::UPnP::searchReplyDelay(request, 7.0), RQ::UPnP::kMaxSearchReplyDelay);
}

// Only the pair "\r\n" cuts; a lone "\n" or "\r" stays in the line. Three pairs give four pieces,
// so text that ends in a line end yields a last empty line, and empty text yields one empty line.
TEST(SsdpSearch, SplitsLines) {
  EXPECT_EQ(RQ::UPnP::splitLines("a\r\nb\r\n\r\n"), (std::list<std::string>{"a", "b", "", ""}));
  EXPECT_EQ(RQ::UPnP::splitLines("a\nb\rc"), (std::list<std::string>{"a\nb\rc"}));
  EXPECT_EQ(RQ::UPnP::splitLines(""), (std::list<std::string>{""}));
}

TEST(SsdpSearch, GroupAndBroadcastSenders) {
  const std::vector<RQ::UPnP::localNetwork> networks = {
      {"lo", 1, 0x7F000001u, 0xFF000000u, 0},
      {"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, 0xC0A801FFu},
      {"tun0", 3, 0x0A080001u, 0xFFFF0000u, 0},  // no broadcast flag
  };
  struct {
    const char* ip;
    bool refused;
  } cases[] = {
      {"192.168.1.20", false}, {"192.168.1.255", true},  {"255.255.255.255", true}, {"239.255.255.250", true},
      {"224.0.0.1", true},     {"0.0.0.0", true},        {"10.8.255.255", true},    {"10.8.0.255", false},
      {"240.0.0.1", true},     {"192.168.2.255", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RQ::UPnP::isGroupOrBroadcast(networks, RQ::UPnP::ipOf(RQ::sockAddrParse(c.ip, 0))), c.refused) << c.ip;
}

TEST(SsdpSearch, AnswersOnlyOnTheInterfaceTheSearchCameIn) {
  const std::vector<RQ::UPnP::localNetwork> networks = {
      {"lo", 1, 0x7F000001u, 0xFF000000u, 0},
      {"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, 0xC0A801FFu},   // 192.168.1.5/24
      {"eth0", 2, 0x0A000005u, 0xFF000000u, 0x0AFFFFFFu},   // 10.0.0.5/8, second address
      {"wlan0", 3, 0xAC100105u, 0xFFFF0000u, 0xAC10FFFFu},  // 172.16.1.5/16
  };
  struct {
    const char* listening;
    const char* sender;
    int interfaceIndex;
    const char* advertised;  // null: not answered
  } cases[] = {
      {"192.168.1.5:8000", "192.168.1.20:5000", 2, "192.168.1.5:8000"},
      {"192.168.1.5:8000", "172.16.9.9:5000", 3, nullptr},  // another interface
      {"192.168.1.5:8000", "192.168.1.20:5000", 3, nullptr},
      {"192.168.1.9:8000", "192.168.1.20:5000", 2, nullptr},  // not an address of this machine
      {"0.0.0.0:8000", "192.168.1.20:5000", 2, "192.168.1.5:8000"},
      {"0.0.0.0:8000", "10.1.2.3:5000", 2, "10.0.0.5:8000"},  // the closer address of the interface
      {"0.0.0.0:8000", "172.16.9.9:5000", 3, "172.16.1.5:8000"},
      {"0.0.0.0:8000", "127.0.0.1:5000", 1, "127.0.0.1:8000"},
      {"0.0.0.0:8000", "192.168.1.20:5000", 9, nullptr},     // an interface without IPv4
      {"0.0.0.0:8000", "192.168.1.255:5000", 2, nullptr},    // broadcast
      {"0.0.0.0:8000", "239.255.255.250:1900", 2, nullptr},  // group
      {"0.0.0.0:8000", "192.168.1.20:0", 2, nullptr},        // no port to answer to
  };
  auto parseAddress = [](const std::string& text) {
    const size_t colon = text.find(':');
    return RQ::sockAddrParse(text.substr(0, colon), static_cast<uint16_t>(std::stoi(text.substr(colon + 1))));
  };
  for (const auto& c : cases) {
    RQ::sockAddr advertised;
    const bool answered = RQ::UPnP::chooseSearchAnswerAddress(parseAddress(c.listening), parseAddress(c.sender),
                                                              c.interfaceIndex, networks, advertised);
    // The answer flag is compared first, and the address only when both sides have one, so a null
    // pointer never reaches the string comparison.
    EXPECT_EQ(answered, c.advertised != nullptr) << c.listening << " " << c.sender;
    if (answered && c.advertised) {
      EXPECT_EQ(RQ::sockAddrToString(advertised), c.advertised) << c.sender;
    }
  }
}

}  // namespace
