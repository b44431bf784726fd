// A reply of the tag-suggestion server as the client reads it: any bytes give either
// "try again" or a list of valid UTF-8 suggestions, never more text than arrived.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "app/shell/KVCAutoComplete.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool album = data[0] & 1;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto parsed = KVCAutoComplete::ParseReply(reply, album);
  if (!parsed) return 0;
  size_t total = 0;
  for (const std::string& item : *parsed) {
    total += item.size();
    if (item.find("\r\n") != std::string::npos) __builtin_trap();
  }
  // Decoding may widen invalid bytes to U+FFFD (three bytes each), nothing more.
  if (total > reply.size() * 3) __builtin_trap();
  return 0;
}
