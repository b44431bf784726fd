// The HTTP side of a hosted device, inside the test network: the description documents,
// the request dispatcher, SOAP control with its faults, and hostile requests.
#include <gtest/gtest.h>

#include <string>

#include "TestDevice.h"
#include "TestNetwork.h"
#include "rq/exceptions.h"
#include "rq/upnp/soapEnvelope.h"

namespace {

using namespace upnptest;

// Service 0 is the echo service. This path has to agree with the controlURL in the device
// description, which the first test compares as text.
const std::string kEchoControl = "/service/0/control";

// An envelope laid out as another SOAP stack writes it (other prefixes, a declaration
// without encoding, attributes in another order).
std::string actionBody(const std::string& action, const std::string& inner) {
  // The inner markup goes in verbatim, so callers escape text themselves (x &amp;amp; y) and can
  // also pass nested or overly deep elements on purpose. The action element carries the echo type
  // as its namespace whichever action is named.
  return "<?xml version=\"1.0\"?>\n<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "S:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<S:Body><m:" +
         action + " xmlns:m=\"" + kEchoType + "\">" + inner + "</m:" + action + "></S:Body></S:Envelope>\n";
}
std::string echoBody(const std::string& inner) { return actionBody("Echo", inner); }

// The request has no Connection header, so under HTTP/1.1 the connection stays open and a test can
// send the next request on it.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// Gives the faultstring of a reply, or a marker text when the envelope holds no fault or does not
// parse. Parse errors are swallowed here so that the comparison in the caller fails with a
// readable value and the rest of the test still runs.
std::string faultOf(const httpReply& reply) {
  try {
    RQ::xmlSection fault;
    if (RQ::SOAP::getFault(RQ::SOAP::parseEnvelope(reply.body), fault)) return fault.getSubSingleContent("faultstring");
  } catch (const std::exception&) {
  }
  return "<no fault>";
}

// Fetches the description documents, then sends a table of odd requests over the same connection,
// and last checks what the device would announce over SSDP. Both documents are compared whole.
TEST(UPnPDevice, ServesItsDescriptions) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  device.startOn(kLocalIP);
  // The port is read back from the running device. Without one nothing below could connect, hence
  // ASSERT.
  ASSERT_NE(device.port(), 0);
  httpConnection connection(kLocalIP, device.port());

  const httpReply description = connection.exchange(get("/device.xml"));
  EXPECT_EQ(description.status(), "HTTP/1.1 200 OK");
  EXPECT_EQ(description.header("content-type"), "text/xml");
  EXPECT_EQ(description.header("server"), "VNR/2.0 UPnP/1.1 DLNADOC/1.50");
  // Compared as one string, so the order of elements (minor before major), the escaping of the
  // angle brackets in the friendly name and the three URLs of the service are all fixed by this
  // check.
  EXPECT_EQ(description.body,
            "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><minor>1</minor><major>1</major>"
            "</specVersion><device><deviceType>" +
                std::string(kDeviceType) + "</deviceType><UDN>" + kUDN +
                "</UDN><friendlyName>Orbisync &lt;test&gt;</friendlyName><manufacturer>Orbisync</manufacturer>"
                "<serviceList><service><serviceType>" +
                kEchoType + "</serviceType><serviceId>" + kEchoId +
                "</serviceId><SCPDURL>/service/0/service.xml</SCPDURL><controlURL>/service/0/control</controlURL>"
                "<eventSubURL>/service/0/event</eventSubURL></service></serviceList></device></root>");
  EXPECT_EQ(connection.exchange(get("/service/0/service.xml")).body, kEchoDescription);

