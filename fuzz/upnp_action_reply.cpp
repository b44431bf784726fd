// Replies of remote services: any bytes either give a Body or raise the XML error; a
// Body's fault becomes a UPnP error; response counters, configuration parameters and
// SSDP messages fed to a device table raise only the library's own errors.
#include <cstdint>
#include <string>

#include "rq/exceptions.h"
#include "rq/threadPool.h"
#include "rq/upnp/contentDirectory.h"
#include "rq/upnp/discoveryClient.h"
#include "rq/upnp/serviceClient.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/xmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const RQ::xmlSection body = RQ::SOAP::parseEnvelope(text);
    try {
      RQ::UPnP::throwSOAPFault(body);
    } catch (const RQ::UPnP::error& e) {
      if (e.what()[0] == 0) __builtin_trap();
    }
    for (const RQ::xmlSection& response : body.getSubMulti("BrowseResponse")) {
      try {
        (void)RQ::UPnP::readResultCounters(response);
      } catch (const RQ::overflow&) {
      }
      try {
        (void)RQ::UPnP::getConfigParameter(response, "a", "b");
      } catch (const RQ::invalid_input&) {
      }
    }
  } catch (const RQ::invalid_input&) {
  }
  static RQ::threadPool pool(1);
  static RQ::UPnP::discoveryClient client(RQ::UPnP::discoveryInit_t(), nullptr);
  try {
    client.onMessage(text.data(), text.size(), pool);
  } catch (const RQ::invalid_input&) {
  }
  if (client.devices.size() > RQ::UPnP::discoveryClient::kMaxDevices) __builtin_trap();
  try {
    client.loadState(std::vector<uint8_t>(data, data + size));
    (void)client.saveState();
  } catch (const RQ::invalid_input&) {
  }
  return 0;
}
