// Reading remote device descriptions: properties, the chosen icon, services with
// absolute URLs held to the device's own host, service look-up, text forms, port
// replacement and state variables.
#include <gtest/gtest.h>

#include <string>

#include "rq/exceptions.h"
#include "rq/upnp/deviceDescription.h"
#include "rq/xmlParser.h"

using namespace RQ::UPnP;

namespace {

const char* const kLocation = "http://10.0.0.5:8200/rootDesc.xml";

std::string service(const std::string& type, const std::string& control, const std::string& extra = "") {
  return "<service><serviceType>" + type + "</serviceType><controlURL>" + control + "</controlURL>" + extra +
         "</service>";
}

// The default namespace on the root covers everything in deviceBody, so the bodies need no
// prefixes.
std::string description(const std::string& deviceBody) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>" + deviceBody +
         "</device></root>";
}

// Steps down by name and namespace to the device element, which is where parseDeviceDescriptors,
// findService and the deviceDescriptor constructor start.
RQ::xmlSection rootDevice(const std::string& deviceBody) {
  const std::string text = description(deviceBody);
  return RQ::xmlSection(text.data(), text.size())
      .getSubSingle("root", kDeviceNamespace)
      .getSubSingle("device", kDeviceNamespace);
}

// A null type or a negative size leaves that element out, while a size of 0 is still written. The
// icon cases need both, since a missing height and a zero width are different inputs.
std::string icon(int w, int h, const char* mime, const char* url) {
  std::string text = "<icon>";
  if (mime) text += std::string("<mimetype>") + mime + "</mimetype>";
  if (w >= 0) text += "<width>" + std::to_string(w) + "</width>";
  if (h >= 0) text += "<height>" + std::to_string(h) + "</height>";
  return text + "<url>" + url + "</url></icon>";
}

}  // namespace

