/*
 * Calls actions on a remote service and turns the replies into response elements or exceptions.
 * The calls go through callAction, which posts with client.soap, repeats after network errors and
 * hands the Body to throwSOAPFault, so callers only get a Body in which no fault was found.
 * parseBool and getConfigParameter then read values from what came back.
 */
#include "rq/upnp/serviceClient.h"

#include <cstring>

#include "rq/exceptions.h"
#include "rq/httpText.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/wait.h"

namespace RQ {

void splitToVector(std::vector<std::string>& out, const char* begin, const char* end, const char* separatorBegin,
                   const char* separatorEnd) {
  const size_t length = static_cast<size_t>(separatorEnd - separatorBegin);
  if (length == 0) throw invalid_input("invalid input");
  const char* piece = begin;
  const char* at = begin;
  // Comparing the bytes left with the separator's length keeps memcmp inside the text. With
  // separator ",", the text "a,,b" gives "a", "" and "b"; an empty text gives one empty piece.
  while (static_cast<size_t>(end - at) >= length) {
    if (std::memcmp(at, separatorBegin, length) == 0) {
      out.emplace_back(piece, at);
      at += length;
      piece = at;
    } else {
      ++at;
    }
  }
  out.emplace_back(piece, end);
}

namespace UPnP {

const char* const kControlNamespace = "urn:schemas-upnp-org:control-1-0";

xmlSection callAction(serviceClient& client, const char* action, const SOAP::Args& arguments) {
  uint32_t attempt = 0;
  for (;;) {
    xmlSection body;
    try {
      body = client.soap.call(action, client.serviceType.c_str(), arguments);
    } catch (const network_error&) {
      // attempt counts the repeats already made: with retries at 2 there are at most three posts
      // and two sleeps. Only network_error is repeated; a fault is raised outside the try and ends
      // the call at once.
      if (attempt >= client.retries) throw;
      sleep(1.0);
      ++attempt;
      continue;
    }
    throwSOAPFault(body);
    return body;
  }
}

xmlSection callActionNoArgs(serviceClient& client, const char* action) { return callAction(client, action, SOAP::Args()); }

xmlSection callActionResponse(serviceClient& client, const char* action, const SOAP::Args& arguments) {
  const xmlSection body = callAction(client, action, arguments);
  return body.getSubSingle((std::string(action) + "Response").c_str(), nullptr);
}

xmlSection callActionResponseNoArgs(serviceClient& client, const char* action) {
  return callActionResponse(client, action, SOAP::Args());
}

void throwSOAPFault(const xmlSection& body) {
  xmlSection fault;
  if (!SOAP::getFault(body, fault)) return;
  std::string text;
  try {
    // A missing detail, UPnPError or description is normal for a plain SOAP fault, so a failed
    // look-up only leads on to the faultstring.
    text = fault.getSubSingle("detail", "")
               .getSubSingle("UPnPError", kControlNamespace)
               .getSubSingleContent("errorDescription", kControlNamespace);
  } catch (const std::exception&) {
    text.clear();
  }
  if (text.empty()) {
    try {
      text = fault.getSubSingleContent("faultstring", "");
    } catch (const std::exception&) {
      text.clear();
    }
  }
  throw error(text.empty() ? "UPnP Error" : text);
}

bool parseBool(const char* text) {
  // A null text is read as empty, matches no word and so raises.
  const char* value = text ? text : "";
  for (const char* word : {"1", "yes", "true", "yup"})
    if (strcmpNoCase(value, word) == 0) return true;
  for (const char* word : {"0", "no", "false", "nope"})
    if (std::strcmp(value, word) == 0) return false;
  throw invalid_input("invalid input");
}

std::string getConfigParameter(const xmlSection& response, const char* target, const char* name) {
  const std::string wantedTarget = target ? target : "";
  const std::string wantedName = name ? name : "";
  // The argument's text is itself an XML document, so it is parsed a second time, after the blanks
  // around it are trimmed. The first Parameter that matches both Target and Name wins.
  const std::string text = response.getSubSingleContent("aParameterXml", "");
  const char* data = text.data();
  size_t length = text.size();
  trimSpan(data, length);
  const xmlSection document(data, length);
  const xmlSection list = document.getSubSingle("ParameterList", "");
  for (const xmlSection& parameter : list.getSubMulti("Parameter", "")) {
    if (parameter.getSubSingleContent("Target", "") != wantedTarget) continue;
    if (parameter.getSubSingleContent("Name", "") != wantedName) continue;
    return parameter.getSubSingleContent("Value", "");
  }
  throw invalid_input("invalid input");
}

}  // namespace UPnP
}  // namespace RQ
