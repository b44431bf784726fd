// SSDP of a hosted device, inside the test network: announcements at start and the
// goodbye at the end, answers to searches (only on the interface they came in on), a
// device on all addresses, plain mode, and the whole device against gssdp-discover and
// curl in the peer's namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TestDevice.h"
#include "TestNetwork.h"
#include "rq/exceptions.h"
#include "rq/upnp/ssdpSockets.h"

namespace {

using namespace upnptest;

// The datagrams of a listener that hold the text, up to count of them within the time.
std::vector<std::string> collectWith(int fd, const std::string& text, size_t count, double seconds = 10) {
  // Datagrams without the text are read and dropped, so a later call on the same socket cannot
  // find them. Short waits of 0.2 seconds let the loop notice its deadline even when nothing
  // arrives, and the result may then be shorter than count.
  std::vector<std::string> found;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (found.size() < count && std::chrono::steady_clock::now() < end) {
    for (std::string& datagram : collectDatagrams(fd, 0.2, 1))
      if (datagram.find(text) != std::string::npos) found.push_back(std::move(datagram));
  }
  return found;
}

std::string lineValue(const std::string& message, const std::string& name) {
  const size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + name.size() + 4;
  return message.substr(start, message.find("\r\n", start) - start);
}

std::string location(const std::string& ip, uint16_t port) {
  return "http://" + ip + ":" + std::to_string(port) + "/device.xml";
}

// Closes the descriptor at the end of the scope, which also covers a test left early by a failed
// ASSERT. -1 means there is nothing to close.
class socketHolder {
 public:
  explicit socketHolder(int fd = -1) : fd(fd) {}
  ~socketHolder() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

TEST(UPnPSSDP, AnnouncesAtStartAndSaysGoodbyeAtTheEnd) {
  UPNP_REQUIRE_NETWORK(network);
  socketHolder listener;
  // A socket belongs to the network namespace it was created in, so one opened in the peer can be
  // read from the test process afterwards. It has to exist before the device starts, or the
  // announcements would be missed.
  network->inPeer([&] { listener.fd = udpSocket(kPeerIP, true); });
  // Checked out here because a failed ASSERT inside the lambda would leave only the lambda, not
  // the test.
  ASSERT_GE(listener.fd, 0);
  testDevice device;
  device.startOn(kLocalIP);
  const std::string udn = kUDN;

  const std::vector<std::string> alive = collectWith(listener.fd, "NTS: ssdp:alive", 4);
  ASSERT_EQ(alive.size(), 4u);
  EXPECT_EQ(alive[0],
            "NOTIFY * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nLOCATION: " + location(kLocalIP, device.port()) +
                "\r\nCACHE-CONTROL: max-age=1800\r\nSERVER: VNR/2.0 UPnP/1.1 DLNADOC/1.50\r\nUSN: " + udn +
                "::upnp:rootdevice\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n");
  // The four messages in their order: root device, the UDN itself, device type, service type. The
  // USN is the UDN followed by "::" and the NT, except for the UDN's own message, where it stands
  // alone.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"upnp:rootdevice", udn + "::upnp:rootdevice"},
      {udn, udn},
      {kDeviceType, udn + "::" + kDeviceType},
      {kEchoType, udn + "::" + kEchoType},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lineValue(alive[i], "NT"), lines[i].first);
    EXPECT_EQ(lineValue(alive[i], "USN"), lines[i].second);
  }

  // Stopped explicitly while the listener is still open, so the goodbyes can be collected.
  device.stopDevice();
  const std::vector<std::string> bye = collectWith(listener.fd, "NTS: ssdp:byebye", 4);
  ASSERT_EQ(bye.size(), 4u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // A goodbye has neither LOCATION nor CACHE-CONTROL; otherwise it repeats the names and the
    // order of the announcements.
    EXPECT_EQ(bye[i],
              "NOTIFY * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nSERVER: VNR/2.0 UPnP/1.1 DLNADOC/1.50\r\nUSN: " +
                  lines[i].second + "\r\nNT: " + lines[i].first + "\r\nNTS: ssdp:byebye\r\n\r\n");
  }
  // Nothing more: one pass each.
  EXPECT_TRUE(collectDatagrams(listener.fd, 0.5).empty());
}