TEST(UPnPDescription, PropertiesServicesAndEmbeddedDevices) {
  // The body holds a repeated manufacturer, an empty serial number, an escaped ampersand, one
  // service with usable URLs and one with foreign ones, and devices nested two levels deep.
  const std::string body =
      "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>Shelf &amp; Co</friendlyName>"
      "<UDN>uuid:1</UDN><serialNumber></serialNumber><manufacturer>First</manufacturer><manufacturer>Second"
      "</manufacturer><presentationURL>/web/</presentationURL><modelURL>http://example.org/m</modelURL><serviceList>" +
      service("urn:schemas-upnp-org:service:ContentDirectory:2", "/ctl/CD",
              "<SCPDURL>cd.xml</SCPDURL><eventSubURL>http://10.0.0.5:9000/evt</eventSubURL>") +
      service("urn:schemas-upnp-org:service:ConnectionManager:1", "http://10.0.0.5:8200/ctl/CM",
              "<SCPDURL>http://10.0.0.6/elsewhere.xml</SCPDURL><eventSubURL>file:///etc/passwd</eventSubURL>") +
      "</serviceList><deviceList><device><deviceType>urn:x:device:Inner:1</deviceType><deviceList><device>"
      "<deviceType>urn:x:device:Deep:1</deviceType></device></deviceList></device></deviceList>";
  const auto devices = parseDeviceDescriptors(rootDevice(body), kLocation);
  // Three device elements give two descriptors: the root and Inner. Deep lies a level further down
  // and is not read.
  ASSERT_EQ(devices.size(), 2u);
  const deviceDescriptor& root = devices[0];
  EXPECT_EQ(root.getProperty("friendlyName"), "Shelf & Co");
  EXPECT_EQ(root.getProperty("manufacturer"), "First");
  // An empty element is not stored, nor is one that holds structure, and deviceIcon exists only
  // when an icon was chosen.
  EXPECT_EQ(root.properties.count("serialNumber"), 0u);
  EXPECT_EQ(root.properties.count("serviceList"), 0u);
  EXPECT_EQ(root.properties.count("deviceIcon"), 0u);
  ASSERT_EQ(root.services.size(), 2u);
  // A path, a bare file name and a full URL all end up absolute. The port may differ from the
  // description's, as 9000 does here; only the host has to agree.
  EXPECT_EQ(root.services[0].controlURL, "http://10.0.0.5:8200/ctl/CD");
  EXPECT_EQ(root.services[0].scpdURL, "http://10.0.0.5:8200/cd.xml");
  EXPECT_EQ(root.services[0].eventSubURL, "http://10.0.0.5:9000/evt");
  // URLs on another host or with another scheme are not used.
  EXPECT_EQ(root.services[1].scpdURL, "");
  EXPECT_EQ(root.services[1].eventSubURL, "");
  // An unusable description or event URL is just left empty and the service stays, but an unusable
  // control URL fails everything, as BrokenServicesFailTheDescription shows.
  EXPECT_EQ(root.services[1].controlURL, "http://10.0.0.5:8200/ctl/CM");
  EXPECT_EQ(devices[1].getProperty("deviceType"), "urn:x:device:Inner:1");
  EXPECT_EQ(devices[1].location, kLocation);

  // The star stands for the version, so it finds ContentDirectory:2; the rest is compared with
  // case. The result points into the services vector of the descriptor and lives no longer than
  // its elements.
  EXPECT_EQ(root.findService("urn:schemas-upnp-org:service:ContentDirectory:*"), &root.services[0]);
  EXPECT_EQ(root.findService("urn:schemas-upnp-org:service:contentdirectory:*"), nullptr);
  // Same look-up as findService, but a type that is not there throws instead of giving null.
  EXPECT_THROW(root.getService("nothing"), RQ::invalid_input);
  EXPECT_EQ(root.getHost(), "10.0.0.5");
  const auto shown = root.describe();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], std::make_pair(std::string("Friendly name"), std::string("Shelf & Co")));
  EXPECT_EQ(shown[1], std::make_pair(std::string("IP address"), std::string("10.0.0.5")));
  // The presentation URL is resolved against the location for display: "/web/" becomes a full
  // address.
  EXPECT_EQ(shown[2], std::make_pair(std::string("Presentation URL"), std::string("http://10.0.0.5:8200/web/")));
  for (const auto& pair : shown) EXPECT_NE(pair.first, "Serial number");
  const std::string header = root.headerText(2);
  // rfind from position 0 can only match at the very start, so this checks that the URL line comes
  // first, indented by the two spaces asked for.
  EXPECT_EQ(header.rfind("  URL: http://10.0.0.5:8200/rootDesc.xml\r\n", 0), 0u);
  // The header keeps its own order: the body above has deviceType before UDN.
  EXPECT_LT(header.find("UDN: "), header.find("deviceType: "));
  EXPECT_NE(root.toText(0).find("Service:\r\n  Service type: urn:schemas-upnp-org:service:ContentDirectory:2\r\n"),
            std::string::npos);
  EXPECT_TRUE(root == devices[0]);
  EXPECT_FALSE(root == devices[1]);

  // Section look-up: one level of embedded devices only.
  EXPECT_NO_THROW(findService(rootDevice(body), "urn:schemas-upnp-org:service:ConnectionManager:1"));
  EXPECT_THROW(findService(rootDevice(body), "urn:x:service:None:1"), RQ::xmlParser::error);  // inner has no list
}

TEST(UPnPDescription, BrokenServicesFailTheDescription) {
  // The last case has the right host but https, which is refused like another host. A second
  // serviceList fails as well, even though both are empty.
  const char* const broken[] = {
      "<serviceList><service><serviceType>urn:a</serviceType></service></serviceList>",  // no controlURL
      "<serviceList><service><controlURL>/c</controlURL></service></serviceList>",       // no type
      "<serviceList></serviceList><serviceList></serviceList>",
      "<serviceList><service><serviceType>urn:a</serviceType><controlURL>http://10.9.9.9/c</controlURL></service>"
      "</serviceList>",  // control elsewhere
      "<serviceList><service><serviceType>urn:a</serviceType><controlURL>https://10.0.0.5/c</controlURL></service>"
      "</serviceList>",
  };
  for (const char* body : broken) EXPECT_THROW(parseDeviceDescriptors(rootDevice(body), kLocation), RQ::invalid_input) << body;
  // The section look-up needs a serviceList, whereas a descriptor can be built without one, as the
  // icon cases below do.
  EXPECT_THROW(findService(rootDevice("<friendlyName>x</friendlyName>"), "*"), RQ::xmlParser::error);
  EXPECT_THROW(RQ::xmlSection("<root/>").getSubSingle("root", kDeviceNamespace), RQ::xmlParser::error);
}

