/*
 * Runs a dialog that gets one picture from a scanner or a file and turns it into PNG. Listing,
 * scanning and encoding run in the background and post their results to the main thread, where the
 * dialog's state is changed. Both sources meet in deliverImageData, whose success leads through
 * encodeImageDone to endDialog. Background work holds a weak reference to the dialog plus its kill
 * switch, so a late result is dropped. A separate cancel flag stops a running scan when the
 * selected scanner changes.
 */
#include "app/shell/KVScanPictureDialog2.h"

#include <algorithm>

#include "app/kit/Button.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/View.h"
#include "app/kit/Window.h"
#include "app/shell/AlbumArtPasteboard.h"

namespace kit = ob::kit;

namespace {

// A device counts as a scanner unless SANE calls it a camera (a webcam through v4l is a
// SANE device too, but no album-art source).
bool IsScanner(const platform::ScannerDevice& device) {
  std::string type = device.type;
  // Lower case makes "Camera" and "camera" match alike. The unsigned char parameter matters
  // because tolower is undefined for negative values. A device with an empty type passes as a
  // scanner.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type.find("camera") == std::string::npos;
}

}  // namespace

KVScanPictureDialog2::KVScanPictureDialog2() : KVCRetainedWindowController("KVScanPictureDialog2") {}

// A scan still running holds its own share of the flag, so it can read it after the dialog is
// gone.
KVScanPictureDialog2::~KVScanPictureDialog2() { m_scanCancel->store(true); }

bool KVScanPictureDialog2::testIfAvailable() { return platform::SaneScanner::IsAvailable(); }

std::unique_ptr<kit::Window> KVScanPictureDialog2::loadWindow() {
  auto window = std::make_unique<kit::Window>();
  window->setTitle(panelName());
  window->setShowsTitleInTitleBar(true);
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(16);
  view->setSpacing(10);
  auto* hint = view->add<kit::Label>("Scan the album cover, or choose \u201c" + std::string(kGrabFromFile) +
                                     "\u201d to read it from an image file.");
  hint->setWraps(true);
  auto* top = view->add<kit::View>(kit::Layout::Horizontal);
  top->setSpacing(8);
  top->add<kit::Label>("Source:");
  sourcePicker = top->add<kit::PopUpButton>();
  sourcePicker->onSelect = [this](int index) {
    // The property must be set first: onPickScanner reads the choice from it, not from the pop-up.
    sourcePickerSelection.set(sourcePicker->titleAt(index));
    onPickScanner();
  };
  top->addStretch();
  // The scanner's part: its name and the scan button.
  scannerView = view->add<kit::View>(kit::Layout::Vertical);
  scannerView->setSpacing(8);
  scannerName = scannerView->add<kit::Label>();
  auto* scanRow = scannerView->add<kit::View>(kit::Layout::Horizontal);
  btnScan = scanRow->add<kit::Button>("Scan");
  btnScan->setAction([this] { onScan(); });
  scanRow->addStretch();
  auto* message = view->add<kit::Label>();
  message->setWraps(true);
  message->bindText(status);
  view->addStretch();
  auto* bottom = view->add<kit::View>(kit::Layout::Horizontal);
  bottom->addStretch();
  auto* back = bottom->add<kit::Button>("Back");
  back->setKeyEquivalent("Escape");
  back->setAction([this] { onBack(); });
  window->contentView().addView(std::move(view), 1);
  window->setFrame({160, 160, 480, 260});
  return window;
}

// The picker is filled before the search starts, so it has entries while the listing is still
// under way.
void KVScanPictureDialog2::windowDidLoad() {
  rebuildSourcePicker();
  setupDeviceBrowser();
}

