// The pairing device's request loop over one connection: the input is what the phone
// app (or anyone on the network) sends; the device serves its description and its SOAP
// actions HELLO, BYEBYE, BeginSession, EndSession, GetUSN and GetComputerName. A pairing
// panel is open, so HELLO reaches the settings it would fill; no engine exists, so none
// is accepted and BeginSession ends in its error. The peer of a socket pair has no IPv4
// address, so BYEBYE and the session actions meet no proven session either. Whatever
// comes in, the loop ends, and nothing is paired. The same bytes as the name the app
// gives itself are shown on one line, without invisible characters or blanks of other
// widths, within the limit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FuzzEnvironment.h"
#include "FuzzSupport.h"
#include "ServedConnection.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "rq/netStream.h"
#include "sync/destinations/pairing/clOrbisyncPairing.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

namespace {

class fuzzPairingDevice : public clOrbisyncPairingDevice {
 public:
  fuzzPairingDevice() {
    setBodyLimit(8192);
    setRequestDeadline(2);
    buildDescription(nullptr, 0);
  }
  void serve(std::shared_ptr<RQ::netStreamBase> connection) { onIncomingConnection(std::move(connection)); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::Home();
  XPath::SetProgramDataFolder(L"Orbisync");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // The bytes as a name the app gives itself: one line, nothing invisible, bounded.
  const XStr shown = clsPairingDiscovery::CleanPeerName(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(static_cast<size_t>(shown.Length()) <= clsPairingDiscovery::kMaxPeerName);
  for (int i = 0; i < shown.Length(); ++i) {
    const wchar_t c = shown.p[i];
    FUZZ_CHECK(c >= 0x20 && !(c >= 0x7F && c < 0xA0) && c != 0x2028 && c != 0x2029 && c != 0xFEFF &&
               !(c >= 0x200B && c <= 0x200F) && !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2060 && c <= 0x206F) &&
               !(c >= 0xFFF0 && c <= 0xFFF8) && !(c >= 0xE0000 && c <= 0xE00FF) && !(c >= 0xE01F0 && c <= 0xE0FFF));
    FUZZ_CHECK(c != L' ' || (i > 0 && i + 1 < shown.Length() && shown.p[i - 1] != L' '));
    // Blanks of other widths and the Hangul fillers show as the one blank.
    FUZZ_CHECK(c != 0x00A0 && c != 0x1680 && !(c >= 0x2000 && c <= 0x200A) && c != 0x202F && c != 0x205F &&
               c != 0x3000 && c != 0x115F && c != 0x1160 && c != 0x3164 && c != 0xFFA0);
  }
  // A variation selector never stands first: it would select nothing.
  FUZZ_CHECK(shown.Length() == 0 || !(shown.p[0] >= 0xFE00 && shown.p[0] <= 0xFE0F));
  static fuzzPairingDevice* device = new fuzzPairingDevice;
  static clsAcceptPairing* panel = new clsAcceptPairing;
  const std::optional<std::string> served = fuzz::ServeConnection(
      data, size, [](std::shared_ptr<RQ::netStreamBase> connection) { device->serve(connection); });
  if (!served) return 0;
  FUZZ_CHECK(panel->Settings.Count() == 0);
  FUZZ_CHECK(!clsPairingDiscovery::FindSession(""));
  const std::string& replies = *served;
  if (replies.empty()) return 0;
  FUZZ_CHECK(replies.rfind("HTTP/", 0) == 0);
  // The secrets of a pairing never reach a reply that was not accepted.
  FUZZ_CHECK(replies.find("<Secret>") == std::string::npos);
  return 0;
}