TEST(UPnPDescription, IconChoice) {
  // PNG beats a larger JPEG, the first of two equals wins, and an icon without a type is taken
  // only when there is no typed one. A URL without a leading slash is kept as written. One icon
  // lacking a height spoils the choice for the whole list, even beside a complete one.
  struct iconCase {
    std::string icons;
    const char* chosen;  // null: no deviceIcon
  } cases[] = {
      {icon(48, 48, "image/jpeg", "/big.jpg") + icon(32, 32, "image/png", "/small.png"), "http://10.0.0.5:8200/small.png"},
      {icon(32, 32, "image/png", "/a.png") + icon(32, 32, "image/png", "/b.png"), "http://10.0.0.5:8200/a.png"},
      {icon(16, 16, "image/png", "/a.png") + icon(48, 48, nullptr, "/b.bmp"), "http://10.0.0.5:8200/a.png"},
      {icon(48, 48, nullptr, "/b.bmp"), "http://10.0.0.5:8200/b.bmp"},
      {icon(48, 48, "image/png", "icons/a.png"), "icons/a.png"},
      {icon(48, 48, "image/png", "/a.png") + icon(48, -1, "image/png", "/b.png"), nullptr},
      {icon(0, 48, "image/jpeg", "/z.jpg"), nullptr},
      {icon(48, 48, "image/png", "http://10.0.0.5:8200/i.png"), "http://10.0.0.5:8200/i.png"},
      {icon(48, 48, "image/png", "http://192.168.1.1/track.png"), nullptr},
      {icon(48, 48, "image/png", "file:///etc/passwd"), nullptr},
  };
  for (const iconCase& c : cases) {
    const deviceDescriptor device(rootDevice("<iconList>" + c.icons + "</iconList>"), kLocation);
    if (c.chosen)
      EXPECT_EQ(device.getProperty("deviceIcon"), c.chosen) << c.icons;
    else
      EXPECT_EQ(device.properties.count("deviceIcon"), 0u) << c.icons;
  }
}

TEST(UPnPDescription, PortsAndStateVariables) {
  EXPECT_EQ(replacePort("10.0.0.5:80", 8080), "10.0.0.5:8080");
  // Port 0 means no replacement, so the text comes back unchanged.
  EXPECT_EQ(replacePort("10.0.0.5:80", 0), "10.0.0.5:80");
  EXPECT_THROW(replacePort("nocolon", 1), RQ::invalid_input);
  // Mute has no dataType: the look-up goes by name and does not need the rest of the variable.
  const RQ::xmlSection scpd(
      "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><serviceStateTable><stateVariable><name>volume</name>"
      "<dataType>ui2</dataType></stateVariable><stateVariable><name>Mute</name></stateVariable></serviceStateTable>"
      "</scpd>");
  EXPECT_EQ(findStateVariable(scpd, "Mute").getSubSingleContent("name", kServiceNamespace), "Mute");
  EXPECT_NO_THROW(findStateVariable(scpd, "volume"));
  // A plain try block, because the message is checked as well as the type. Without ADD_FAILURE the
  // test would pass if nothing were thrown. The capital V is what makes the name unknown.
  try {
    findStateVariable(scpd, "Volume");
    ADD_FAILURE();
  } catch (const RQ::invalid_input& e) {
    EXPECT_STREQ(e.what(), "Variable not found");
  }
  EXPECT_THROW(fetchDeviceDescription("file:///etc/passwd"), RQ::invalid_input);
}