void KVScanPictureDialog2::setupDeviceBrowser() {
  // One listing per dialog: a second call returns at once, whether or not the first has come back.
  if (m_browserStarted) return;
  m_browserStarted = true;
  status.set("Looking for scanners...");
  auto kill = m_kill.killSwitch();
  // This needs a shared_ptr that owns the dialog. Without one the weak reference is empty and the
  // listing's result is discarded.
  std::weak_ptr<KVScanPictureDialog2> self =
      std::static_pointer_cast<KVScanPictureDialog2>(weak_from_this().lock());
  XRunInBackground([kill, self] {
    std::vector<platform::ScannerDevice> devices;
    std::string error;
    const bool ok = platform::SaneScanner::ListDevices(&devices, &error);
    // Checking here spares a useless post. The check is repeated on the main thread because the
    // dialog may end while the post waits in the queue.
    if (kill->die()) return;
    XPostToMainThread([kill, self, devices, ok, error] {
      auto dialog = self.lock();
      if (!dialog || kill->die()) return;
      // Set for a failed listing too: it tells that an answer came, not that a scanner was found.
      dialog->m_listed = true;
      for (const auto& device : devices)
        if (IsScanner(device)) dialog->deviceBrowserDidAddDevice(device);
      if (!ok)
        dialog->status.set(error);
      else if (dialog->m_devicesByName.empty())
        dialog->status.set("No scanner is available. Choose \u201c" + std::string(kGrabFromFile) +
                           "\u201d to read the picture from an image file.");
      else
        dialog->status.set("");
    });
  });
}

// --- devices -----------------------------------------------------------------------------

std::string KVScanPictureDialog2::assignDeviceName(const platform::ScannerDevice& device) {
  // The picker hands back only a title, so names must be unique to lead to one device. Three
  // devices that call themselves "Flatbed" become "Flatbed", "Flatbed (1)" and "Flatbed (2)".
  const std::string base = device.displayName();
  auto taken = [this](const std::string& name) {
    return std::any_of(m_devicesByName.begin(), m_devicesByName.end(),
                       [&](const auto& entry) { return entry.first == name; });
  };
  std::string name = base;
  for (int i = 1; taken(name); ++i) name = base + " (" + std::to_string(i) + ")";
  m_devicesByName.emplace_back(name, device);
  return name;
}

// Looks up by id, which stays the device's identity when its shown name got a number. An empty
// result means the device is not in the list.
std::string KVScanPictureDialog2::queryAssignedDeviceName(const std::string& deviceID) const {
  for (const auto& [name, device] : m_devicesByName)
    if (device.id == deviceID) return name;
  return {};
}

void KVScanPictureDialog2::clearAssignedDevice(const std::string& deviceID) {
  m_devicesByName.erase(std::remove_if(m_devicesByName.begin(), m_devicesByName.end(),
                                       [&](const auto& entry) { return entry.second.id == deviceID; }),
                        m_devicesByName.end());
}

void KVScanPictureDialog2::deviceBrowserDidAddDevice(const platform::ScannerDevice& device) {
  // A device reported twice keeps its first name and gets no second entry.
  if (!queryAssignedDeviceName(device.id).empty()) return;
  assignDeviceName(device);
  rebuildSourcePicker();
}

void KVScanPictureDialog2::deviceBrowserDidRemoveDevice(const std::string& deviceID) {
  if (queryAssignedDeviceName(deviceID).empty()) return;
  // Deselecting first cancels a scan on the device that went away. The rebuild then finds that the
  // picker's title no longer names a device and moves on to the first one left, if there is one.
  if (m_selectedID == deviceID) selectThisScanner({});
  clearAssignedDevice(deviceID);
  rebuildSourcePicker();
}

