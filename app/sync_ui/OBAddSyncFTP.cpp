/*
 * Takes the address of an FTP folder, checks its form without touching the network, and hands it
 * to a new OBAddSyncFTPProgress, which does the connecting. Later steps hold this same panel in
 * panelReturnTo and may leave a login with it on the way back. The kept user, password and server
 * are set and cleared together, and going forward passes the login on only while the address still
 * names that server. The host is held weakly, so a change of panel first locks it and is dropped
 * when the host is gone.
 */
#include "app/sync_ui/OBAddSyncFTP.h"

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSync1.h"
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
  owner.labelCredentials = view->add<kit::Label>();
  owner.labelCredentials->setWraps(true);
  owner.labelCredentials->setHidden(true);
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

// Registration happens as a side effect of this initializer, before the panel's layout is asked
// for by name; the name must equal the one the constructor gives to ViewController.
const bool registered = kit::Resources::registerLayout<OBAddSyncFTP>("OBAddSyncFTP", BuildLayout);

// Blank text has to return early: substr would throw std::out_of_range for a start of npos.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The server an address names, "host:port" with the host in lower case; empty when the
// address does not parse.
std::string ServerOf(const std::string& address, RQ::urlParts* partsOut = nullptr) {
  RQ::urlParts parts;
  if (!RQ::parseURL(parts, Trimmed(address), "ftp") || parts.host.empty()) return {};
  std::string host = parts.host;
  // Only A to Z are changed, whatever the locale, so that "FTP.Example.com" and
  // "ftp.example.com:21" both become "ftp.example.com:21" and count as one server.
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (partsOut) *partsOut = parts;
  return host + ":" + (parts.port.empty() ? std::string("21") : parts.port);
}

}  // namespace

OBAddSyncFTP::OBAddSyncFTP() : ViewController("OBAddSyncFTP") {
  (void)registered;
  setTitle(OBAddSync1::kWizardTitle);
}

OBAddSyncFTP::~OBAddSyncFTP() = default;

void OBAddSyncFTP::panelAttachedToHost(KVCPanelHostBase& host) {
  // Kept weak because the host holds its current panel by shared pointer; a strong pointer back
  // would keep both alive.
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
  // The digits are checked before std::stoi below, which throws on text without a number. The
  // length limit there keeps the value at 99999 or less, so it cannot overflow: "70000" is
  // converted and refused by range, "000021" by its length alone.
  for (char c : parts.port)
    if (c < '0' || c > '9') return "Invalid address";
  if (!parts.port.empty() && (parts.port.size() > 5 || std::stoi(parts.port) < 1 || std::stoi(parts.port) > 65535))
    return "Invalid address";
  return {};
}

void OBAddSyncFTP::onForward() {
  kit::Window* window = view().window();
  if (window) window->endEditing();
  // Read only after endEditing, so that an edit still open in the field is finished first.
  const std::string address = Trimmed(editAddress->text());
  const std::string error = CheckAddress(address);
  if (!error.empty()) return kit::Alert::showMessage(window, error);
  auto shown = host_.lock();
  if (!shown) return;
  auto next = std::make_shared<OBAddSyncFTPProgress>();
  next->address = address;
  if (usesKeptCredentials(address)) {
    next->ftpUser = keptUser_;
    next->ftpPassword = keptPassword_;
  } else {
    // Another server (or a user the address names now): a login kept for the old one
    // never goes to it.
    forgetCredentials();
  }
  // A password typed into the address does not stay on the screen for the way back.
  RQ::urlParts parts;
  // Only the field loses the password: next->address was copied above and still carries it to the
  // test.
  if (RQ::parseURL(parts, address, "ftp") && !parts.password.empty()) {
    parts.password.clear();
    editAddress->setText(RQ::urlToString(parts));
  }
  // The host supplies the shared pointer to this panel, and it must be asked before
  // setCurrentPanel replaces the current one. If another panel is current, the next one gets no
  // way back from here.
  if (shown->currentPanel().get() == static_cast<KVCPanel*>(this)) next->panelReturnTo = shown->currentPanel();
  shown->setCurrentPanel(next);
}

void OBAddSyncFTP::keepCredentials(const std::string& address, const std::string& user,
                                   const std::string& password) {
  // An address that does not parse, or a login with both parts empty, clears whatever was kept
  // before. A user name without a password is still kept.
  keptServer_ = ServerOf(address);
  if (keptServer_.empty() || (user.empty() && password.empty())) return forgetCredentials();
  keptUser_ = user;
  keptPassword_ = password;
  // The login is already stored by now; without a loaded view only the note about it is left out.
  if (!labelCredentials) return;
  std::string note = user.empty() ? std::string("Logs in without a user name")
                                  : "Logs in as \u201c" + user + "\u201d";
  note += password.empty() ? "." : " with the password you typed.";
  labelCredentials->setText(note);
  labelCredentials->setHidden(false);
}

void OBAddSyncFTP::forgetCredentials() {
  keptUser_.reset();
  keptPassword_.reset();
  keptServer_.clear();
  if (labelCredentials) labelCredentials->setHidden(true);
}

bool OBAddSyncFTP::usesKeptCredentials(const std::string& address) const {
  // This test also covers an address that does not parse: ServerOf then gives an empty string,
  // which would equal keptServer_ while nothing is kept.
  if (!keptUser_ || !keptPassword_) return false;
  RQ::urlParts parts;
  if (ServerOf(address, &parts) != keptServer_) return false;
  // The address's own login wins; the user name alone (left when its password was taken
  // out of the field) still counts as the kept one.
  return (parts.user.empty() || parts.user == *keptUser_) && parts.password.empty();
}

void OBAddSyncFTP::onBack() {
  auto shown = host_.lock();
  if (shown && panelReturnTo) shown->setCurrentPanel(panelReturnTo);
}
