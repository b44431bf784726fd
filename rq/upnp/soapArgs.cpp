/*
 * Appends argument pairs to a list and looks them up by a linear scan.
 */
#include "rq/upnp/soapArgs.h"

#include "rq/exceptions.h"

namespace RQ::SOAP {

void Args::add(const char* name, const char* value) {
  if (!name || !value) throw invalid_input();
  items_.emplace_back(name, value);
}

void Args::add(const std::string& name, const std::string& value) { items_.emplace_back(name, value); }

// The pointer refers into the list: later adds leave it valid, clear does not.
const std::string* Args::find(const std::string& name) const {
  for (const item& pair : items_)
    if (pair.first == name) return &pair.second;
  return nullptr;
}

}  // namespace RQ::SOAP
