/*
 * Turns a device description into plain records and also looks services and state variables up in
 * the XML itself. The record path runs from fetchDeviceDescription through parseDeviceDescriptors
 * and the deviceDescriptor constructor to parseServiceList, and the location travels along it
 * because relative URLs are resolved against it and host checks compare with it. The fetchService
 * path shares the fetch but returns the matching XML element, with its URLs as the document wrote
 * them. A failing icon or optional URL is absorbed where it arises, whereas a failing control URL
 * ends the parse of the whole description.
 */
#include "rq/upnp/deviceDescription.h"

#include <cstring>

#include "rq/contentType.h"
#include "rq/decimalParsing.h"
#include "rq/exceptions.h"
#include "rq/httpRequest.h"
#include "rq/streamText.h"
#include "rq/stringEdit.h"
#include "rq/urlParts.h"
#include "rq/wildcardMatch.h"

namespace RQ::UPnP {

const char* const kDeviceNamespace = "urn:schemas-upnp-org:device-1-0";
const char* const kServiceNamespace = "urn:schemas-upnp-org:service-1-0";

namespace {

std::string lines(unsigned indent, const char* label, const std::string& value) {
  return std::string(indent, ' ') + label + value + "\r\n";
}

uint32_t decimalText(const std::string& text) { return decimalToUInt32(text.data(), text.size()); }

// The icon with the largest area, a PNG counting as larger than any other; "" when
// none is usable.
std::string chooseIcon(const xmlSection& device, const std::string& location) {
  xmlSection iconList;
  if (!device.tryGetSubSingle(iconList, "iconList", kDeviceNamespace)) return "";
  // Starting at 0 with a strict comparison below means that an icon scoring 0 is never chosen and
  // that the first of two equal icons wins.
  uint32_t best = 0;
  std::string url;
  for (const xmlSection& icon : iconList.getSubMulti("icon", kDeviceNamespace)) {
    const uint32_t width = decimalText(icon.getSubSingleContent("width", kDeviceNamespace));
    const uint32_t height = decimalText(icon.getSubSingleContent("height", kDeviceNamespace));
    // A 48x48 PNG scores 2304 + 1000000 = 1002304 and so beats a 120x120 JPEG, which scores 14400.
    uint32_t score = width * height;
    try {
      if (contentTypeInList("image/png", icon.getSubSingleContent("mimetype", kDeviceNamespace)))
        score += 1000000;
    } catch (const std::exception&) {
      // No usable mimetype: the bare area counts.
    }
    if (score > best) {
      best = score;
      url = icon.getSubSingleContent("url", kDeviceNamespace);
    }
  }
  // Reached when no icon scored above 0 or the best one has an empty url. The deviceDescriptor
  // constructor catches this and goes on without a deviceIcon.
  if (url.empty()) throw invalid_input();
  if (url[0] == '/') return resolveURL(location, url);
  // A full URL elsewhere is not fetched on the device's behalf.
  if (url.find("://") != std::string::npos && !isOnDeviceHost(url, location)) throw invalid_input();
  // Either a full URL on the device's host or a relative path without a leading slash, which stays
  // relative here; getPropertyURL("deviceIcon") makes it absolute.
  return url;
}

// The text is made absolute before the host check because isOnDeviceHost needs a complete http
// URL: a bare path would be refused although it belongs to the device.
std::string deviceURL(const xmlSection& service, const char* name, const std::string& location) {
  const std::string url = absoluteDescriptionURL(service.getSubSingleContent(name, kDeviceNamespace), location);
  if (!isOnDeviceHost(url, location)) throw invalid_input("invalid input");
  return url;
}

// Only invalid_input, which deviceURL throws for a URL off the device's host, becomes an empty
// text. Exceptions of other types still reach the caller.
std::string optionalDeviceURL(const xmlSection& service, const char* name, const std::string& location) {
  try {
    return deviceURL(service, name, location);
  } catch (const invalid_input&) {
    return "";
  }
}

}  // namespace

// Only the hosts are compared. The second split overwrites port and path, so a control URL on
// another port of the device passes. The comparison ignores case but is textual: a host name and
// the numeric address it stands for count as different hosts.
bool isOnDeviceHost(const std::string& url, const std::string& location) {
  std::string host, port, path, deviceHost;
  if (!splitPlainHttpURL(url, host, port, path)) return false;
  if (!splitPlainHttpURL(location, deviceHost, port, path)) return false;
  return asciiLower(host.c_str()) == asciiLower(deviceHost.c_str());
}

std::string absoluteDescriptionURL(const std::string& text, const std::string& location) {
  if (text.find("://") != std::string::npos) return text;
  return resolveURL(location, text);
}

serviceDescriptor::serviceDescriptor(const xmlSection& service, const char* location) {
  const std::string base = location ? location : "";
  scpdURL = optionalDeviceURL(service, "SCPDURL", base);
  controlURL = deviceURL(service, "controlURL", base);
  eventSubURL = optionalDeviceURL(service, "eventSubURL", base);
  serviceType = service.getSubSingleContent("serviceType", kDeviceNamespace);
}

// A null pattern matches nothing, so findService(nullptr) gives null and getService(nullptr)
// throws.
bool serviceDescriptor::matchesType(const char* pattern) const {
  return pattern && wildcardMatch(serviceType, pattern);
}

std::string serviceDescriptor::toText(unsigned indent) const {
  return lines(indent, "Service type: ", serviceType) + lines(indent, "SCPD URL: ", scpdURL) +
         lines(indent, "Control URL: ", controlURL) + lines(indent, "Event URL: ", eventSubURL);
}

bool serviceDescriptor::operator==(const serviceDescriptor& other) const {
  // Compared as zero-terminated texts.
  auto same = [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; };
  return same(scpdURL, other.scpdURL) && same(controlURL, other.controlURL) &&
         same(eventSubURL, other.eventSubURL) && same(serviceType, other.serviceType);
}

deviceDescriptor::deviceDescriptor(const xmlSection& device, const char* locationURL)
    : location(locationURL ? locationURL : "") {
  // Empty values are dropped, so a name found in the map has a text unless a caller changes the
  // map. With emplace the first of several equal names is kept.
  for (auto& [name, value] : device.getAsNameValuePairs(true))
    if (!value.empty()) properties.emplace(name, value);
  try {
    const std::string icon = chooseIcon(device, location);
    // Assignment instead of emplace, so the chosen icon replaces a deviceIcon text that the
    // description itself may have carried.
    if (!icon.empty()) properties["deviceIcon"] = icon;
  } catch (const std::exception&) {
    // A device without a usable icon is still a device.
  }
  // Outside the try block on purpose of the result: a service that can't be used raises out of the
  // constructor, unlike an icon.
  services = parseServiceList(device, location.c_str());
}

// List order decides when several services match. The pointer leads into the services vector, so
// it is valid only while this descriptor lives and that vector is not changed.
const serviceDescriptor* deviceDescriptor::findService(const char* pattern) const {
  for (const serviceDescriptor& service : services)
    if (service.matchesType(pattern)) return &service;
  return nullptr;
}

const serviceDescriptor& deviceDescriptor::getService(const char* pattern) const {
  const serviceDescriptor* found = findService(pattern);
  if (!found) throw invalid_input("invalid input");
  return *found;
}

std::string deviceDescriptor::getProperty(const char* name) const {
  auto found = properties.find(name ? name : "");
  return found == properties.end() ? std::string() : found->second;
}

std::string deviceDescriptor::getPropertyURL(const char* name) const {
  const std::string value = getProperty(name);
  // Without this test an absent property would be resolved against location instead of giving "".
  // The result is not held to the device's host, since a manufacturerURL may well lead elsewhere.
  if (value.empty()) return value;
  return absoluteDescriptionURL(value, location);
}

std::string deviceDescriptor::getHost() const {
  urlParts parts;
  if (!parseURL(parts, location)) return "";
  return parts.host;
}

std::vector<std::pair<std::string, std::string>> deviceDescriptor::describe() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Ten is the number of add calls below, so the vector does not grow again.
  pairs.reserve(10);
  auto add = [&](const char* label, const std::string& value) {
    if (!value.empty()) pairs.emplace_back(label, value);
  };
  // A URL that can't be made absolute is shown as the description wrote it, so one bad value does
  // not cost the whole list.
  auto url = [&](const char* name) {
    try {
      return getPropertyURL(name);
    } catch (const std::exception&) {
      return getProperty(name);
    }
  };
  add("Friendly name", getProperty("friendlyName"));
  // This is the host part of location, so it shows a name when location uses one. When location
  // can't be parsed it is empty and add leaves the row out.
  add("IP address", getHost());
  add("Presentation URL", url("presentationURL"));
  add("Manufacturer", getProperty("manufacturer"));
  add("Manufacturer URL", url("manufacturerURL"));
  add("Model", getProperty("modelName"));
  add("Model number", getProperty("modelNumber"));
  add("Model description", getProperty("modelDescription"));
  add("Model URL", url("modelURL"));
  add("Serial number", getProperty("serialNumber"));
  return pairs;
}