// Fills the picker from the device list and repairs the selection. Without devices it holds the
// file entry and the placeholder; with two devices it holds the file entry and their two names.
void KVScanPictureDialog2::rebuildSourcePicker() {
  std::vector<std::string> items{kGrabFromFile};
  for (const auto& entry : m_devicesByName) items.push_back(entry.first);
  if (m_devicesByName.empty()) items.push_back(kNoScannerFound);
  sourcePickerItems.set(items);
  if (sourcePicker) {
    sourcePicker->removeAllItems();
    for (const auto& item : items) sourcePicker->addItem(item);
  }
  const std::string current = sourcePickerSelection.get();
  const bool isDevice = std::any_of(m_devicesByName.begin(), m_devicesByName.end(),
                                    [&](const auto& entry) { return entry.first == current; });
  std::string selected = current;
  // A choice that still names a device is left alone, so another scanner turning up does not
  // disturb a running scan. Otherwise the first device is selected, or none, which hides the
  // scanner's part.
  if (!isDevice) {
    selected = m_devicesByName.empty() ? std::string(kNoScannerFound) : m_devicesByName.front().first;
    selectThisScanner(m_devicesByName.empty() ? std::string() : m_devicesByName.front().second.id);
  }
  sourcePickerSelection.set(selected);
  if (sourcePicker) sourcePicker->selectItemWithTitle(selected);
}

void KVScanPictureDialog2::onPickScanner() {
  if (m_dismissed) return;
  const std::string choice = sourcePickerSelection.get();
  if (choice == kGrabFromFile) {
    runGrabFromFile();
    return;
  }
  // The placeholder is a title without a device behind it, so choosing it changes nothing.
  if (choice == kNoScannerFound) return;
  for (const auto& [name, device] : m_devicesByName)
    if (name == choice) selectThisScanner(device.id);
}

void KVScanPictureDialog2::selectThisScanner(const std::string& deviceID) {
  // Picking the current scanner again must not cancel its scan, so the close happens only on a
  // real change. The label and visibility below are refreshed in both cases; an empty id means no
  // scanner.
  if (deviceID != m_selectedID) {
    closeThisScanner();
    m_selectedID = deviceID;
  }
  const std::string name = queryAssignedDeviceName(m_selectedID);
  if (scannerName) scannerName->setText(name.empty() ? std::string() : "Scanner: " + name);
  if (scannerView) scannerView->setHidden(m_selectedID.empty());
}

void KVScanPictureDialog2::closeThisScanner() {
  // A scan in progress stops at its next block; a new one gets a fresh flag.
  m_scanCancel->store(true);
  // The flag is replaced, not reset: the old scan shares the old one, and setting that back to
  // false could let it carry on.
  m_scanCancel = std::make_shared<std::atomic<bool>>(false);
}

// Starts a scan of the selected device. The id and the cancel flag are copied on the main thread,
// so a later change of selection does not alter what this job reads.
void KVScanPictureDialog2::onScan() {
  if (m_dismissed || m_selectedID.empty()) return;
  status.set("Scanning...");
  // Keeps a second scan from being started with the button while one runs. The posted result
  // enables it again, on failure as well as success.
  if (btnScan) btnScan->setEnabled(false);
  auto kill = m_kill.killSwitch();
  auto cancel = m_scanCancel;
  const std::string id = m_selectedID;
  std::weak_ptr<KVScanPictureDialog2> self =
      std::static_pointer_cast<KVScanPictureDialog2>(weak_from_this().lock());
  XRunInBackground([kill, cancel, id, self] {
    std::vector<uint8_t> picture;
    std::string error;
    // The raw pointer stays valid for the whole call because the closure holds a share of the
    // flag.
    const bool ok = platform::SaneScanner::ScanPage(id, &picture, &error, cancel.get());
    if (kill->die()) return;
    // Sharing the bytes lets the posted closure be copied without copying the whole page.
    auto shared = std::make_shared<std::vector<uint8_t>>(std::move(picture));
    XPostToMainThread([kill, self, shared, ok, error] {
      auto dialog = self.lock();
      if (!dialog || kill->die()) return;
      if (dialog->btnScan) dialog->btnScan->setEnabled(true);
      if (!ok) {
        dialog->status.set(error);
        return;
      }
      dialog->status.set("Preparing the picture...");
      dialog->deliverImageData(std::move(*shared));
    });
  });
}

// --- files and pictures ------------------------------------------------------------------

