// The HTTP side of a hosted UPnP device: starting and stopping, the description
// documents, the request dispatcher and SOAP control.
#include "rq/upnp/device.h"

#include <sys/socket.h>

#include <chrono>
#include <exception>

#include "rq/charEncodings.h"
#include "rq/exceptions.h"
#include "rq/httpReqContext.h"
#include "rq/numberText.h"
#include "rq/stringEdit.h"
#include "rq/threadPriority.h"
#include "rq/upnp/service.h"
#include "rq/upnp/soapArgs.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/xmlNode.h"

namespace RQ::UPnP {

namespace {

const char* const kServerThreadName = "\"UPnP Device Network Server Thread\"";
const char* const kDeviceNamespace = "urn:schemas-upnp-org:device-1-0";

void replyNotFound(httpReqContext& context) { context.replyText("404 Not Found", "No such file."); }

}  // namespace

device::device(const char* type, const char* name)
    : netServerHTTP(128, 10.0), deviceType(type ? type : ""), udn(name ? name : "") {
  setMaxConnectionsPerPeer(kMaxConnectionsPerPeer);
  setHeadDeadline(kHeadSeconds);
  setBodyDeadline(kBodySeconds);
  // Every handler here reads the body before anything else.
  setSlowBodiesGiveWay(true);
  setReplyDeadline(kReplySeconds);
  // Every reply here is small.
  setSlowRepliesGiveWay(true);
}

device::~device() {
  // Without virtual calls: the subclass is gone already. The SSDP thread works from the
  // lines it was started with.
  stopDevice();
  announcements.clear();
}

// Also runs at the top of startDevice and from the destructor. The SSDP thread ends first, so the
// device is no longer announced when its server goes away. The qualified netServerTCP::stop
// bypasses virtual dispatch, which matters during destruction.
void device::stopDevice() {
  ssdpThread.stop();
  netServerTCP::stop(false);
}

void device::startDevice(int32_t port) {
  if (port < 0 || port > 65535) throw invalid_input();
  sockAddr address = getLocalInterfaces(AF_INET).front();
  if (port != 0) sockAddrSetPort(address, static_cast<uint16_t>(port));
  startDevice(address);
}

// Order matters: the old thread and server stop before the version and line lists are rewritten,
// the listener opens next, and the SSDP thread starts last, when there is a server to announce.
void device::startDevice(const sockAddr& address) {
  stopDevice();
  version_ = getUPnPVersion();
  const auto [major, minor] = version_;

  announcements.clear();
  // Major 0 leaves out the root device and UDN lines. With UDN uuid:1 and another major, the pairs
  // are upnp:rootdevice with uuid:1::upnp:rootdevice, and uuid:1 with itself.
  if (major != 0) {
    announcements.emplace_back("upnp:rootdevice", udn + "::upnp:rootdevice");
    announcements.emplace_back(udn, udn);
  }
  announcements.emplace_back(deviceType, udn + "::" + deviceType);
  ssdpLines_ = announcements;
  const uint64_t count = getServiceCount();
  for (uint64_t i = 0; i < count; ++i) {
    service* one = getService(i);
    if (!one) continue;
    // A service's unique name is the device's followed by the service type, the form
    // control points take apart to learn what a service line offers.
    const std::string type = one->getServiceType() ? one->getServiceType() : "";
    ssdpLines_.emplace_back(type, udn + "::" + type);
  }

  std::string token = "VNR/2.0";
  // Version 1.1 gives VNR/2.0 UPnP/1.1 DLNADOC/1.50; major 0 leaves plain VNR/2.0.
  if (major != 0) token += " UPnP/" + uintToDecimal(major) + "." + uintToDecimal(minor) + " DLNADOC/1.50";
  setServerToken(token);

  setAcceptThreadName(kServerThreadName);
  pool_.name = kServerThreadName;
  listenOn(address.size() ? address.data() : nullptr, address.size());
  {
    std::lock_guard<std::mutex> hold(ssdpReadyLock_);
    // Cleared before the thread starts: a flag left from an earlier start would end the wait at
    // once, and clearing it later could wipe out the new thread's signal.
    ssdpReady_ = false;
  }
  ssdpThread.start([this] { ssdpThreadProc(); }, threadPriority::ofCurrentThread());
  // Opening a socket, joining a group and one pass of datagrams take moments; the bound
  // only keeps a system that stalls from holding the caller.
  std::unique_lock<std::mutex> hold(ssdpReadyLock_);
  // The predicate covers a signal that came before the wait began as well as spurious wakeups. The
  // result is ignored, so a timeout is not an error.
  ssdpReadyChanged_.wait_for(hold, std::chrono::seconds(5), [this] { return ssdpReady_; });
}

void device::setSSDPReady() {
  std::lock_guard<std::mutex> hold(ssdpReadyLock_);
  ssdpReady_ = true;
  ssdpReadyChanged_.notify_all();
}

// The pointer refers into the documents map and stays good until that entry is erased; null means
// no such path.
const std::string* device::getDocument(const std::string& path) const {
  const auto found = documents.find(path);
  return found == documents.end() ? nullptr : &found->second;
}

void device::onListen(const void* address, uint64_t addressLength) { buildDescription(address, addressLength); }

// Stores each service's own description and /device.xml, whose control and event URLs have the
// form parseServicePath takes apart. Reads version_, so startDevice sets that before listening.
void device::buildDescription(const void*, uint64_t) {
  const auto [major, minor] = version_;
  xmlNode root;
  root.name = "root";
  root.declareNamespace("", kDeviceNamespace);
  if (major != 0) {
    xmlNode& spec = root.addChild("specVersion");
    spec.addTextChild("minor", uintToDecimal(minor));
    spec.addTextChild("major", uintToDecimal(major));
  }
  xmlNode& description = root.addChild("device");
  description.addTextChild("deviceType", deviceType);
  description.addTextChild("UDN", udn);
  stringPairs fields;
  getDescriptionFields(fields);
  for (const auto& [name, text] : fields) description.addTextChild(name, text);
  xmlNode& list = description.addChild("serviceList");
  const uint64_t count = getServiceCount();
  for (uint64_t i = 0; i < count; ++i) {
    service* one = getService(i);
    // A null service is skipped without renumbering: if 0 is null, service 1 still gets
    // /service/1/, matching the index getService receives on a request.
    if (!one) continue;
    const std::string base = "/service/" + uintToDecimal(i) + "/";
    if (const char* text = one->getDescription()) documents.emplace(base + "service.xml", text);
    xmlNode& entry = list.addChild("service");
    entry.addTextChild("serviceType", one->getServiceType() ? one->getServiceType() : "");
    entry.addTextChild("serviceId", one->getServiceId() ? one->getServiceId() : "");
    entry.addTextChild("SCPDURL", base + "service.xml");
    entry.addTextChild("controlURL", base + "control");
    entry.addTextChild("eventSubURL", base + "event");
  }
  documents["/device.xml"] = xmlWriteElement(root);
}

device::upnpVersion device::getUPnPVersion() { return {1, 1}; }

bool device::isEventingEnabled() { return true; }

// With two services, /service/1/control yields index 1 and rest control; /service/1 fails for want
// of the second slash, and /service/2/control for its index. On false the index may already have
// been written, so callers must go by the result.
bool device::parseServicePath(const std::string& path, uint64_t serviceCount, uint64_t& index, std::string& rest) {
  static const std::string prefix = "/service/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t slash = path.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  try {
    index = decimalToUInt64(path.data() + prefix.size(), slash - prefix.size());
  } catch (const std::exception&) {
    return false;
  }
  if (index >= serviceCount) return false;
  rest = path.substr(slash + 1);
  return true;
}

