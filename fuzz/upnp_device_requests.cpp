// A hosted UPnP device's request loop over one connection: the input is what a client
// sends (written to one end of a socket pair, which is then shut); the device, with one
// evented echo service and its documents built, serves it on the other end: GET of its
// descriptions, SOAP control (envelopes, SOAPACTION values, faults, the body limit),
// SUBSCRIBE and UNSUBSCRIBE (TIMEOUT, CALLBACK, NT and SID headers). The peer of a
// socket pair has no IPv4 address, so no callback is ever allowed and nothing leaves
// the process. Whatever comes in, the loop ends, and what it sent is a run of replies
// whose first begins with a status line and carries the device's server token.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "ServedConnection.h"
#include "rq/exceptions.h"
#include "rq/httpReqContext.h"
#include "rq/netStream.h"
#include "rq/upnp/device.h"
#include "rq/upnp/service.h"
#include "rq/upnp/soapArgs.h"

namespace {

class echoService : public RQ::UPnP::service {
 public:
  const char* getServiceType() override { return "urn:fuzz:service:Echo:1"; }
  const char* getServiceId() override { return "urn:fuzz:serviceId:Echo"; }
  const char* getDescription() override { return "<scpd/>"; }
  bool isEvented() override { return true; }
  void control(const std::string& action, const std::string&, const argumentMap& arguments, RQ::SOAP::Args& results,
               RQ::httpReqContext&) override {
    if (action == "Echo") {
      for (const auto& [name, value] : arguments) results.add(name, value);
    } else if (action == "Fail") {
      throw std::runtime_error("fails");
    } else if (action == "Need") {
      results.add("Got", getArgument(arguments, "Value"));
    } else if (action == "Deny") {
      throw RQ::denied();
    }
  }
};

class fuzzDevice : public RQ::UPnP::device {
 public:
  fuzzDevice() : RQ::UPnP::device("urn:fuzz:device:Box:1", "uuid:fuzz") {
    setBodyLimit(4096);
    setRequestDeadline(2);
    setServerToken("VNR/2.0 UPnP/1.1 DLNADOC/1.50");
    buildDescription(nullptr, 0);
    // An event every subscription would get; none can be allowed here.
    echo.notifyChanges({{"State", "1"}});
  }
  ~fuzzDevice() override { stopDevice(); }

  void serve(std::shared_ptr<RQ::netStreamBase> connection) { onIncomingConnection(std::move(connection)); }

  echoService echo;

 protected:
  uint64_t getServiceCount() override { return 1; }
  RQ::UPnP::service* getService(uint64_t index) override { return index == 0 ? &echo : nullptr; }
  void getDescriptionFields(stringPairs& fields) override { fields.emplace_back("friendlyName", "Fuzz"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static fuzzDevice* device = new fuzzDevice;
  const std::optional<std::string> served = fuzz::ServeConnection(
      data, size, [](std::shared_ptr<RQ::netStreamBase> connection) { device->serve(connection); });
  if (!served) return 0;
  const std::string& replies = *served;
  // No subscription can come from a peer without an address.
  FUZZ_CHECK(device->echo.subscriptionCount() == 0);

  if (replies.empty()) return 0;
  FUZZ_CHECK(replies.rfind("HTTP/", 0) == 0);
  const size_t headEnd = replies.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string::npos);
  FUZZ_CHECK(replies.substr(0, headEnd + 2).find("\r\nserver: VNR/2.0 UPnP/1.1 DLNADOC/1.50\r\n") != std::string::npos);
  return 0;
}