void KVScanPictureDialog2::runGrabFromFile() {
  kit::FilePanel panel(kit::FilePanel::Kind::Open);
  panel.title = "Read Image File";
  // Any file may be chosen; whether it is a picture shows when it is read.
  panel.allowedTypes = {};
  // The user may take a while to choose, so the callback holds the dialog weakly and does nothing
  // if it no longer exists.
  std::weak_ptr<KVScanPictureDialog2> self =
      std::static_pointer_cast<KVScanPictureDialog2>(weak_from_this().lock());
  panel.beginSheet(window(), [self](std::vector<std::string> paths) {
    auto dialog = self.lock();
    // An empty list means there is no file to read; the dialog stays as it was.
    if (!dialog || paths.empty()) return;
    auto bytes = AlbumArtPasteboard::readFile(paths.front());
    if (!bytes) {
      dialog->status.set("The file cannot be read, or is too large for album art.");
      return;
    }
    dialog->deliverImageData(std::move(*bytes));
  });
}

// Decoding and PNG export can be slow for a large picture, so they run in the background. The
// image and its PNG travel back as a pair, and an empty PNG is the sign of failure.
void KVScanPictureDialog2::deliverImageData(std::vector<uint8_t> data) {
  if (m_dismissed || data.empty()) return;
  auto kill = m_kill.killSwitch();
  std::weak_ptr<KVScanPictureDialog2> self =
      std::static_pointer_cast<KVScanPictureDialog2>(weak_from_this().lock());
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(data));
  XRunInBackground([kill, self, bytes] {
    // A file chosen by the user may still be damaged in ways that make the decoder
    // allocate for what a header claims.
    kit::Image image = AlbumArtPasteboard::isSafeToDecode(*bytes) ? kit::Image::fromData(*bytes) : kit::Image();
    // Refused bytes and bytes that fail to decode both arrive here as a null image, and so share
    // one error message.
    std::vector<uint8_t> png = image.isNull() ? std::vector<uint8_t>() : image.exportPNG();
    if (kill->die()) return;
    auto result = std::make_shared<std::pair<kit::Image, std::vector<uint8_t>>>(std::move(image), std::move(png));
    XPostToMainThread([kill, self, result] {
      auto dialog = self.lock();
      if (!dialog || kill->die()) return;
      // No picture in the bytes: the dialog stays open without a result.
      if (result->second.empty()) {
        dialog->status.set("That is no picture Orbisync can read.");
        return;
      }
      dialog->encodeImageDone(std::move(result->first), std::move(result->second));
    });
  });
}

void KVScanPictureDialog2::encodeImageDone(kit::Image image, std::vector<uint8_t> png) {
  if (m_dismissed) return;
  // The result is stored before endDialog, so whoever learns of code 1 finds the picture and its
  // bytes in place.
  currentImage = std::move(image);
  currentImageData = std::move(png);
  endDialog(1);
}

void KVScanPictureDialog2::onBack() { endDialog(0); }

void KVScanPictureDialog2::endDialog(int code) {
  if (m_dismissed) return;
  // Set before the sheet or window is closed, so that a call coming back in through the closing
  // returns at once. It also makes the first code final: Back after a delivered picture has no
  // effect.
  m_dismissed = true;
  cleanup();
  // A loaded window is checked for first, so window() is not asked for one that does not exist
  // yet. The code travels only with a sheet; a free-standing window just closes.
  if (isWindowLoaded() && window().sheetParent())
    endSheet(code);
  else
    close();
}

void KVScanPictureDialog2::cleanup() {
  // Raising the switch first means that whatever the cancelled scan still returns is dropped.
  m_kill.killSwitch()->setDie(true);
  selectThisScanner({});
}

// Covers a window closed without endDialog. After endDialog the cleanup may run a second time,
// which does no harm: the switch is already raised and no scanner is selected.
void KVScanPictureDialog2::windowWillClose(kit::Window& closing) {
  cleanup();
  KVCRetainedWindowController::windowWillClose(closing);
}
