#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A scanner as SANE names it.
struct ScannerDevice {
  std::string id;      // "test:0", "epson2:net:192.168.1.20"
  std::string vendor;
  std::string model;
  std::string type;    // "flatbed scanner", "virtual device", ...
  // "Vendor Model", else the id.
  std::string displayName() const;
};

// Scanners through SANE (the Linux scanner interface, libsane). SANE is not safe to call
// from two threads at once, so every call here holds one process-wide lock; calls block
// (listing may ask the network backends, a scan takes as long as the scanner does), so
// they belong on a background thread. SANE is initialised on first use and stays so.
class SaneScanner {
 public:
  // Whether SANE initialises at all.
  static bool IsAvailable();
  // Ends SANE (sane_exit); the next call starts it anew, reading its configuration
  // (SANE_CONFIG_DIR) again.
  static void Shutdown();
  // The scanners SANE finds (local and network); false with error when SANE fails.
  static bool ListDevices(std::vector<ScannerDevice>* devices, std::string* error);
  // Scans one page with the device's own settings and answers it as a PNM picture
  // (P4, P5 or P6): false with error when the device cannot be opened, the scan fails,
  // is cancelled, or would exceed kMaxScanBytes.
  static bool ScanPage(const std::string& id, std::vector<uint8_t>* pnm, std::string* error,
                       const std::atomic<bool>* cancel = nullptr);
  // A page of 1200 dpi colour on A4 is about 420 MB at 8 bits; album art never needs
  // that, and a scanner that reports no line count must not fill the memory.
  static constexpr uint64_t kMaxScanBytes = 512ull * 1024 * 1024;
};

}  // namespace platform
