// Pass codes: the input is read both as a code the user typed (decoded as the app does)
// and as the address text a code is made from. A decoded code made anew decodes to the
// same address and port; a made code always decodes; a text that is not an address with
// a port gives RQ::invalid_input and nothing else.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "rq/addressInfo.h"
#include "rq/exceptions.h"
#include "rq/numberText.h"
#include "sync/destinations/pairing/PairingPassCode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = PairingPassCode::Decode(text)) {
    const std::string address = RQ::sockAddrToString(RQ::sockAddrFromIP(decoded->address));
    const std::string again = PairingPassCode::Make(address + ":" + RQ::uintToDecimal(decoded->port));
    const auto back = PairingPassCode::Decode(again);
    FUZZ_CHECK(back && back->address == decoded->address && back->port == decoded->port);
  }
  try {
    const std::string code = PairingPassCode::Make(text);
    FUZZ_CHECK(code.size() == 14 || code.size() == 20);
    FUZZ_CHECK(PairingPassCode::Decode(code).has_value());
  } catch (const RQ::invalid_input&) {
  }
  return 0;
}
