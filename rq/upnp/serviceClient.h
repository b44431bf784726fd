#pragma once

// Actions on a remote UPnP service: the proxy of one service (its type, its SOAP caller
// and how often a call is tried again after a network error), the call with that retry
// rule, the translation of a SOAP fault into RQ::UPnP::error, the look-up of an action's
// response element, and the small readers the service clients use on out-arguments.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "rq/upnp/soapClient.h"
#include "rq/xmlSection.h"

namespace RQ {

// Appends the pieces of the text between occurrences of the separator (at least one
// byte), found left to right without overlap; the last piece is always appended.
void splitToVector(std::vector<std::string>& out, const char* begin, const char* end, const char* separatorBegin,
                   const char* separatorEnd);

namespace UPnP {

extern const char* const kControlNamespace;  // "urn:schemas-upnp-org:control-1-0"

struct serviceClient {
  // Further attempts after a network error; 0 means one attempt only.
  uint32_t retries = 0;
  std::string serviceType;
  SOAP::client soap;
  // protocolInfo patterns a player plays only when nothing else does.
  std::list<std::string> lastResortProtocols;

  serviceClient(const char* controlURL, const char* type, bool keepAlive = true, uint32_t retryCount = 0)
      : retries(retryCount), serviceType(type ? type : ""), soap(controlURL, keepAlive) {}
};

// The reply's Body; a network error is tried again up to retries times, one second
// apart; a fault raises RQ::UPnP::error.
xmlSection callAction(serviceClient& client, const char* action, const SOAP::Args& arguments);
xmlSection callActionNoArgs(serviceClient& client, const char* action);
// The Body's one element named action + "Response", in any namespace.
xmlSection callActionResponse(serviceClient& client, const char* action, const SOAP::Args& arguments);
xmlSection callActionResponseNoArgs(serviceClient& client, const char* action);
// Returns when the Body holds no Fault; else raises RQ::UPnP::error with the UPnP error
// description, else the faultstring, else "UPnP Error".
void throwSOAPFault(const xmlSection& body);

// "1", "yes", "true", "yup" (ASCII case ignored) are true; "0", "no", "false", "nope"
// (exactly) false; anything else raises RQ::invalid_input.
bool parseBool(const char* text);
// The Value of the Parameter with that Target and Name in the aParameterXml document of
// a response; RQ::invalid_input when none matches.
std::string getConfigParameter(const xmlSection& response, const char* target, const char* name);

}  // namespace UPnP
}  // namespace RQ
