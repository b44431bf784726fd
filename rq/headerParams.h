#pragma once

#include <map>
#include <string>
#include <string_view>

namespace RQ {

// Splits a header value of the form main; name=value; name=value (Content-Disposition,
// Content-Type) into its main value and parameters. The pieces are cut at ';' characters
// outside double quotes, so a quoted file name may hold one; the main value and each
// name and value are trimmed of blanks and a value's surrounding double quotes removed.
// A piece without '=' is a name with an empty value; a repeated name keeps the last value.
void parseHeaderParams(std::string_view value, std::string& mainValue, std::map<std::string, std::string>& params);

}  // namespace RQ