std::string deviceDescriptor::headerText(unsigned indent) const {
  std::string text = lines(indent, "URL: ", location);
  // The map is sorted by name, so the lines come in that order and not in the document's; a chosen
  // deviceIcon appears among them.
  for (const auto& [name, value] : properties) text += lines(indent, (name + ": ").c_str(), value);
  return text;
}

std::string deviceDescriptor::servicesText(unsigned indent) const {
  std::string text;
  for (const serviceDescriptor& service : services) text += service.toText(indent);
  return text;
}

std::string deviceDescriptor::toText(unsigned indent) const {
  std::string text = headerText(indent);
  for (const serviceDescriptor& service : services) {
    text += std::string(indent, ' ') + "Service:\r\n";
    // With an indent of 2 the "Service:" heading starts at column 2 and its four lines at column
    // 4. servicesText writes the same lines without headings.
    text += service.toText(indent + 2);
  }
  return text;
}

// The order of the services counts, and so does location: the same device described under another
// URL is unequal.
bool deviceDescriptor::operator==(const deviceDescriptor& other) const {
  return location == other.location && properties == other.properties && services == other.services;
}

xmlSection fetchDeviceDescription(const char* url) {
  const std::string address = url ? url : "";
  if (!hasScheme("http", address)) throw invalid_url("invalid URL");
  httpRequest request;
  request.connection.setTimeout(kDescriptionTimeout);
  // describeDevices passes the requested URL on as location, so a document taken from a redirect
  // target would have its URLs resolved against, and checked with, the wrong host.
  request.redirectLimit = 0;
  request.sendRequest("GET", address);
  // Reading one byte past the limit tells a body of exactly 1048576 bytes, which is accepted, from
  // a longer one, without reading the rest.
  const std::string body = readAllText(request, kMaxDescriptionSize + 1, false);
  if (body.size() > kMaxDescriptionSize) throw invalid_input("Description too large");
  const xmlSection document(body.data(), body.size());
  return document.getSubSingle("root", kDeviceNamespace).getSubSingle("device", kDeviceNamespace);
}

