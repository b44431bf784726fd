#pragma once

// SOAP 1.1 envelopes of UPnP control: the action envelope that carries a call or its
// response, the fault envelope, and the readers that find the Body of a received
// envelope and a Fault in it. The writers put out one line of XML (no blanks between
// elements, attributes in byte order of their names); the readers match elements by
// local name and namespace URI, whatever prefixes the sender chose. The functions keep
// no state and may run on any thread.

#include <string>

#include "rq/upnp/soapArgs.h"
#include "rq/xmlSection.h"

namespace RQ::SOAP {

// The SOAP 1.1 envelope namespace and the SOAP 1.1 encoding style.
extern const char* const kEnvelopeNamespace;
extern const char* const kEncodingStyle;
// The content type of every SOAP body this layer sends.
extern const char* const kContentType;

// An envelope whose Body holds "u:" + elementName in the service type's namespace, with
// one child element per argument, in list order. An element or argument name that is no
// XML name raises RQ::invalid_input: names are written as they are.
std::string buildActionEnvelope(const char* elementName, const char* serviceType, const Args& arguments);
// An envelope whose Body holds one s:Fault with one faultstring child.
std::string buildEnvelope(const char* faultString);

// The Body of an envelope: the top-level Envelope, then its Body, both in the envelope
// namespace. Anything else (no XML, another namespace, a missing element, markup nested
// deeper than the parser allows) raises RQ::xmlParser::error "XML error".
xmlSection parseEnvelope(const std::string& text);
// True and the Fault element when the Body holds one.
bool getFault(const xmlSection& body, xmlSection& fault);

}  // namespace RQ::SOAP
