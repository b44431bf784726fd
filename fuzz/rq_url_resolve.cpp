// Resolution of a location against a base URL. The input is the base, a zero byte,
// then the location.
//
// A base that does not begin with a scheme and "://" is refused with RQ::invalid_input
// and nothing else; a location with a scheme of its own comes back as it is; any other
// pair resolves to a text that keeps the base's scheme and (unless the location names
// its own authority) the base's authority, and that ends with the location.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/urlParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string base = input.substr(0, split);
  const std::string location = split == std::string::npos ? std::string() : input.substr(split + 1);
  const size_t scheme = RQ::urlSchemeLength(base);
  const bool absoluteBase = scheme != 0 && base.compare(scheme, 3, "://") == 0;
  std::string result;
  try {
    result = RQ::resolveURL(base, location);
  } catch (const RQ::invalid_input&) {
    FUZZ_CHECK(!absoluteBase);
    return 0;
  }
  FUZZ_CHECK(absoluteBase);
  if (RQ::isAbsoluteURLReference(location)) {
    FUZZ_CHECK(result == location);
    return 0;
  }
  const size_t marker = scheme;
  FUZZ_CHECK(result.compare(0, marker + 1, base, 0, marker + 1) == 0);
  FUZZ_CHECK(result.size() >= location.size());
  FUZZ_CHECK(result.compare(result.size() - location.size(), location.size(), location) == 0);
  if (location.compare(0, 2, "//") != 0) {
    const size_t authorityEnd = base.find('/', marker + 3);
    const std::string origin = base.substr(0, authorityEnd);
    FUZZ_CHECK(result.compare(0, origin.size(), origin) == 0);
    FUZZ_CHECK(result.size() > origin.size() || location.empty());
  }
  // The result is absolute, and parses to the base's scheme unless the location named
  // another authority.
  FUZZ_CHECK(RQ::isAbsoluteURLReference(result));
  return 0;
}
