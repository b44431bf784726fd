// GENA header values, the callback rule and the event bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/netServerHTTP.h"
#include "rq/upnp/genaEvents.h"
#include "rq/upnp/genaHeaders.h"
#include "rq/upnp/localNetworks.h"

namespace {

using RQ::UPnP::localNetwork;

// Runs each header value through parseSubscriptionTimeout. The form is strict: a capital S, digits
// only and nothing after them. Values above 259200 seconds (three days) are cut down to it, not
// refused. The two long numbers sit on the edge of 64 bits: 18446744073709551615 still fits and is
// cut to 259200, one more overflows and is a bad request.
TEST(GenaHeaders, Timeout) {
  struct {
    // std::nullopt stands for a request without the header, which is refused just like a malformed
    // one.
    std::optional<std::string> header;
    long long seconds;  // -1: bad request
  } cases[] = {
      {"Second-300", 300},
      {"Second-0", 0},
      {"Second-259200", 259200},
      {"Second-999999", 259200},
      {"Second-18446744073709551615", 259200},
      {"Second-18446744073709551616", -1},
      {"Second-infinite", -1},
      {"Second-", -1},
      {"second-300", -1},
      {"Second-300 ", -1},
      {"Second--1", -1},
      {"300", -1},
      {std::nullopt, -1},
  };
  for (const auto& c : cases) {
    const std::string shown = c.header.value_or("<none>");
    // The sign has to be tested before the cast below, as -1 turned into uint64_t would be a huge
    // valid number instead of the mark for a refusal.
    if (c.seconds < 0) {
      EXPECT_THROW(RQ::UPnP::parseSubscriptionTimeout(c.header), RQ::netServerHTTP::bad_request) << shown;
    } else {
      EXPECT_EQ(RQ::UPnP::parseSubscriptionTimeout(c.header), static_cast<uint64_t>(c.seconds)) << shown;
    }
  }
}

// Only text between angle brackets counts as a URL. Spaces and words between two bracketed URLs
// are skipped, and the order of the URLs is kept.
TEST(GenaHeaders, CallbackURLs) {
  EXPECT_EQ(RQ::UPnP::parseCallbackURLs(std::string("<http://10.0.0.2:5000/a>")),
            (std::list<std::string>{"http://10.0.0.2:5000/a"}));
  EXPECT_EQ(RQ::UPnP::parseCallbackURLs(std::string(" <http://a/1> junk <http://b/2>")),
            (std::list<std::string>{"http://a/1", "http://b/2"}));
  for (const char* bad : {"", "http://a/1", "<http://a/1", "<>", "<http://a/1><", "> <"})
    EXPECT_THROW(RQ::UPnP::parseCallbackURLs(std::string(bad)), RQ::netServerHTTP::bad_request) << bad;
  EXPECT_THROW(RQ::UPnP::parseCallbackURLs(std::nullopt), RQ::netServerHTTP::bad_request);

  // A missing type passes, since the header is optional to this check, but a present one has to
  // equal "upnp:event" in exact case.
  EXPECT_TRUE(RQ::UPnP::isEventNotificationType(std::nullopt));
  EXPECT_TRUE(RQ::UPnP::isEventNotificationType(std::string("upnp:event")));
  EXPECT_FALSE(RQ::UPnP::isEventNotificationType(std::string("upnp:propchange")));
  EXPECT_FALSE(RQ::UPnP::isEventNotificationType(std::string("UPNP:EVENT")));
}

TEST(GenaHeaders, CallbacksStayOnTheSubscribersNetwork) {
  // Each row holds a name, an interface index, an address, a mask and a broadcast address, with
  // the first octet in the highest byte: 0xC0A80105 is C0.A8.01.05, or 192.168.1.5. A broadcast of
  // 0 means the interface has none.
  const std::vector<localNetwork> networks = {
      {"lo", 1, 0x7F000001u, 0xFF000000u, 0},
      {"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, 0xC0A801FFu},  // 192.168.1.5/24
      {"eth1", 3, 0x0AC80001u, 0xFFFFFF00u, 0x0AC800FFu},  // 10.200.0.1/24
  };
  const RQ::sockAddr subscriber = RQ::sockAddrParse("192.168.1.20", 40000);
  const RQ::sockAddr local = RQ::sockAddrParse("192.168.1.5", 80);
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://192.168.1.20:5000/events", true},  // the subscriber itself
      {"http://192.168.1.20/", true},             // default port
      {"http://192.168.1.21:5000/", true},        // a neighbour on the same network
      {"http://192.168.1.5:80/", false},          // this machine
      {"http://192.168.1.255:5000/", false},      // the network's broadcast address
      {"http://192.168.2.20:5000/", false},       // private, but another network
      {"http://10.200.0.2:5000/", false},         // a network of another interface
      {"http://127.0.0.1:5000/", false},          // this machine's loopback
      {"http://8.8.8.8/", false},                 // anywhere
      {"http://239.255.255.250:1900/", false},    // a group
      {"http://printer.local:5000/", false},      // a name
      {"http://192.168.1.020:5000/", false},      // not the plain dotted form
      {"http://3232235796:5000/", false},         // a number for an address
      {"https://192.168.1.20:5000/", false},
      {"http://u@192.168.1.20:5000/", false},
      {"http://192.168.1.20:0/", false},
      {"http://192.168.1.20:65536/", false},
      {"http://192.168.1.20:50a/", false},
      {"http://192.168.1.20:/", false},
      {"ftp://192.168.1.20/", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RQ::UPnP::isAllowedCallback(c.url, subscriber, local, networks), c.allowed) << c.url;

  // A subscriber from loopback may name only itself; an unknown subscriber nothing.
  const RQ::sockAddr loop = RQ::sockAddrParse("127.0.0.1", 40000);
  EXPECT_TRUE(RQ::UPnP::isAllowedCallback("http://127.0.0.1:5000/", loop, loop, networks));
  EXPECT_FALSE(RQ::UPnP::isAllowedCallback("http://192.168.1.20:5000/", loop, loop, networks));
  EXPECT_FALSE(RQ::UPnP::isAllowedCallback("http://192.168.1.20:5000/", RQ::sockAddr(), local, networks));
}

TEST(GenaEvents, PropertySetAndSID) {
  // The properties are given as Volume, Name and come out as Name, Volume, so the text follows the
  // order of the names and not of the caller. Values are escaped, which keeps "a<b" from opening a
  // tag.
  EXPECT_EQ(RQ::UPnP::buildPropertySet({{"Volume", "7"}, {"Name", "a<b"}}),
            "<?xml version=\"1.0\"?><e:propertySet xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
            "<e:property><Name>a&lt;b</Name></e:property><e:property><Volume>7</Volume></e:property>"
            "</e:propertySet>");
  EXPECT_EQ(RQ::UPnP::buildPropertySet({}),
            "<?xml version=\"1.0\"?><e:propertySet xmlns:e=\"urn:schemas-upnp-org:event-1-0\"></e:propertySet>");
  // A property name becomes an element name, where escaping can't help, so a name with a space is
  // refused.
  EXPECT_THROW(RQ::UPnP::buildPropertySet({{"a b", "1"}}), RQ::invalid_input);

  // The prefix has 5 characters and a UUID in text form 36: 32 hex digits and 4 hyphens. The last
  // check makes sure that two calls don't hand out the same subscription id.
  const std::string sid = RQ::UPnP::newSID();
  EXPECT_EQ(sid.rfind("uuid:", 0), 0u);
  EXPECT_EQ(sid.size(), 5u + 36u);
  EXPECT_NE(sid, RQ::UPnP::newSID());
}

}  // namespace
