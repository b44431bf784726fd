#pragma once

// What a GENA event is made of: the subscription identifier a device hands out and the
// property set that carries changed state variables in a NOTIFY body.

#include <map>
#include <string>

namespace RQ::UPnP {

extern const char* const kEventNamespace;  // "urn:schemas-upnp-org:event-1-0"

// "uuid:" followed by the text form of a new random identifier.
std::string newSID();

// "<?xml version="1.0"?>" and an e:propertySet with one e:property per variable, in map
// order, each holding one element named by the variable with its value as text. A
// variable name that is no XML name raises RQ::invalid_input.
std::string buildPropertySet(const std::map<std::string, std::string>& variables);

}  // namespace RQ::UPnP