// GET needs no service lookup, since descriptions are found in documents by full path. POST is
// control, and SUBSCRIBE and UNSUBSCRIBE go to eventing; other methods return without a reply.
void device::onHTTPRequest(httpReqContext& context) {
  const std::string& method = context.method;
  if (method == "GET") {
    serveServiceDescription(context);
    return;
  }
  uint64_t index = 0;
  std::string rest;
  service* target = parseServicePath(context.target, getServiceCount(), index, rest) ? getService(index) : nullptr;
  if (method == "POST") {
    if (target && rest == "control") {
      onControl(*target, context);
      return;
    }
    // Read (within the limit) so that the connection can carry the next request.
    context.readBody(bodyLimit_);
    replyNotFound(context);
    return;
  }
  // Without a reply the server answers 500.
  if (!isEventingEnabled()) return;
  const bool subscribe = method == "SUBSCRIBE";
  if (!subscribe && method != "UNSUBSCRIBE") return;
  if (!target || rest != "event" || !target->isEvented()) {
    context.readBody(bodyLimit_);
    replyNotFound(context);
    return;
  }
  if (subscribe)
    onSubscribe(*target, context);
  else
    onUnsubscribe(*target, context);
}

void device::serveServiceDescription(httpReqContext& context) {
  const std::string* document = getDocument(context.target);
  if (!document) {
    replyNotFound(context);
    return;
  }
  httpReqContext::headerMap headers;
  headers["content-type"] = "text/xml";
  context.reply("200 OK", headers, document->data(), document->size());
}

