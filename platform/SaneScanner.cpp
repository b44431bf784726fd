#include "platform/SaneScanner.h"

#include <sane/sane.h>

#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::mutex gSaneLock;
bool gInitTried = false;
bool gInitOk = false;

// Under gSaneLock.
bool EnsureInit() {
  if (!gInitTried) {
    gInitTried = true;
    SANE_Int version = 0;
    gInitOk = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
  }
  return gInitOk;
}

std::string StatusText(SANE_Status status) {
  const char* text = sane_strstatus(status);
  return text ? text : "unknown status";
}

// Closes the device on every way out.
class OpenDevice {
 public:
  explicit OpenDevice(SANE_Handle handle) : handle_(handle) {}
  ~OpenDevice() {
    if (started_) sane_cancel(handle_);
    sane_close(handle_);
  }
  SANE_Handle handle() const { return handle_; }
  bool started_ = false;

 private:
  SANE_Handle handle_;
};

}  // namespace

std::string ScannerDevice::displayName() const {
  std::string name = vendor;
  if (!model.empty()) name += (name.empty() ? "" : " ") + model;
  return name.empty() ? id : name;
}

bool SaneScanner::IsAvailable() {
  std::lock_guard<std::mutex> hold(gSaneLock);
  return EnsureInit();
}

void SaneScanner::Shutdown() {
  std::lock_guard<std::mutex> hold(gSaneLock);
  if (gInitOk) sane_exit();
  gInitTried = false;
  gInitOk = false;
}

bool SaneScanner::ListDevices(std::vector<ScannerDevice>* devices, std::string* error) {
  devices->clear();
  std::lock_guard<std::mutex> hold(gSaneLock);
  if (!EnsureInit()) {
    if (error) *error = "The scanner interface (SANE) could not be started.";
    return false;
  }
  const SANE_Device** list = nullptr;
  const SANE_Status status = sane_get_devices(&list, SANE_FALSE);
  if (status != SANE_STATUS_GOOD) {
    if (error) *error = "Listing the scanners failed: " + StatusText(status);
    return false;
  }
  for (size_t i = 0; list && list[i]; ++i) {
    const SANE_Device* device = list[i];
    ScannerDevice entry;
    entry.id = device->name ? device->name : "";
    entry.vendor = device->vendor ? device->vendor : "";
    entry.model = device->model ? device->model : "";
    entry.type = device->type ? device->type : "";
    if (!entry.id.empty()) devices->push_back(std::move(entry));
  }
  return true;
}

bool SaneScanner::ScanPage(const std::string& id, std::vector<uint8_t>* pnm, std::string* error,
                           const std::atomic<bool>* cancel) {
  pnm->clear();
  auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  std::lock_guard<std::mutex> hold(gSaneLock);
  if (!EnsureInit()) return fail("The scanner interface (SANE) could not be started.");
  SANE_Handle handle = nullptr;
  SANE_Status status = sane_open(id.c_str(), &handle);
  if (status != SANE_STATUS_GOOD || !handle) return fail("The scanner cannot be opened: " + StatusText(status));
  OpenDevice device(handle);
  status = sane_start(handle);
  if (status != SANE_STATUS_GOOD) return fail("The scan did not start: " + StatusText(status));
  device.started_ = true;
  SANE_Parameters params{};
  status = sane_get_parameters(handle, &params);
  if (status != SANE_STATUS_GOOD) return fail("The scanner gave no picture format: " + StatusText(status));
  if (!params.last_frame || (params.format != SANE_FRAME_GRAY && params.format != SANE_FRAME_RGB))
    return fail("This scanner sends its colours in separate passes, which Orbisync cannot read.");
  if (params.depth != 1 && params.depth != 8 && params.depth != 16)
    return fail("The scanner sends " + std::to_string(params.depth) + "-bit samples, which Orbisync cannot read.");
  if (params.pixels_per_line <= 0 || params.bytes_per_line <= 0)
    return fail("The scanner gave no picture width.");
  const int channels = params.format == SANE_FRAME_RGB ? 3 : 1;
  const uint64_t bytesPerLine = static_cast<uint64_t>(params.bytes_per_line);
  // The exact row size of the picture written below; the scanner's lines may carry
  // padding beyond it.
  const uint64_t rowBytes = params.depth == 1 ? (static_cast<uint64_t>(params.pixels_per_line) + 7) / 8
                                              : static_cast<uint64_t>(params.pixels_per_line) * channels *
                                                    (params.depth / 8);
  if (rowBytes > bytesPerLine) return fail("The scanner's line size does not fit its picture width.");

  std::vector<uint8_t> raw;
  if (params.lines > 0) {
    const uint64_t expected = bytesPerLine * static_cast<uint64_t>(params.lines);
    if (expected > kMaxScanBytes) return fail("The scan is too large for album art.");
    raw.reserve(expected);
  }
  uint8_t buffer[65536];
  for (;;) {
    if (cancel && cancel->load()) return fail("The scan was cancelled.");
    SANE_Int got = 0;
    status = sane_read(handle, buffer, sizeof buffer, &got);
    if (status == SANE_STATUS_EOF) break;
    if (status != SANE_STATUS_GOOD) return fail("The scan failed: " + StatusText(status));
    if (got < 0 || static_cast<size_t>(got) > sizeof buffer) return fail("The scanner sent a malformed block.");
    raw.insert(raw.end(), buffer, buffer + got);
    if (raw.size() > kMaxScanBytes) return fail("The scan is too large for album art.");
  }
  const uint64_t lines = raw.size() / bytesPerLine;
  if (lines == 0) return fail("The scanner sent no picture.");

  std::string header;
  if (params.depth == 1)
    header = "P4\n";
  else
    header = channels == 3 ? "P6\n" : "P5\n";
  header += std::to_string(params.pixels_per_line) + " " + std::to_string(lines) + "\n";
  if (params.depth != 1) header += params.depth == 16 ? "65535\n" : "255\n";
  pnm->assign(header.begin(), header.end());
  pnm->reserve(header.size() + rowBytes * lines);
  for (uint64_t line = 0; line < lines; ++line) {
    const uint8_t* row = raw.data() + line * bytesPerLine;
    if (params.depth == 16) {
      // SANE sends 16-bit samples in the machine's order; PNM wants the high byte first.
      for (uint64_t i = 0; i + 1 < rowBytes; i += 2) {
        uint16_t sample = 0;
        std::memcpy(&sample, row + i, 2);
        pnm->push_back(static_cast<uint8_t>(sample >> 8));
        pnm->push_back(static_cast<uint8_t>(sample & 0xFF));
      }
    } else {
      // SANE's 1-bit gray has 1 for black, as PBM does.
      pnm->insert(pnm->end(), row, row + rowBytes);
    }
  }
  return true;
}

}  // namespace platform