  // A query string is part of the path, so /device.xml?x=1 is not found. HEAD, PUT and NOTIFY give
  // 500 even where the path exists. The index 18446744073709551616 is 2^64, one more than 64 bits
  // hold: a parser that wrapped it to 0 would reach the echo service, so 404 shows that overflow
  // is detected. An index of 00 or an empty one does count as 0 and is served.
  struct {
    std::string request;
    const char* status;
  } cases[] = {
      {get("/device.xml?x=1"), "HTTP/1.1 404 Not Found"},
      {get("/service/0/control"), "HTTP/1.1 404 Not Found"},
      {get("/"), "HTTP/1.1 404 Not Found"},
      {"HEAD /device.xml HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 500 Internal Server Error"},
      {"PUT /device.xml HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 500 Internal Server Error"},
      // Another path's body is read and the connection carries on.
      {"POST /service/1/control HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 404 Not Found"},
      {"POST /service/0/event HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 404 Not Found"},
      {"POST /service/x/control HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"POST /service/18446744073709551616/control HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {"POST /service/0 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"SUBSCRIBE /service/1/event HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"NOTIFY /service/0/event HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 500 Internal Server Error"},
      {controlRequest("/service/00/control", std::string("\"") + kEchoType + "#Echo\"", echoBody("<Text>a</Text>")),
       "HTTP/1.1 200 OK"},
      {controlRequest("/service//control", std::string("\"") + kEchoType + "#Echo\"", echoBody("<Text>a</Text>")),
       "HTTP/1.1 200 OK"},
  };
  // One connection carries them all: bodies of refused requests are read, not left in
  // the way of the next request.
  for (const auto& c : cases) {
    // Replies are read in the order of the requests. If a body were left unread, its bytes would
    // be taken for the start of the next request and the following row would fail.
    const httpReply reply = connection.exchange(c.request);
    EXPECT_EQ(reply.status(), c.status) << c.request;
    // No Connection header means that the device does not announce a close, not even after a 404
    // or a 500.
    EXPECT_EQ(reply.header("connection"), "") << c.request;
  }
  // The two calls come from the rows with index 00 and with the empty index. The refused rows
  // never got as far as the service.
  EXPECT_EQ(device.echo.takeCalls().size(), 2u);
  EXPECT_EQ(connection.exchange(get("/nothing")).body, "No such file.");

  ASSERT_NE(device.getDocument("/device.xml"), nullptr);
  // Each pair is a notification type and its unique name. The name is the UDN, two colons and the
  // type, except for the UDN's own pair, where both halves are the same. The order is checked too.
  EXPECT_EQ(device.ssdpLines(), (RQ::UPnP::device::stringPairs{
                                    {"upnp:rootdevice", std::string(kUDN) + "::upnp:rootdevice"},
                                    {kUDN, kUDN},
                                    {kDeviceType, std::string(kUDN) + "::" + kDeviceType},
                                    {kEchoType, std::string(kUDN) + "::" + kEchoType},
                                }));
}

// The same kind of device with two services and the UPnP extras off: a shorter server header, no
// specVersion, fewer SSDP lines and no subscriptions.
TEST(UPnPDevice, PlainModeAndEventingOff) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device({0, 0}, false, 2);
  // Only the second service loses its description. Its SCPDURL is still listed below, but fetching
  // that document gives 404.
  device.second.withDescription = false;
  device.startOn(kLocalIP);
  httpConnection connection(kLocalIP, device.port());
  const httpReply description = connection.exchange(get("/device.xml"));
  EXPECT_EQ(description.header("server"), "VNR/2.0");
  EXPECT_EQ(description.body.find("specVersion"), std::string::npos);
  // Every service has its three URLs, with or without a description.
  EXPECT_NE(description.body.find("<SCPDURL>/service/1/service.xml</SCPDURL><controlURL>/service/1/control"),
            std::string::npos);
  EXPECT_EQ(connection.exchange(get("/service/1/service.xml")).status(), "HTTP/1.1 404 Not Found");
  // Two services and the device type make three. The root device and UDN pairs seen in the first
  // test are absent, so the device type comes first.
  EXPECT_EQ(device.ssdpLines().size(), 3u);
  EXPECT_EQ(device.ssdpLines().front().first, kDeviceType);
  // The subscription has its callback, NT and timeout, so the 500 cannot be put down to a missing
  // header.
  const std::string subscribe = "SUBSCRIBE /service/0/event HTTP/1.1\r\nHost: x\r\nCALLBACK: <http://" +
                                std::string(kLocalIP) + ":9/>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n";
  EXPECT_EQ(connection.exchange(subscribe).status(), "HTTP/1.1 500 Internal Server Error");
  // A refused subscription must not leave an entry behind.
  EXPECT_EQ(device.echo.subscriptionCount(), 0u);
}

