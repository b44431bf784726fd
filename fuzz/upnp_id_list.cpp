// Compact id lists of a playlist service: any text either decodes to ids that encode
// back to the same text, or raises "invalid input".
#include <cstdint>
#include <string>

#include "rq/exceptions.h"
#include "rq/upnp/playlistService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::vector<uint32_t> ids = RQ::UPnP::decodeIds(text.c_str());
    if (RQ::UPnP::decodeIds(RQ::UPnP::encodeIds(ids).c_str()) != ids) __builtin_trap();
  } catch (const RQ::invalid_input&) {
  }
  return 0;
}