TEST(UPnPSSDP, AnswersSearchesOnTheInterfaceTheyCameIn) {
  UPNP_REQUIRE_NETWORK(network);
  socketHolder searcher;
  network->inPeer([&] { searcher.fd = udpSocket(kPeerIP, false); });
  ASSERT_GE(searcher.fd, 0);
  testDevice device;
  device.startOn(kLocalIP);
  const std::string udn = kUDN;
  const std::string group = "239.255.255.250";

  // Answers come back to the socket the search was sent from, so one socket both asks and
  // collects. It returns once the expected number is there or after 5 seconds; anything beyond
  // that number is left for a later read.
  auto ask = [&](const std::string& request, size_t expected, const std::string& to = "239.255.255.250") {
    sendDatagram(searcher.fd, request, to, 1900);
    return collectWith(searcher.fd, "HTTP/1.1 200 OK", expected, 5);
  };

  // A search for everything gets one answer per announced name. MX 1 allows the device to delay
  // them by up to a second, well within the 5 seconds of ask.
  const std::vector<std::string> all = ask(mSearch("ssdp:all", "1"), 4);
  ASSERT_EQ(all.size(), 4u);
  std::vector<std::string> targets;
  for (const std::string& reply : all) {
    // Only the part up to the USN is the same in all four answers, so the comparison stops there.
    EXPECT_EQ(
        reply.rfind("HTTP/1.1 200 OK\r\nHost: 239.255.255.250:1900\r\nLOCATION: " + location(kLocalIP, device.port()) +
                        "\r\nCACHE-CONTROL: max-age=1800\r\nSERVER: VNR/2.0 UPnP/1.1 DLNADOC/1.50\r\nUSN: ",
                    0),
        0u)
        << reply;
    // An answer names its target in ST, where an announcement uses NT.
    EXPECT_EQ(lineValue(reply, "NT"), "<none>");
    targets.push_back(lineValue(reply, "ST"));
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"upnp:rootdevice", udn, kDeviceType, kEchoType}));

  // The type ending in a star is answered with the device's full type in the USN, not with the
  // pattern that was asked for.
  struct {
    std::string target;
    std::string usn;
  } single[] = {
      {"upnp:rootdevice", udn + "::upnp:rootdevice"},
      {udn, udn},
      {"urn:schemas-orbisync-test:device:*", udn + "::" + kDeviceType},
      {kEchoType, udn + "::" + kEchoType},
  };
  for (const auto& c : single) {
    // MX 0 asks for an answer without delay, which keeps these rounds short.
    const std::vector<std::string> replies = ask(mSearch(c.target, "0"), 1);
    ASSERT_EQ(replies.size(), 1u) << c.target;
    EXPECT_EQ(lineValue(replies[0], "USN"), c.usn);
  }

  // Requests that get no answer, then one that does: answers without a wait go out in
  // the order the requests came, so once the last one is answered the others would have
  // been too.
  sendDatagram(searcher.fd, "m-search * HTTP/1.1\r\nST: ssdp:all\r\nMX: 0\r\n\r\n", group, 1900);
  // From here on: a NOTIFY is not a search, the next request has no ST, the next asks for a type
  // the device does not have, and the last one puts ST on the request line, so it has no header
  // lines at all.
  sendDatagram(searcher.fd, "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n", group, 1900);
  sendDatagram(searcher.fd, "M-SEARCH * HTTP/1.1\r\nMX: 0\r\n\r\n", group, 1900);
  sendDatagram(searcher.fd, mSearch("urn:other:device:X:1", "0"), group, 1900);
  sendDatagram(searcher.fd, "M-SEARCH * HTTP/1.1 ST: ssdp:all", group, 1900);
  // From the test process on loopback: another interface than the device's.
  socketHolder local(udpSocket("127.0.0.1", false));
  ASSERT_GE(local.fd, 0);
  sendDatagram(local.fd, mSearch("ssdp:all", "0"), "127.0.0.1", 1900);
  ::usleep(100000);
  const std::vector<std::string> marker = ask(mSearch("upnp:rootdevice", "0"), 1);
  ASSERT_EQ(marker.size(), 1u);
  // If one of the ignored requests had been answered, that answer would have come before this one
  // or would show up in the two reads below.
  EXPECT_EQ(lineValue(marker[0], "ST"), "upnp:rootdevice");
  EXPECT_TRUE(collectDatagrams(searcher.fd, 0.3).empty());
  EXPECT_TRUE(collectDatagrams(local.fd, 0.3).empty());

  // A search sent to the device's address rather than the group is answered too.
  EXPECT_EQ(ask(mSearch("upnp:rootdevice", "0"), 1, kLocalIP).size(), 1u);
}

