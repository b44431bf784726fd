#include "app/sync_ui/OBAddSyncDariva.h"

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/ProgressIndicator.h"
#include "app/kit/Resources.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSync1.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(OBAddSyncDariva& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->setSpacing(12);
  auto* heading = view->add<kit::Label>("Pair the dariva2000 app with this computer");
  heading->setBold(true);
  auto* steps = view->add<kit::Label>(
      "Open the dariva2000 app on your phone or tablet, choose to pair it with a computer, and enter this pass "
      "code:");
  steps->setWraps(true);
  view->addStretch();
  auto* code = view->add<kit::Label>();
  code->setIdentifier("passCode");
  code->setFontSize(26);
  code->setBold(true);
  code->setAlignment(kit::TextAlignment::Center);
  // The user may copy it; an empty code keeps its room, so nothing jumps when it comes.
  code->setSelectable(true);
  code->setMinimumSize({0, 44});
  code->bindText(owner.strPassCode);
  auto* status = view->add<kit::Label>();
  status->setIdentifier("status");
  status->setAlignment(kit::TextAlignment::Center);
  status->bindText(owner.status);
  auto* bar = view->add<kit::View>(kit::Layout::Horizontal);
  bar->addStretch();
  owner.progressIndicator = bar->add<kit::ProgressIndicator>(true);
  owner.progressIndicator->setFixedWidth(240);
  bar->addStretch();
  view->addStretch();
  auto* note = view->add<kit::Label>(
      "The phone must be in the same local network as this computer. Once the app is paired, the settings of the "
      "new sync open here.");
  note->setWraps(true);
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  row->addStretch();
  auto* cancel = row->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([&owner] { owner.onCancel(); });
  view->resize({560, 340});
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<OBAddSyncDariva>("OBAddSyncDariva", BuildLayout);

std::string StatusFor(const std::string& passCode) {
  // Without an address in a private network range there is no pairing device, and the
  // address watcher looks again every minute.
  return passCode.empty() ? "Waiting for this computer to join a local network\u2026"
                          : "Waiting for the app\u2026";
}

}  // namespace

void pairingImpl::OnPairingAccepted() {
  // A hold that is never released: the app that just paired will look for this computer
  // again, whether or not the new sync is saved. Taken before the panel goes (and lets go
  // of its own hold), so that the service does not stop and start again in between.
  clsPairingDiscovery::AddRef();
  if (m_owner) m_owner->pairingAccepted();
}

void pairingImpl::OnPassCodeChanged(const std::string& passCode) {
  if (m_owner) m_owner->setStrPassCode(passCode);
}

OBAddSyncDariva::OBAddSyncDariva() : ViewController("OBAddSyncDariva") {
  (void)registered;
  setTitle(OBAddSync1::kWizardTitle);
  m_pairing.m_owner = this;
  statusFollowsCode_ = strPassCode.observe([this](const std::string& code) { status = StatusFor(code); });
  // When this panel has just switched the pairing service on, there is no device yet:
  // its code arrives through OnPassCodeChanged.
  strPassCode = clsPairingDiscovery::GetHostAddress();
  status = StatusFor(strPassCode.get());
}

OBAddSyncDariva::~OBAddSyncDariva() { m_pairing.m_owner = nullptr; }

void OBAddSyncDariva::panelAttachedToHost(KVCPanelHostBase& host) {
  host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
}

void OBAddSyncDariva::viewDidLoad() { progressIndicator->startAnimation(); }

void OBAddSyncDariva::setStrPassCode(const std::string& passCode) { strPassCode = passCode; }

void OBAddSyncDariva::pairingAccepted() {
  auto shown = host_.lock();
  if (!shown) return;
  // The configure view copies the settings; the host keeps this panel (and with it the
  // pending pairing) until a later pass of the event loop, so it does not end inside the
  // pairing service's call.
  OBAddSync1::showNewSync(*shown, m_pairing.Settings, panelReturnTo);
}

void OBAddSyncDariva::onCancel() {
  auto shown = host_.lock();
  if (!shown) return;
  if (panelReturnTo) return shown->setCurrentPanel(panelReturnTo);
  shown->returnToRootOrClose();
}
