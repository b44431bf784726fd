#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/Image.h"
#include "app/kit/Property.h"
#include "app/shell/KVCRetainedWindowController.h"
#include "foundation/os/XMainThread.h"
#include "platform/SaneScanner.h"

namespace ob::kit {
class Button;
class Label;
class PopUpButton;
class View;
}  // namespace ob::kit

// Obtains one album-art picture, from a scanner (through SANE) or from an image file, and
// re-encodes it as PNG on a background thread; the dialog then ends with code 1 and the
// picture and its PNG bytes are the result. Shown as a sheet (beginSheet); the back button
// ends it with 0. Once ended, later picks, scans and files are ignored.
class KVScanPictureDialog2 : public KVCRetainedWindowController {
 public:
  static constexpr char kGrabFromFile[] = "[grab from file]";
  static constexpr char kNoScannerFound[] = "[no scanner found]";
  // A picture file larger than this is no album art.
  static constexpr uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

  KVScanPictureDialog2();
  ~KVScanPictureDialog2() override;

  static std::string panelName() { return "Image Capture"; }
  // Whether the scanner interface is there at all.
  static bool testIfAvailable();

  // The result, valid after the dialog ended with 1.
  ob::kit::Image currentImage;
  std::vector<uint8_t> currentImageData;

  ob::kit::Property<std::vector<std::string>> sourcePickerItems;
  ob::kit::Property<std::string> sourcePickerSelection;
  // What the dialog says under the picker (searching, scanning, failures).
  ob::kit::Property<std::string> status;

  // Outlets.
  ob::kit::PopUpButton* sourcePicker = nullptr;
  ob::kit::View* scannerView = nullptr;
  ob::kit::Label* scannerName = nullptr;
  ob::kit::Button* btnScan = nullptr;

  // --- actions ---
  // The pop-up's choice: the file source opens a file panel, a scanner is selected.
  void onPickScanner();
  void onBack();
  // Scans a page with the selected scanner.
  void onScan();

  // --- the device browser's notices (main thread) ---
  void deviceBrowserDidAddDevice(const platform::ScannerDevice& device);
  void deviceBrowserDidRemoveDevice(const std::string& deviceID);
  // Whether the first listing of the scanners has come back.
  bool devicesListed() const { return m_listed; }
  // The id of the scanner the scanner view shows; empty for none.
  const std::string& selectedScannerID() const { return m_selectedID; }
  bool dismissed() const { return m_dismissed; }

  // Hands picture bytes (a scan, a file) to the PNG encoder.
  void deliverImageData(std::vector<uint8_t> data);
  // Only the first call acts: the dialog is left with the code.
  void endDialog(int code);

  void windowWillClose(ob::kit::Window& window) override;

 protected:
  std::unique_ptr<ob::kit::Window> loadWindow() override;
  void windowDidLoad() override;

 private:
  void setupDeviceBrowser();
  void rebuildSourcePicker();
  std::string assignDeviceName(const platform::ScannerDevice& device);
  std::string queryAssignedDeviceName(const std::string& deviceID) const;
  void clearAssignedDevice(const std::string& deviceID);
  void selectThisScanner(const std::string& deviceID);
  void closeThisScanner();
  void runGrabFromFile();
  void encodeImageDone(ob::kit::Image image, std::vector<uint8_t> png);
  void cleanup();

  // Names in the order they were given, each with its device.
  std::vector<std::pair<std::string, platform::ScannerDevice>> m_devicesByName;
  bool m_browserStarted = false;
  bool m_listed = false;
  bool m_dismissed = false;
  std::string m_selectedID;
  // Raised when the dialog ends: listings, scans and encodings after that are dropped.
  KillSwitchHolder m_kill;
  std::shared_ptr<std::atomic<bool>> m_scanCancel = std::make_shared<std::atomic<bool>>(false);
};