TEST(UPnPSSDP, ADeviceOnAllAddressesAdvertisesTheInterfaceConcerned) {
  UPNP_REQUIRE_NETWORK(network);
  socketHolder listener, searcher;
  // Both sockets must belong to the peer: one hears the multicast announcements, the other sends
  // searches and gets the answers.
  network->inPeer([&] {
    listener.fd = udpSocket(kPeerIP, true);
    searcher.fd = udpSocket(kPeerIP, false);
  });
  ASSERT_GE(listener.fd, 0);
  ASSERT_GE(searcher.fd, 0);
  testDevice device;
  device.startOn("0.0.0.0");

  const std::vector<std::string> alive = collectWith(listener.fd, "NTS: ssdp:alive", 4);
  ASSERT_EQ(alive.size(), 4u);
  for (const std::string& message : alive) EXPECT_EQ(lineValue(message, "LOCATION"), location(kLocalIP, device.port()));

  sendDatagram(searcher.fd, mSearch("upnp:rootdevice", "0"), "239.255.255.250", 1900);
  const std::vector<std::string> fromPeer = collectWith(searcher.fd, "HTTP/1.1 200 OK", 1);
  ASSERT_EQ(fromPeer.size(), 1u);
  EXPECT_EQ(lineValue(fromPeer[0], "LOCATION"), location(kLocalIP, device.port()));

  // The same search over loopback must give the loopback address, which shows that the address is
  // chosen for each request and not once at the start.
  socketHolder local(udpSocket("127.0.0.1", false));
  sendDatagram(local.fd, mSearch("upnp:rootdevice", "0"), "127.0.0.1", 1900);
  const std::vector<std::string> fromLoopback = collectWith(local.fd, "HTTP/1.1 200 OK", 1);
  ASSERT_EQ(fromLoopback.size(), 1u);
  EXPECT_EQ(lineValue(fromLoopback[0], "LOCATION"), location("127.0.0.1", device.port()));

  // A restart on one address says goodbye for the old start first.
  collectDatagrams(listener.fd, 0.2);
  device.startOn(kLocalIP);
  // The announcements of the new start reach the same listener, so the goodbyes are picked out by
  // their NTS line.
  EXPECT_EQ(collectWith(listener.fd, "NTS: ssdp:byebye", 4).size(), 4u);
}

TEST(UPnPSSDP, PlainModeAnnouncesItsTypeOnly) {
  UPNP_REQUIRE_NETWORK(network);
  socketHolder listener;
  network->inPeer([&] { listener.fd = udpSocket(kPeerIP, true); });
  ASSERT_GE(listener.fd, 0);
  // The false selects plain mode: the root device and UDN messages are left out, and SERVER has no
  // UPnP or DLNA part.
  testDevice device({0, 0}, false);
  device.startOn(kLocalIP);
  const std::vector<std::string> alive = collectWith(listener.fd, "NTS: ssdp:alive", 2);
  ASSERT_EQ(alive.size(), 2u);
  EXPECT_EQ(lineValue(alive[0], "NT"), kDeviceType);
  EXPECT_EQ(lineValue(alive[0], "SERVER"), "VNR/2.0");
  EXPECT_EQ(lineValue(alive[1], "NT"), kEchoType);
  // Waits half a second for a third announcement that must not come.
  EXPECT_TRUE(collectWith(listener.fd, "NTS: ssdp:alive", 1, 0.5).empty());
}

