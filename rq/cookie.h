#pragma once

#include <map>
#include <string>

#include "rq/httpText.h"

namespace RQ {

// One cookie as a reply set it. Attribute names compare without regard to case; the
// jar always stores "Domain" and "Path". Other attributes (Expires, Max-Age, ...) are kept
// as text and never evaluated.
struct cookie {
  std::string name;
  std::string value;
  std::map<std::string, std::string, lessNoCase> attributes;
};

}  // namespace RQ
