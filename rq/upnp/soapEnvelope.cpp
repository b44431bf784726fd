/*
 * Builds SOAP envelopes as XML node trees and finds the Body and Fault in received ones. Both
 * builders start from envelopeRoot, hang their content under s:Body and finish in writeEnvelope.
 */
#include "rq/upnp/soapEnvelope.h"

#include "rq/exceptions.h"
#include "rq/xmlNode.h"
#include "rq/xmlParser.h"

namespace RQ::SOAP {

const char* const kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kEncodingStyle = "http://schemas.xmlsoap.org/soap/encoding/";
const char* const kContentType = "text/xml; charset=\"utf-8\"";

namespace {

// Declares the prefix "s" on the root, which the s:Body and s:Fault elements added by the builders
// rely on.
xmlNode envelopeRoot() {
  xmlNode root;
  root.name = "s:Envelope";
  root.setAttribute("s:encodingStyle", kEncodingStyle);
  root.declareNamespace("s", kEnvelopeNamespace);
  return root;
}

std::string writeEnvelope(const xmlNode& root) {
  return xmlWriteDocument(root, {{"version", "1.0"}, {"encoding", "UTF-8"}, {"standalone", "yes"}});
}

}  // namespace

std::string buildActionEnvelope(const char* elementName, const char* serviceType, const Args& arguments) {
  // The bare name is checked before "u:" is put in front of it.
  if (!elementName || !serviceType || !xmlIsName(elementName)) throw invalid_input();
  xmlNode root = envelopeRoot();
  xmlNode& action = root.addChild("s:Body").addChild(std::string("u:") + elementName);
  // The service type is bound to "u" on the action element only. The argument elements below carry
  // no prefix and so belong to no namespace.
  action.declareNamespace("u", serviceType);
  for (const Args::item& argument : arguments) {
    if (!xmlIsName(argument.first)) throw invalid_input();
    action.addTextChild(argument.first, argument.second);
  }
  return writeEnvelope(root);
}

std::string buildEnvelope(const char* faultString) {
  xmlNode root = envelopeRoot();
  // A null text gives an empty faultstring.
  root.addChild("s:Body").addChild("s:Fault").addTextChild("faultstring", faultString ? faultString : "");
  return writeEnvelope(root);
}

xmlSection parseEnvelope(const std::string& text) {
  const xmlSection document(text.data(), text.size());
  return document.getSubSingle("Envelope", kEnvelopeNamespace).getSubSingle("Body", kEnvelopeNamespace);
}

bool getFault(const xmlSection& body, xmlSection& fault) {
  return body.findSubSingle(fault, "Fault", kEnvelopeNamespace);
}

}  // namespace RQ::SOAP
