/*
 * Builds the identifier and the NOTIFY body of GENA events, the body as an xmlNode tree that is
 * written out last.
 */
#include "rq/upnp/genaEvents.h"

#include "rq/exceptions.h"
#include "rq/uuid.h"
#include "rq/xmlNode.h"

namespace RQ::UPnP {

const char* const kEventNamespace = "urn:schemas-upnp-org:event-1-0";

std::string newSID() { return "uuid:" + uuidToString(uuidGenerate()); }

std::string buildPropertySet(const std::map<std::string, std::string>& variables) {
  xmlNode set;
  set.name = "e:propertySet";
  set.declareNamespace("e", kEventNamespace);
  for (const auto& [name, value] : variables) {
    // The name becomes an element's tag, so one bad name fails the whole set.
    if (!xmlIsName(name)) throw invalid_input();
    set.addChild("e:property").addTextChild(name, value);
  }
  return xmlWriteSimpleDocument(set);
}

}  // namespace RQ::UPnP