std::vector<deviceDescriptor> parseDeviceDescriptors(const xmlSection& rootDevice, const char* location) {
  std::vector<deviceDescriptor> devices;
  devices.emplace_back(rootDevice, location);
  for (const xmlSection& embedded : getEmbeddedDevices(rootDevice)) devices.emplace_back(embedded, location);
  return devices;
}

std::vector<deviceDescriptor> describeDevices(const char* url) {
  return parseDeviceDescriptors(fetchDeviceDescription(url), url);
}

std::vector<serviceDescriptor> parseServiceList(const xmlSection& device, const char* location) {
  std::vector<serviceDescriptor> services;
  xmlSection list;
  // A device without a serviceList gives an empty vector and no exception.
  if (!device.tryGetSubSingle(list, "serviceList", kDeviceNamespace)) return services;
  for (const xmlSection& service : list.getSubMulti("service", kDeviceNamespace)) services.emplace_back(service, location);
  return services;
}

std::list<xmlSection> getEmbeddedDevices(const xmlSection& device) {
  std::list<xmlSection> devices;
  // Devices nested inside the ones found here are not followed, so findService does not search
  // them either.
  for (const xmlSection& list : device.getSubMulti("deviceList", kDeviceNamespace))
    list.getSubMultiInto(devices, "device", kDeviceNamespace, true);
  return devices;
}

// out is written only on a match; on false it keeps what the caller put in.
bool findServiceInDevice(const xmlSection& device, const char* pattern, xmlSection& out) {
  const xmlSection list = device.getSubSingle("serviceList", kDeviceNamespace);
  for (const xmlSection& service : list.getSubMulti("service", kDeviceNamespace)) {
    if (pattern && wildcardMatch(service.getSubSingleContent("serviceType", kDeviceNamespace), pattern)) {
      out = service;
      return true;
    }
  }
  return false;
}

xmlSection findService(const xmlSection& rootDevice, const char* pattern) {
  xmlSection found;
  // The root device is searched first, so its service wins over a matching one in an embedded
  // device.
  if (findServiceInDevice(rootDevice, pattern, found)) return found;
  for (const xmlSection& embedded : getEmbeddedDevices(rootDevice))
    if (findServiceInDevice(embedded, pattern, found)) return found;
  throw invalid_input("No such service on this device");
}

xmlSection findServiceInDescription(const xmlSection& document, const char* pattern) {
  return findService(document.getSubSingle("root", kDeviceNamespace).getSubSingle("device", kDeviceNamespace),
                     pattern);
}

xmlSection fetchService(const char* url, const char* pattern) { return findService(fetchDeviceDescription(url), pattern); }

std::string replacePort(const std::string& text, uint32_t port) {
  if (port == 0) return text;
  // The text must end with its port: "device:80" with port 8080 gives "device:8080", but a path
  // after the port would be cut off. Searching from the end leaves earlier colons alone.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw invalid_input("invalid input");
  return text.substr(0, colon + 1) + std::to_string(port);
}

xmlSection findStateVariable(const xmlSection& scpd, const char* name) {
  const std::string wanted = name ? name : "";
  // scpd must be the parsed document, not its root element, because "scpd" is looked up as a child
  // of it.
  const xmlSection table =
      scpd.getSubSingle("scpd", kServiceNamespace).getSubSingle("serviceStateTable", kServiceNamespace);
  for (const xmlSection& variable : table.getSubMulti("stateVariable", kServiceNamespace))
    if (variable.getSubSingleContent("name", kServiceNamespace) == wanted) return variable;
  throw invalid_input("Variable not found");
}

}  // namespace RQ::UPnP
