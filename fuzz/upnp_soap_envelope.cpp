// SOAP envelopes as a hosted device and a control point read them: the Body, a Fault in
// it, the call element of an action and its arguments.
//
// Any bytes either give a Body or raise the library's XML error (nothing else); the
// children of a Body read as (name, text) pairs or raise the XML error. An action
// envelope written from parsed names and texts reads back to the same arguments (texts
// without line breaks and blanks at their ends, which the writer and reader drop).
#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/upnp/soapArgs.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/xmlNode.h"
#include "rq/xmlParser.h"

namespace {

bool isPlainText(const std::string& text) {
  if (text.empty()) return true;
  for (const char c : text)
    if (c == '\r' || c == '\n') return false;
  return static_cast<unsigned char>(text.front()) > 0x20 && static_cast<unsigned char>(text.back()) > 0x20;
}

// The local names and namespaces of a section's child elements.
class childNames : public RQ::xmlParser {
 public:
  std::list<std::pair<std::string, std::string>> names;
  void onElement(const namespaceMap&, const char* namespaceURI, const char* localName, const attributeMap&, const char*,
                 size_t) override {
    names.emplace_back(localName, namespaceURI ? namespaceURI : "");
  }
  void onText(const char*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const RQ::xmlSection body = RQ::SOAP::parseEnvelope(text);
    RQ::xmlSection fault;
    try {
      if (RQ::SOAP::getFault(body, fault)) fault.getSubSingleContentOrEmpty("faultstring");
    } catch (const RQ::xmlParser::error&) {
    }
    childNames children;
    children.parseSection(body);
    // Every child element of the Body as a call: its arguments, then the same written
    // back and read again.
    for (const auto& [name, uri] : children.names) {
      RQ::xmlSection element;
      std::list<std::pair<std::string, std::string>> arguments;
      try {
        if (!body.findSubSingle(element, name.c_str(), uri.c_str())) continue;
        arguments = element.getAsNameValuePairs(false);
      } catch (const RQ::xmlParser::error&) {
        continue;
      }
      RQ::SOAP::Args args;
      bool writable = RQ::xmlIsName(name) && name.find(':') == std::string::npos;
      for (const auto& [argument, value] : arguments) {
        if (!RQ::xmlIsName(argument) || argument.find(':') != std::string::npos || !isPlainText(value))
          writable = false;
        args.add(argument, value);
      }
      if (!writable) continue;
      const std::string written = RQ::SOAP::buildActionEnvelope(name.c_str(), "urn:fuzz:service:1", args);
      const RQ::xmlSection again = RQ::SOAP::parseEnvelope(written).getSubSingle(name.c_str(), "urn:fuzz:service:1");
      FUZZ_CHECK(again.getAsNameValuePairs(false) == arguments);
    }
  } catch (const RQ::xmlParser::error&) {
  }
  return 0;
}
