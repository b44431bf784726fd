// Device descriptions as the control point reads them: any bytes give the root device's
// records or raise the library's own errors; every URL a record keeps is an http URL on
// the description's host.
#include <cstdint>
#include <string>

#include "rq/exceptions.h"
#include "rq/upnp/deviceDescription.h"
#include "rq/xmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* location = "http://10.0.0.5:8200/rootDesc.xml";
  try {
    const RQ::xmlSection document(text.data(), text.size());
    const RQ::xmlSection root =
        document.getSubSingle("root", RQ::UPnP::kDeviceNamespace).getSubSingle("device", RQ::UPnP::kDeviceNamespace);
    for (const RQ::UPnP::deviceDescriptor& device : RQ::UPnP::parseDeviceDescriptors(root, location)) {
      for (const RQ::UPnP::serviceDescriptor& service : device.services) {
        if (!RQ::UPnP::isOnDeviceHost(service.controlURL, location)) __builtin_trap();
        if (!service.scpdURL.empty() && !RQ::UPnP::isOnDeviceHost(service.scpdURL, location)) __builtin_trap();
        if (!service.eventSubURL.empty() && !RQ::UPnP::isOnDeviceHost(service.eventSubURL, location)) __builtin_trap();
      }
      (void)device.toText(2);
      (void)device.describe();
    }
    try {
      (void)RQ::UPnP::findService(root, "urn:*:service:*:*");
    } catch (const RQ::invalid_input&) {
    }
    try {
      (void)RQ::UPnP::findStateVariable(document, "Volume");
    } catch (const RQ::invalid_input&) {
    }
  } catch (const RQ::invalid_input&) {
  } catch (const RQ::overflow&) {
  }
  return 0;
}