void device::replyFault(httpReqContext& context, const char* faultString) {
  const std::string envelope = SOAP::buildEnvelope(faultString);
  httpReqContext::headerMap headers;
  headers["content-type"] = SOAP::kContentType;
  context.reply("500 Internal Server Error", headers, envelope.data(), envelope.size());
}

// Works in two stages with separate error handling: decoding the call, where invalid_input becomes
// Invalid Action, and running it, where it becomes Invalid Args. Other standard exceptions from
// the service become Action Failed, except those rethrown by name.
void device::onControl(service& target, httpReqContext& context) {
  std::string serviceType;
  std::string action;
  service::argumentMap arguments;
  try {
    const std::optional<std::string> header = context.getHeader("SOAPACTION");
    if (!header) throw invalid_input();
    const std::string value = trimmed(*header);
    // The length test also covers a lone quote, which is first and last character at once and
    // would make size() - 2 wrap around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') throw invalid_input();
    const std::string id = value.substr(1, value.size() - 2);
    // urn:schemas-upnp-org:service:ContentDirectory:1#Browse splits into the service type before
    // the hash and the action Browse after it; both must then match the call element in the body.
    const size_t hash = id.find('#');
    if (hash == std::string::npos) throw invalid_input();
    serviceType = id.substr(0, hash);
    action = id.substr(hash + 1);
    // Text that is not UTF-8 (a phone app that sends its name in another encoding) is
    // read with U+FFFD in place of its stray bytes rather than failing the whole call.
    const std::string body = utf8Repaired(context.readBodyText(bodyLimit_));
    const xmlSection call = SOAP::parseEnvelope(body).getSubSingle(action.c_str(), serviceType.c_str());
    // For a repeated argument name emplace keeps the first value.
    for (auto& [name, text] : call.getAsNameValuePairs(false)) arguments.emplace(std::move(name), std::move(text));
  } catch (const httpBodyTooLarge&) {
    throw;
  } catch (const invalid_input&) {
    // A malformed SOAPACTION, envelope or call never reaches the service.
    replyFault(context, "Invalid Action");
    return;
  }

  SOAP::Args results;
  try {
    // The handlers for named types stand before those for invalid_input and std::exception because
    // the first match wins, and a general one could turn them into faults.
    target.control(action, serviceType, arguments, results, context);
  } catch (const user_abort&) {
    throw;
  } catch (const denied&) {
    throw;
  } catch (const netServerHTTP::bad_request&) {
    throw;
  } catch (const file_not_found&) {
    throw;
  } catch (const httpBodyTooLarge&) {
    throw;
  } catch (const invalid_input&) {
    // Once a reply has gone out a fault cannot follow it for the same request, so the exception is
    // passed on instead.
    if (context.replied) throw;
    replyFault(context, "Invalid Args");
    return;
  } catch (const std::exception&) {
    if (context.replied) throw;
    replyFault(context, "Action Failed");
    return;
  }
  // A service may answer through the context itself; results is then ignored.
  if (context.replied) return;
  const std::string response = SOAP::buildActionEnvelope((action + "Response").c_str(), serviceType.c_str(), results);
  context.reply("200 OK", {}, response.data(), response.size());
}

}  // namespace RQ::UPnP
