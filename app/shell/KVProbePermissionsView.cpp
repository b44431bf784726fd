/*
 * Checks whether the user's Documents and Desktop folders can be listed, and supplies the panel
 * that reports when they cannot. The check is static and needs no panel, so a caller can run it
 * first. The panel's check box writes the same setting that the check reads, which is how it
 * silences later prompts. Continue passes control to another panel through a weakly held host, so
 * the panel must have been attached to a host before that button has an effect.
 */
#include "app/shell/KVProbePermissionsView.h"

#include <dirent.h>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/Workspace.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "foundation/settings/XRegistry.h"
#include "platform/UserFolders.h"

namespace kit = ob::kit;

namespace {

// The wide form of the header's kSuppressSetting, as XRegistry is called with wide names here; the
// two spellings must stay the same.
const wchar_t kSuppressSettingW[] = L"SuppressPermissionsPrompt";

void BuildLayout(KVProbePermissionsView& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->setSpacing(12);
  auto* title = view->add<kit::Label>("Orbisync cannot read your folders");
  (void)title;
  auto* message = view->add<kit::Label>();
  message->setWraps(true);
  message->bindText(owner.strMessage);
  view->add<kit::Button>("View Instructions...")->setAction([&owner] { owner.onViewInstructions(); });
  view->addStretch();
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  owner.chkNotAgain = row->add<kit::Button>("Do not show this again", kit::Button::Kind::CheckBox);
  owner.chkNotAgain->bindChecked(owner.notAgain);
  owner.chkNotAgain->setAction([&owner] { owner.onNotAgain(); });
  row->addStretch();
  owner.btnContinue = row->add<kit::Button>("Continue");
  owner.btnContinue->setKeyEquivalent("Return");
  owner.btnContinue->setAction([&owner] { owner.onBtnContinue(); });
  view->resize({520, 260});
  owner.setView(std::move(view));
}

const bool registered =
    kit::Resources::registerLayout<KVProbePermissionsView>("KVProbePermissionsView", BuildLayout);

}  // namespace

KVProbePermissionsView::KVProbePermissionsView() : ViewController("KVProbePermissionsView") {
  (void)registered;
  setTitle("Folder Access");
}

// An empty path, a folder that cannot be opened and a folder without entries give the same answer:
// false.
bool KVProbePermissionsView::folderHasReadableEntry(const std::string& path) {
  if (path.empty()) return false;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    // Even an empty folder lists "." and "..", so they prove nothing. The first other name settles
    // the question and ends the loop.
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The setting is tested first, so a suppressed prompt costs no folder access. One failing folder
// is enough: with a file in Documents and nothing on the Desktop, the result is true.
bool KVProbePermissionsView::probeIfNeeded() {
  if (XRegistry::GetInt(kSuppressSettingW) != 0) return false;
  if (!folderHasReadableEntry(platform::UserFolders::UserDir("DOCUMENTS"))) return true;
  return !folderHasReadableEntry(platform::UserFolders::UserDir("DESKTOP"));
}

std::string KVProbePermissionsView::instructionsAddress() { return VersionCheck::ServerBase() + "/help/folder-access"; }

void KVProbePermissionsView::viewDidLoad() {
  // There is no system pane that grants folder access on Linux: the message says what
  // to check instead.
  strMessage.set(
      "Orbisync requires Files and Folders access permissions: it cannot list your Documents or Desktop "
      "folder. Make sure your user can read them, and that a sandbox the program runs in (Flatpak, Snap, "
      "AppArmor) grants access to them.");
}

void KVProbePermissionsView::onViewInstructions() { kit::Workspace::openURL(instructionsAddress()); }

void KVProbePermissionsView::onNotAgain() {
  // The click's action may run before the binding has passed the new state on.
  if (chkNotAgain) notAgain.set(chkNotAgain->checked());
  // Clearing the box writes 0, which lets probeIfNeeded look at the folders again.
  XRegistry::SetInt(notAgain.get() ? 1 : 0, kSuppressSettingW);
}

void KVProbePermissionsView::onBtnContinue() {
  if (auto host = m_host.lock()) host->setCurrentPanel(panelContinueTo);
}

// Keeps a weak reference, so the panel does not prolong the host's life. If no shared_ptr owns the
// host, the lock yields null and onBtnContinue does nothing.
void KVProbePermissionsView::panelAttachedToHost(KVCPanelHostBase& host) {
  m_host = std::static_pointer_cast<KVCPanelHostBase>(host.weak_from_this().lock());
}
