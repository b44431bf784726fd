#pragma once

// One SOAP action call over HTTP: the caller object of a control point keeps one HTTP
// request per service (and, with keep-alive, its connection) and posts an action
// envelope to the service's control URL for every call. A client belongs to one thread
// at a time; its calls block until the reply has been read.

#include <cstdint>
#include <functional>
#include <string>

#include "rq/httpRequest.h"
#include "rq/upnp/soapArgs.h"
#include "rq/xmlSection.h"

namespace RQ::SOAP {

class client {
 public:
  // Replies are read into memory up to this many bytes; the rest of a longer one is cut.
  static constexpr uint64_t kMaxReply = 16777216;
  // Seconds any wait of a call's connection may take.
  static constexpr double kNetworkTimeout = 3.0;

  // Optional: given the raw reply text of every call before it is parsed.
  std::function<void(const std::string&)> onReply;
  // The one request of every post; error statuses come back instead of raising.
  httpRequest request;
  std::string controlURL;

  // Without keepAlive every request carries "Connection: close".
  client(const char* controlURL, bool keepAlive);

  // Posts the action envelope and answers the reply's text: 200 and 500 (a fault)
  // alike. 403 raises RQ::denied "denied", 404 RQ::file_not_found "file not found", an
  // empty reply RQ::invalid_input "Invalid server response"; network failures, the
  // time-out and the thread's aborter pass through. A service type or action name with a
  // line break is refused (std::invalid_argument) before anything is sent.
  std::string post(const char* action, const char* serviceType, const Args& arguments);
  // post, then onReply, then the reply's Body (RQ::xmlParser::error when it has none).
  xmlSection call(const char* action, const char* serviceType, const Args& arguments);
  // The host of the control URL, without the port; RQ::invalid_input "invalid input"
  // unless it is a plain http URL without user information.
  std::string getHost() const;
};

// One call through a client of its own without keep-alive.
std::string post(const char* controlURL, const char* action, const char* serviceType, const Args& arguments);
xmlSection call(const char* controlURL, const char* action, const char* serviceType, const Args& arguments);

}  // namespace RQ::SOAP
