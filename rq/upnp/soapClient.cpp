/*
 * Posts SOAP actions over one reusable HTTP request and hands back the reply as text or as a
 * parsed Body. call builds on post, which rewrites the headers and body of the shared request each
 * time, so calls on one client must not overlap. The free functions make a client for a single
 * call.
 */
#include "rq/upnp/soapClient.h"

#include "rq/exceptions.h"
#include "rq/streamText.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/urlParts.h"

namespace RQ::SOAP {

client::client(const char* url, bool keepAlive) : controlURL(url ? url : "") {
  // Without this a 500 reply would raise, and the fault in its body could not be read.
  request.returnErrorReplies = true;
  request.keepAlive = keepAlive;
  request.connection.setTimeout(kNetworkTimeout);
}

std::string client::post(const char* action, const char* serviceType, const Args& arguments) {
  if (!action || !serviceType) throw invalid_input();
  // The request is reused, so the Soapaction header of the previous call has to go first.
  request.clearHeaders();
  request.addHeader(std::string("Soapaction: \"") + serviceType + "#" + action + "\"");
  const std::string envelope = buildActionEnvelope(action, serviceType, arguments);
  request.setBody(envelope.data(), envelope.size(), kContentType);
  request.sendRequest("POST", controlURL);
  if (request.statusCode == 403) throw denied("denied");
  if (request.statusCode == 404) throw file_not_found("file not found");
  std::string reply = readAllText(request, kMaxReply, false);
  if (reply.empty()) throw invalid_input("Invalid server response");
  return reply;
}

xmlSection client::call(const char* action, const char* serviceType, const Args& arguments) {
  const std::string reply = post(action, serviceType, arguments);
  // Runs before the parse, so the callback also sees a reply that parseEnvelope then rejects.
  if (onReply) onReply(reply);
  return parseEnvelope(reply);
}

std::string client::getHost() const {
  std::string host, port, path;
  if (!splitPlainHttpURL(controlURL, host, port, path)) throw invalid_input("invalid input");
  return host;
}

std::string post(const char* controlURL, const char* action, const char* serviceType, const Args& arguments) {
  client one(controlURL, false);
  return one.post(action, serviceType, arguments);
}

xmlSection call(const char* controlURL, const char* action, const char* serviceType, const Args& arguments) {
  client one(controlURL, false);
  return one.call(action, serviceType, arguments);
}

}  // namespace RQ::SOAP