TEST(UPnPSSDP, SocketHelpers) {
  UPNP_REQUIRE_NETWORK(network);
  // Eight bytes that are no IPv4 address. The two helpers refuse them with different exception
  // types, and both leave the handle without a descriptor.
  const RQ::sockAddr notIPv4(reinterpret_cast<const unsigned char*>("12345678"), 8);
  RQ::socketHandle socket;
  EXPECT_THROW(RQ::UPnP::openSearchSocket(socket, notIPv4), RQ::network_error);
  EXPECT_THROW(RQ::UPnP::openMulticastListener(socket, notIPv4), RQ::invalid_input);
  EXPECT_EQ(socket.fd, -1);

  // A search socket sends to the group out of its own interface, where the peer hears it.
  socketHolder listener;
  network->inPeer([&] { listener.fd = udpSocket(kPeerIP, true); });
  ASSERT_GE(listener.fd, 0);
  RQ::UPnP::openSearchSocket(socket, RQ::sockAddrParse(kLocalIP, 1234));
  // Only the address is taken from the argument; the port 1234 is ignored, so several searches can
  // run side by side.
  EXPECT_NE(RQ::socketGetLocalPort(socket), 1234);
  const RQ::sockAddr group = RQ::UPnP::ssdpGroupAddress();
  // Not a complete request, just text that is easy to recognise: the listener looks for exactly
  // these bytes.
  const std::string probe = RQ::UPnP::kSSDPHostLine;
  ::sendto(socket.fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(group.data()),
           static_cast<socklen_t>(group.size()));
  EXPECT_EQ(collectWith(listener.fd, probe, 1, 5).size(), 1u);
  // Closed here because the same handle is used again for the multicast listener.
  RQ::socketClose(socket);

  RQ::UPnP::openMulticastListener(socket, RQ::sockAddrParse(kLocalIP, 0));
  // The listener binds to the SSDP port whatever port the address holds; here that is 0.
  EXPECT_EQ(RQ::socketGetLocalPort(socket), RQ::UPnP::kSSDPPort);
  RQ::socketClose(socket);
}

