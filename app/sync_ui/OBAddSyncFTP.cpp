#include "app/sync_ui/OBAddSyncFTP.h"

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSyncFTPProgress.h"
#include "rq/urlParts.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(OBAddSyncFTP& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->setSpacing(10);
  auto* heading = view->add<kit::Label>("Enter the address of the FTP server and of the folder to sync your music to:");
  heading->setBold(true);
  heading->setWraps(true);
  owner.editAddress = view->add<kit::TextField>();
  owner.editAddress->setPlaceholder("ftp://ftp.example.com/Music");
  auto* note = view->add<kit::Label>(
      "Orbisync asks for the user name and password when the server wants them, and uses encryption (TLS) whenever "
      "the server offers it.");
  note->setWraps(true);
  view->addStretch();
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  auto* back = row->add<kit::Button>("Back");
  back->setAction([&owner] { owner.onBack(); });
  row->addStretch();
  auto* next = row->add<kit::Button>("Next");
  next->setKeyEquivalent("Return");
  next->setAction([&owner] { owner.onForward(); });
  view->resize({560, 260});
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<OBAddSyncFTP>("OBAddSyncFTP", BuildLayout);

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

OBAddSyncFTP::OBAddSyncFTP() : ViewController("OBAddSyncFTP") {
  (void)registered;
  setTitle("Orbisync");
}

OBAddSyncFTP::~OBAddSyncFTP() = default;

void OBAddSyncFTP::panelAttachedToHost(KVCPanelHostBase& host) {
  host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
}

void OBAddSyncFTP::panelDidBecomeVisible() {
  if (editAddress) editAddress->focus();
}

std::string OBAddSyncFTP::CheckAddress(const std::string& address) {
  RQ::urlParts parts;
  const std::string text = Trimmed(address);
  // Control characters would end up in the FTP commands the address makes.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return "Invalid address";
  if (text.empty() || !RQ::parseURL(parts, text, "ftp") || parts.host.empty()) return "Invalid address";
  std::string scheme = parts.scheme;
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (scheme != "ftp") return "Not an FTP address";
  for (char c : parts.port)
    if (c < '0' || c > '9') return "Invalid address";
  if (!parts.port.empty() && (parts.port.size() > 5 || std::stoi(parts.port) < 1 || std::stoi(parts.port) > 65535))
    return "Invalid address";
  return {};
}

void OBAddSyncFTP::onForward() {
  kit::Window* window = view().window();
  if (window) window->endEditing();
  const std::string address = Trimmed(editAddress->text());
  const std::string error = CheckAddress(address);
  if (!error.empty()) return kit::Alert::showMessage(window, error);
  auto shown = host_.lock();
  if (!shown) return;
  auto next = std::make_shared<OBAddSyncFTPProgress>();
  next->address = address;
  // A password typed into the address does not stay on the screen for the way back.
  RQ::urlParts parts;
  if (RQ::parseURL(parts, address, "ftp") && !parts.password.empty()) {
    parts.password.clear();
    editAddress->setText(RQ::urlToString(parts));
  }
  if (shown->currentPanel().get() == static_cast<KVCPanel*>(this)) next->panelReturnTo = shown->currentPanel();
  shown->setCurrentPanel(next);
}

void OBAddSyncFTP::onBack() {
  auto shown = host_.lock();
  if (shown && panelReturnTo) shown->setCurrentPanel(panelReturnTo);
}
