/*
 * Collects a user name and password after a refused login and tries them in a new
 * OBAddSyncFTPProgress. The fields start with what the last test used; Next carries them on with
 * the address and the pinned certificate, and Back leaves them with the address panel. The panel
 * never names itself as the place to return to: panelReturnTo is handed on unchanged, so repeated
 * refusals do not build up a chain of panels to go back through.
 */
#include "app/sync_ui/OBAddSyncFTPCredentials.h"

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBAddSyncFTP.h"
#include "app/sync_ui/OBAddSyncFTPProgress.h"
#include "rq/urlParts.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(OBAddSyncFTPCredentials& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->setSpacing(10);
  owner.labelServer = view->add<kit::Label>();
  owner.labelServer->setBold(true);
  owner.labelServer->setWraps(true);
  owner.labelPrompt = view->add<kit::Label>();
  owner.labelPrompt->setWraps(true);
  owner.labelPrompt->setHidden(true);
  auto* grid = view->add<kit::View>(kit::Layout::Grid);
  grid->addToGrid<kit::Label>({0, 0}, "User name:");
  owner.editUser = grid->addToGrid<kit::TextField>({0, 1});
  // What is typed is read back through the bound property, never from the field itself; the
  // password works the same way.
  owner.editUser->bindText(owner.user, true);
  grid->addToGrid<kit::Label>({1, 0}, "Password:");
  owner.editPassword = grid->addToGrid<kit::TextField>({1, 1});
  owner.editPassword->setSecure(true);
  owner.editPassword->bindText(owner.password, true);
  grid->setColumnStretch(1, 1);
  view->addStretch();
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  auto* back = row->add<kit::Button>("Back");
  back->setAction([&owner] { owner.onBack(); });
  row->addStretch();
  auto* next = row->add<kit::Button>("Next");
  next->setKeyEquivalent("Return");
  next->setAction([&owner] { owner.onNext(); });
  view->resize({560, 260});
  owner.setView(std::move(view));
}

const bool registered =
    kit::Resources::registerLayout<OBAddSyncFTPCredentials>("OBAddSyncFTPCredentials", BuildLayout);

}  // namespace

OBAddSyncFTPCredentials::OBAddSyncFTPCredentials() : ViewController("OBAddSyncFTPCredentials") {
  (void)registered;
  setTitle(OBAddSync1::kWizardTitle);
}

OBAddSyncFTPCredentials::~OBAddSyncFTPCredentials() = default;

void OBAddSyncFTPCredentials::panelAttachedToHost(KVCPanelHostBase& host) {
  host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
}

void OBAddSyncFTPCredentials::panelDidBecomeVisible() {
  if (editUser) editUser->focus();
}

void OBAddSyncFTPCredentials::viewDidLoad() {
  RQ::urlParts parts;
  RQ::parseURL(parts, address, "ftp");
  // Never the address as typed: it may hold a password.
  labelServer->setText("The FTP server " + RQ::urlToStringNoCredentials(parts) + " asks for a user name and password:");
  user = ftpUser.value_or(parts.user);
  password = ftpPassword.value_or(parts.password);
  // The first refusal is what the address alone brought; the server's words are worth
  // showing once the user has typed something.
  if (!prompt.empty() && ftpUser && ftpPassword) {
    // Both values are also set when the address panel passed on a kept login, so a refusal of that
    // one shows the server's words at once.
    labelPrompt->setText(prompt);
    labelPrompt->setHidden(false);
  }
}

void OBAddSyncFTPCredentials::onNext() {
  // Finishes an open edit before the properties are read below.
  if (kit::Window* window = view().window()) window->endEditing();
  auto shown = host_.lock();
  if (!shown) return;
  auto next = std::make_shared<OBAddSyncFTPProgress>();
  next->address = address;
  // Both values are set even when the fields are empty. They then replace the login inside the
  // address, and a further refusal counts as a second try in viewDidLoad.
  next->ftpUser = user.get();
  next->ftpPassword = password.get();
  // Without the pin the next test would refuse the certificate again and repeat a question the
  // user has answered.
  next->pinnedCertificate = pinnedCertificate;
  next->panelReturnTo = panelReturnTo;
  shown->setCurrentPanel(next);
}

void OBAddSyncFTPCredentials::onBack() {
  // What was typed here stays with the address panel for its next try.
  if (auto addressPanel = std::dynamic_pointer_cast<OBAddSyncFTP>(panelReturnTo)) {
    if (kit::Window* window = view().window()) window->endEditing();
    // Two empty fields make keepCredentials forget the login it had.
    addressPanel->keepCredentials(address, user.get(), password.get());
  }
  auto shown = host_.lock();
  if (shown && panelReturnTo) shown->setCurrentPanel(panelReturnTo);
}