TEST(UPnPSSDP, TheDeviceAgainstGssdpDiscoverAndCurl) {
  UPNP_REQUIRE_NETWORK(network);
  // A missing tool fails the test instead of skipping it, and the message says what to install.
  ASSERT_EQ(runCommand("command -v gssdp-discover").status, 0) << "gssdp-discover (gupnp-tools) is missing";
  ASSERT_EQ(runCommand("command -v curl").status, 0) << "curl is missing";
  socketHolder listener;
  // Held by pointer because the listener has to be built inside the lambda, in the peer's
  // namespace, and yet outlive it.
  std::unique_ptr<notifyListener> events;
  network->inPeer([&] {
    listener.fd = udpSocket(kPeerIP, true);
    events = std::make_unique<notifyListener>(kPeerIP);
  });
  ASSERT_GE(listener.fd, 0);
  testDevice device;
  device.startOn(kLocalIP);
  // Once its announcements are heard the device is known to be up, so the tools below do not race
  // with its start.
  ASSERT_EQ(collectWith(listener.fd, "NTS: ssdp:alive", 4).size(), 4u);

  const commandResult discovered =
      network->runInPeer(std::string("gssdp-discover -i ") + kPeerInterface + " --timeout=3");
  // Each name and the location are looked for separately, so the test does not depend on how the
  // tool lays out its output.
  for (const std::string& expected : {std::string("upnp:rootdevice"), std::string(kUDN), std::string(kDeviceType),
                                      std::string(kEchoType), location(kLocalIP, device.port())})
    EXPECT_NE(discovered.output.find(expected), std::string::npos) << expected << "\n" << discovered.output;

  const std::string base = "http://" + std::string(kLocalIP) + ":" + std::to_string(device.port());
  const commandResult description = network->runInPeer("curl -sS --max-time 10 " + location(kLocalIP, device.port()));
  EXPECT_EQ(description.status, 0) << description.output;
  EXPECT_NE(description.output.find("<specVersion><minor>1</minor><major>1</major></specVersion>"), std::string::npos)
      << description.output;

  // The envelope is passed to the shell in single quotes below, so it may contain double quotes
  // but no single ones.
  const std::string envelope =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:Echo xmlns:u=\"" +
      std::string(kEchoType) + "\"><Text>hello</Text></u:Echo></s:Body></s:Envelope>";
  const commandResult echoed =
      network->runInPeer("curl -sS -i --max-time 10 -H 'SOAPACTION: \"" + std::string(kEchoType) +
                         "#Echo\"' -H 'Content-Type: text/xml; charset=\"utf-8\"' --data-binary '" + envelope + "' " +
                         base + "/service/0/control");
  EXPECT_NE(echoed.output.find("HTTP/1.1 200 OK"), std::string::npos) << echoed.output;
  EXPECT_NE(echoed.output.find("<u:EchoResponse xmlns:u=\"" + std::string(kEchoType) + "\"><Text>hello</Text>"),
            std::string::npos)
      << echoed.output;

  // The callback has the peer's own address, which fits the rule that events go only to the
  // subscriber's network.
  const commandResult subscribed =
      network->runInPeer("curl -sS -i --max-time 10 -X SUBSCRIBE -H 'CALLBACK: <" + events->url() +
                         ">' -H 'NT: upnp:event' -H 'TIMEOUT: Second-300' " + base + "/service/0/event");
  EXPECT_NE(subscribed.output.find("HTTP/1.1 200 OK"), std::string::npos) << subscribed.output;
  EXPECT_NE(subscribed.output.find("SID: uuid:"), std::string::npos) << subscribed.output;
  EXPECT_NE(subscribed.output.find("TIMEOUT: Second-300"), std::string::npos) << subscribed.output;
  const auto notified = events->waitFor(1);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].seq, "0");
  // Ties the event to this subscription: the SID that the listener received must be the one in the
  // reply that curl printed.
  EXPECT_NE(subscribed.output.find("SID: " + notified[0].sid), std::string::npos);

  // Hostile requests from the peer: a callback naming the device's own machine, 10 MB of
  // body; the device answers them and keeps serving.
  const commandResult foreign =
      network->runInPeer("curl -sS -o /dev/null -w '%{http_code}' --max-time 10 -X SUBSCRIBE -H 'CALLBACK: <" + base +
                         "/>' -H 'NT: upnp:event' -H 'TIMEOUT: Second-300' " + base + "/service/0/event");
  // curl throws the body away and prints just the status code, so the output can be compared
  // whole.
  EXPECT_EQ(foreign.output, "412");
  // 10485760 bytes are 10 * 1024 * 1024. The pipe needs a shell of its own in the peer, hence the
  // extra level of escaped quotes around SOAPACTION.
  const commandResult large = network->runInPeer(
      "sh -c \"head -c 10485760 /dev/zero | curl -sS -o /dev/null -w '%{http_code}' --max-time 20 -H "
      "'SOAPACTION: \\\"" +
      std::string(kEchoType) + "#Echo\\\"' --data-binary @- " + base + "/service/0/control\"");
  EXPECT_EQ(large.output, "413");
  // An ordinary request after the two refusals shows that neither of them stopped the server.
  EXPECT_EQ(network->runInPeer("curl -sS -o /dev/null -w '%{http_code}' --max-time 10 " + base + "/device.xml").output,
            "200");

  collectDatagrams(listener.fd, 0.2);
  device.stopDevice();
  EXPECT_EQ(collectWith(listener.fd, "NTS: ssdp:byebye", 4).size(), 4u);
  // Released only after the device has stopped, because the subscription made above was never
  // cancelled and its callback should stay reachable until then.
  events.reset();
}

}  // namespace