// Runs one good call in detail, then a table of bad ones with the fault each must give, then the
// ways in which a service shapes its own answer.
TEST(UPnPDevice, ControlRequestsAndTheirFaults) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  device.startOn(kLocalIP);
  httpConnection connection(kLocalIP, device.port());
  // The quotes belong to the header value: the device expects the service type, a # and the action
  // name between them.
  const std::string action = std::string("\"") + kEchoType + "#Echo\"";

  // Blanks around the quoted header value are ignored. Of the two Text arguments the first one
  // wins, and its entity arrives decoded as a plain ampersand.
  const httpReply echoed = connection.exchange(
      controlRequest(kEchoControl, "  " + action + " ", echoBody("<Text>x &amp; y</Text><Text>second</Text><Z/>")));
  EXPECT_EQ(echoed.status(), "HTTP/1.1 200 OK");
  // A successful answer carries no content type, whereas the faults below do.
  EXPECT_EQ(echoed.header("content-type"), "");
  RQ::SOAP::Args expected;
  expected.add("Text", "x & y");
  expected.add("Count", "2");
  // The expected text comes from the library's own envelope builder, so this fixes the results,
  // their order and the Response suffix, not the envelope layout itself.
  EXPECT_EQ(echoed.body, RQ::SOAP::buildActionEnvelope("EchoResponse", kEchoType, expected));
  EXPECT_EQ(device.echo.lastServiceType, kEchoType);

  // Ends after the #, with its quote still open: users append the action name and the closing
  // quote.
  const std::string other = std::string("\"") + kEchoType + "#";
  // Header faults, unparsable bodies and arguments with child elements all give Invalid Action,
  // before the service is called. Echo without Text and Fail do reach the service and fail there.
  // With the good call above, that makes the recorded list Echo, Echo, Fail.
  struct {
    std::string soapAction;  // empty: no header
    std::string body;
    const char* status;
    const char* fault;  // null: no fault expected
  } cases[] = {
      {"", echoBody("<Text>a</Text>"), "500 Internal Server Error", "Invalid Action"},
      {kEchoType + std::string("#Echo"), echoBody("<Text>a</Text>"), "500 Internal Server Error", "Invalid Action"},
      {"\"", echoBody("<Text>a</Text>"), "500 Internal Server Error", "Invalid Action"},
      {std::string("\"") + kEchoType + "\"", echoBody("<Text>a</Text>"), "500 Internal Server Error", "Invalid Action"},
      {"\"urn:other:1#Echo\"", echoBody("<Text>a</Text>"), "500 Internal Server Error", "Invalid Action"},
      {action, "<html>", "500 Internal Server Error", "Invalid Action"},
      {action, "", "500 Internal Server Error", "Invalid Action"},
      {action, echoBody("<Text><b>nested</b></Text>"), "500 Internal Server Error", "Invalid Action"},
      {action, echoBody(""), "500 Internal Server Error", "Invalid Args"},
      {other + "Fail\"", actionBody("Fail", ""), "500 Internal Server Error", "Action Failed"},
  };
  for (const auto& c : cases) {
    // The row without a header is written out by hand, because controlRequest takes a SOAPACTION
    // value to send.
    const std::string request =
        c.soapAction.empty()
            ? "POST /service/0/control HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(c.body.size()) +
                  "\r\n\r\n" + c.body
            : controlRequest(kEchoControl, c.soapAction, c.body);
    // A fresh connection per row keeps the rows independent of each other, whatever a fault does
    // to the connection.
    httpConnection one(kLocalIP, device.port());
    const httpReply reply = one.exchange(request);
    EXPECT_EQ(reply.status(), std::string("HTTP/1.1 ") + c.status) << c.soapAction << " " << c.body;
    // Faults the device builds itself name the charset. The service's own fault further down does
    // not, which tells the two apart.
    EXPECT_EQ(reply.header("content-type"), "text/xml; charset=\"utf-8\"") << c.soapAction;
    EXPECT_EQ(faultOf(reply), c.fault) << c.soapAction << " " << c.body;
  }
  // Only the calls that were well formed reached the service.
  EXPECT_EQ(device.echo.takeCalls(), (std::vector<std::string>{"Echo", "Echo", "Fail"}));

  // Text that is not UTF-8 reaches the service with U+FFFD in place of its stray bytes.
  const httpReply repaired =
      connection.exchange(controlRequest(kEchoControl, action, echoBody("<Text>K\xFC" "che \xFF</Text>")));
  EXPECT_EQ(repaired.status(), "HTTP/1.1 200 OK");
  RQ::SOAP::Args replaced;
  // The stray bytes FC and FF each become the three bytes EF BF BD. The literal is split before
  // "che" because c is a hex digit and would otherwise be read as part of the escape.
  replaced.add("Text", "K\xEF\xBF\xBD" "che \xEF\xBF\xBD");
  replaced.add("Count", "1");
  EXPECT_EQ(repaired.body, RQ::SOAP::buildActionEnvelope("EchoResponse", kEchoType, replaced));
  device.echo.takeCalls();

  // Sends an action without arguments, with the same name in the header and in the body, over the
  // connection opened at the start.
  auto call = [&](const std::string& name) {
    return connection.exchange(controlRequest(kEchoControl, other + name + "\"", actionBody(name, "")));
  };
  // A service can refuse with a status of its own instead of the usual 500.
  EXPECT_EQ(call("Deny").status(), "HTTP/1.1 403 Forbidden");
  const httpReply own = call("OwnFault");
  EXPECT_EQ(own.status(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(own.header("content-type"), "text/xml");
  EXPECT_EQ(faultOf(own), "Own fault");
  // An action the service does not know succeeds without results (the base's answer).
  EXPECT_EQ(call("Other").body, RQ::SOAP::buildActionEnvelope("OtherResponse", kEchoType, {}));
}

// Oversized and deeply nested bodies, each followed by more requests to the same device, which has
// to go on answering.
TEST(UPnPDevice, HostileRequestsGetTheirAnswersAndTheDeviceKeepsServing) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  device.startOn(kLocalIP);
  const std::string action = std::string("\"") + kEchoType + "#Echo\"";

  // 10 MB: refused by its length before a byte of it is read.
  {
    httpConnection connection(kLocalIP, device.port());
    const std::string head =
        "POST /service/0/control HTTP/1.1\r\nHost: x\r\nSOAPACTION: " + action + "\r\nContent-Length: 10485760\r\n\r\n";
    // Only 64 KiB of the announced 10 MB are sent. A device that waited for the whole body would
    // never answer, so getting a reply shows that the length alone decides.
    ASSERT_TRUE(connection.send(head + std::string(65536, '<')));
    const httpReply reply = connection.read();
    EXPECT_EQ(reply.status(), "HTTP/1.1 413 Payload Too Large");
    // The rest of the body is unread and could not be told from a next request, so this connection
    // has to end, unlike those of the 404 replies.
    EXPECT_EQ(reply.header("connection"), "close");
  }
  // A body to another path is bounded the same way.
  EXPECT_EQ(exchange(kLocalIP, device.port(), "POST /elsewhere HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n")
                .status(),
            "HTTP/1.1 413 Payload Too Large");
  // 300 levels of markup: a SOAP fault, not a crash.
  {
    // The tags are balanced, so it is the depth and not a mismatch that makes the envelope fail.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    const httpReply reply = exchange(kLocalIP, device.port(), controlRequest(kEchoControl, action, echoBody(deep)));
    EXPECT_EQ(reply.status(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(faultOf(reply), "Invalid Action");
  }
  // The limit can be set: a body just above it is refused, one at it served.
  device.setBodyLimit(echoBody("<Text>a</Text>").size());
  // "ab" makes the body one byte longer than the limit. Only the body counts: the request served
  // next is larger than the limit once its headers are added.
  EXPECT_EQ(
      exchange(kLocalIP, device.port(), controlRequest(kEchoControl, action, echoBody("<Text>ab</Text>"))).status(),
      "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(
      exchange(kLocalIP, device.port(), controlRequest(kEchoControl, action, echoBody("<Text>a</Text>"))).status(),
      "HTTP/1.1 200 OK");
  EXPECT_EQ(exchange(kLocalIP, device.port(), get("/device.xml")).status(), "HTTP/1.1 200 OK");
}

// Starting a running device again moves it to the new address without a stop in between, and a
// start that cannot listen throws.
TEST(UPnPDevice, RestartsOnAnotherAddressAndReportsListenFailures) {
  UPNP_REQUIRE_NETWORK(network);
  testDevice device;
  device.startOn(kLocalIP);
  const uint16_t first = device.port();
  device.startOn("127.0.0.1");
  // The old listener must be gone, not merely joined by a new one.
  EXPECT_EQ(connectTCP(kLocalIP, first), -1);
  EXPECT_EQ(exchange("127.0.0.1", device.port(), get("/device.xml")).status(), "HTTP/1.1 200 OK");

  // The best local address: the one private-range address of the test network.
  device.startDevice(0);
  EXPECT_EQ(exchange(kLocalIP, device.port(), get("/device.xml")).status(), "HTTP/1.1 200 OK");

  testDevice other;
  // The first device still holds this address and port, so the second cannot bind them. The same
  // object is then tried with an address this host does not have and with an empty one: each
  // failure has to leave it fit for another attempt.
  EXPECT_THROW(other.startOn(kLocalIP, device.port()), RQ::network_error);
  EXPECT_THROW(other.startOn("10.9.9.9"), RQ::network_error);
  EXPECT_THROW(other.startDevice(RQ::sockAddr()), RQ::network_error);
  device.stopDevice();
  EXPECT_EQ(connectTCP(kLocalIP, first), -1);
}

}  // namespace
