#pragma once

// The content types the servers announce for the files they serve, by extension.

#include <map>
#include <string>

#include "rq/httpText.h"

namespace RQ {

using contentTypeMap = std::map<std::string, std::string, lessNoCase>;

// Fills the map with the known extensions (with their dot) and types.
void contentTypeTable(contentTypeMap& table);
// The type for the file name's extension (the text from its last '.', unless a '/'
// follows it), compared without regard to case; "application/octet-stream" otherwise.
std::string contentTypeFor(const contentTypeMap& table, const std::string& fileName);

}  // namespace RQ
