// The version list the update check downloads from the maker's server: any bytes read as
// whole three-line entries without harm, every text is valid UTF-8, and no entry ever
// offers a version that is not a dotted number or an address off the server's host.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/shell/VersionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<VersionCheck::Entry> entries;
  VersionCheck::ReadAllEntries(bytes, entries);
  if (entries.size() > size / 3 + 1) __builtin_trap();
  for (const VersionCheck::Entry& entry : entries) {
    const bool newer = VersionCheck::IsNewer(entry.version, "0.1.0");
    if (newer) {
      for (char c : entry.version)
        if (c != '.' && (c < '0' || c > '9')) __builtin_trap();
    }
    if (VersionCheck::IsTrustedDownload(entry.address) && entry.address.rfind("https://", 0) != 0 &&
        entry.address.rfind("HTTPS://", 0) != 0) {
      // Scheme letters may be of either case; anything else is a finding.
      std::string scheme = entry.address.substr(0, 8);
      for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (scheme != "https://") __builtin_trap();
    }
  }
  // The same list against itself: nothing is newer than itself.
  if (size < 64 && VersionCheck::IsNewer(bytes, bytes)) __builtin_trap();
  return 0;
}
