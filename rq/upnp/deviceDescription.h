#pragma once

// The control point's view of a remote UPnP device: its description document fetched
// over HTTP and turned into plain records (the root device and the devices of its
// deviceList, each with its text properties, its best icon and its services with
// absolute URLs), the look-up of a service by a type pattern, the text forms shown to a
// person, and the look-up of a state variable in a service description.
//
// A description comes from any host in the network, so everything it names is held to
// the device's own host: a control, event or description URL (or an icon) that points
// elsewhere or uses another scheme than http is not used, and the document itself is
// read with a size cap and a time-out.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rq/xmlSection.h"

namespace RQ::UPnP {

extern const char* const kDeviceNamespace;   // "urn:schemas-upnp-org:device-1-0"
extern const char* const kServiceNamespace;  // "urn:schemas-upnp-org:service-1-0"

// A description document larger than this is refused: real ones are a few kilobytes,
// and the fetch would otherwise hold whatever a hostile host sends in memory.
constexpr uint64_t kMaxDescriptionSize = 1048576;
// Seconds any single wait of a description fetch may take.
constexpr double kDescriptionTimeout = 5.0;

struct serviceDescriptor {
  std::string scpdURL;
  std::string controlURL;
  std::string eventSubURL;
  std::string serviceType;

  serviceDescriptor() = default;
  // One service element of a description read from location. A controlURL or
  // serviceType that is missing or unusable (or a control URL off the device's host)
  // raises; an unusable SCPDURL or eventSubURL leaves its field empty.
  serviceDescriptor(const xmlSection& service, const char* location);

  bool matchesType(const char* pattern) const;
  // Four lines with the indent, each ended by CR LF.
  std::string toText(unsigned indent) const;
  bool operator==(const serviceDescriptor& other) const;
};

struct deviceDescriptor {
  std::string location;
  std::map<std::string, std::string> properties;
  std::vector<serviceDescriptor> services;

  deviceDescriptor() = default;
  deviceDescriptor(const xmlSection& device, const char* location);

  // The first service whose type the pattern matches, or null.
  const serviceDescriptor* findService(const char* pattern) const;
  // The same; RQ::invalid_input "invalid input" when there is none.
  const serviceDescriptor& getService(const char* pattern) const;
  std::string getProperty(const char* name) const;
  // The property as an absolute URL (a value with "://" as it stands), or "".
  std::string getPropertyURL(const char* name) const;
  // The host of location, or "".
  std::string getHost() const;
  // (label, value) pairs for display, only those with a value.
  std::vector<std::pair<std::string, std::string>> describe() const;
  std::string toText(unsigned indent) const;
  std::string headerText(unsigned indent) const;
  std::string servicesText(unsigned indent) const;
  bool operator==(const deviceDescriptor& other) const;
};

// Whether a URL named by the description at location may be used: an http URL (no user
// information) on the same host as location.
bool isOnDeviceHost(const std::string& url, const std::string& location);
// A URL of a description made absolute: a text with "://" as it stands, any other
// resolved against location.
std::string absoluteDescriptionURL(const std::string& text, const std::string& location);

// Fetches the description (http only) and answers its root device element. Network and
// HTTP errors pass on; a body above kMaxDescriptionSize raises RQ::invalid_input
// "Description too large"; a body that is no description raises "XML error".
xmlSection fetchDeviceDescription(const char* url);
// The root device, then the devices of its deviceList (one level).
std::vector<deviceDescriptor> parseDeviceDescriptors(const xmlSection& rootDevice, const char* location);
std::vector<deviceDescriptor> describeDevices(const char* url);
std::vector<serviceDescriptor> parseServiceList(const xmlSection& device, const char* location);
std::list<xmlSection> getEmbeddedDevices(const xmlSection& device);
bool findServiceInDevice(const xmlSection& device, const char* pattern, xmlSection& out);
// RQ::invalid_input "No such service on this device" when nothing matches.
xmlSection findService(const xmlSection& rootDevice, const char* pattern);
xmlSection findServiceInDescription(const xmlSection& document, const char* pattern);
xmlSection fetchService(const char* url, const char* pattern);

// Everything after the last ':' replaced by the port (0: unchanged); a text without ':'
// raises RQ::invalid_input.
std::string replacePort(const std::string& text, uint32_t port);
// The stateVariable element of that name (case-sensitive) in a service description;
// RQ::invalid_input "Variable not found" when there is none.
xmlSection findStateVariable(const xmlSection& scpd, const char* name);

}  // namespace RQ::UPnP
