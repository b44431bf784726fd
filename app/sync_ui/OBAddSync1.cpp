/*
 * Asks where a new sync should put its music and swaps the host's current panel for the step that
 * fits the answer. The choice is saved on Next and preselected when the view loads again. A local
 * folder is chosen here and checked against the library before the wizard goes on; the other kinds
 * get a panel of their own with a pointer back to this one. What follows comes from static
 * functions the application sets, and a message panel stands in where they are unset or return
 * nothing. The host is held weakly, so the steps that need it look it up first and do nothing once
 * it is gone.
 */
#include "app/sync_ui/OBAddSync1.h"

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Label.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Resources.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/WLMessageView.h"
#include "app/sync_ui/OBAddSyncDariva.h"
#include "app/sync_ui/OBAddSyncFTP.h"
#include "app/sync_ui/OBAddSyncRemovable.h"
#include "foundation/text/XNativePath.h"
#include "sync/SyncDestinationType.h"
#include "sync/clsASync.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

// A message in the wizard's window with a way back to the step it came from.
class WizardMessagePanel : public WLMessageView {
 public:
  // The shared pointer keeps the earlier step alive while the host shows this message in its
  // place, so Back returns to the same object with its state.
  WizardMessagePanel(const std::string& text, std::shared_ptr<KVCPanel> back) : WLMessageView(text) {
    setTitle(OBAddSync1::kWizardTitle);
    panelReturnTo = std::move(back);
  }
  void panelAttachedToHost(KVCPanelHostBase& host) override {
    // Held weakly because the host owns the panel it shows; a shared pointer here would keep both
    // alive in a circle.
    host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
  }
  void panelCancel() override {
    auto shown = host_.lock();
    if (shown && panelReturnTo) shown->setCurrentPanel(panelReturnTo);
  }

 protected:
  void viewDidLoad() override {
    // The base class finishes its own part first, and the row with the button is added to the view
    // after that.
    WLMessageView::viewDidLoad();
    auto* row = view().add<kit::View>(kit::Layout::Horizontal);
    row->addStretch();
    auto* back = row->add<kit::Button>("Back");
    back->setKeyEquivalent("Escape");
    back->setAction([this] { panelCancel(); });
  }

 private:
  std::weak_ptr<KVCPanelHostBase> host_;
};

// The order must match the Choice enum, since the position is the tag: the third text, "FTP
// server", has index 2, which is kFTP. Reordering one without the other would open the wrong step.
const char* const kChoices[] = {
    "Removable disk (a USB stick, a memory card or a player that shows up as a disk)",
    "Folder (on this computer or a mounted network share)",
    "FTP server",
    "dariva2000 app on a phone or tablet",
};

void BuildLayout(OBAddSync1& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->setSpacing(12);
  auto* heading = view->add<kit::Label>("Where should the new sync put your music?");
  heading->setBold(true);
  owner.radios = view->add<kit::RadioGroup>();
  for (const char* title : kChoices) owner.radios->addOption(title);
  // The callbacks refer to the owner without keeping it alive; they sit in the view that the owner
  // receives at the end of this function.
  owner.radios->onSelect = [&owner](int tag) { owner.onRadio(tag); };
  view->addStretch();
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  owner.btnBack = row->add<kit::Button>("Back");
  owner.btnBack->setAction([&owner] { owner.onBack(); });
  row->addStretch();
  owner.btnForward = row->add<kit::Button>("Next");
  owner.btnForward->setKeyEquivalent("Return");
  owner.btnForward->setAction([&owner] { owner.onForward(); });
  view->resize({560, 300});
  owner.setView(std::move(view));
}

// Initialising this constant is what registers the layout, under the same name the constructor
// passes to ViewController.
const bool registered = kit::Resources::registerLayout<OBAddSync1>("OBAddSync1", BuildLayout);

}  // namespace

OBAddSync1::OBAddSync1() : ViewController("OBAddSync1") {
  (void)registered;
  setTitle(kWizardTitle);
}

OBAddSync1::~OBAddSync1() = default;

std::shared_ptr<OBAddSync1> OBAddSync1::firstLaunch() {
  auto panel = std::make_shared<OBAddSync1>();
  panel->setCanGoBack(false);
  return panel;
}

// May be called before the view exists, as firstLaunch does: the value is kept, and viewDidLoad
// applies it once there is a button.
void OBAddSync1::setCanGoBack(bool canGoBack) {
  canGoBack_ = canGoBack;
  if (btnBack) btnBack->setHidden(!canGoBack_);
}

void OBAddSync1::panelAttachedToHost(KVCPanelHostBase& host) {
  host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
}

std::shared_ptr<KVCPanel> OBAddSync1::self() {
  auto shown = host();
  // The host's own shared pointer is handed out, and only while this step is the current panel;
  // otherwise the result is null. The cast matters because the class has two bases, and the host
  // knows it by its KVCPanel part.
  if (shown && shown->currentPanel().get() == static_cast<KVCPanel*>(this)) return shown->currentPanel();
  return nullptr;
}

void OBAddSync1::viewDidLoad() {
  // Nothing stored counts as 0, the removable disk. The range is checked on the 64-bit value
  // before it is narrowed: with four choices, 3 is kept, while 4 or -1 gives 0.
  const int64_t stored = kit::UserDefaults::standard().integer(kDefaultsKey).value_or(0);
  // A value from a later version with more choices falls back to the first one.
  const int tag = stored >= 0 && stored < radios->count() ? static_cast<int>(stored) : 0;
  radios->setSelectedIndex(tag);
  btnBack->setHidden(!canGoBack_);
}

int OBAddSync1::chosenTag() const { return radios ? radios->selectedIndex() : -1; }

void OBAddSync1::onRadio(int tag) {
  // The radio group keeps one choice on by itself; this only makes sure of it.
  if (radios && radios->selectedIndex() != tag) radios->setSelectedIndex(tag);
}

void OBAddSync1::onForward() {
  // No selection (-1) is treated as the first choice, so the value saved is one of the tags.
  const int tag = chosenTag() < 0 ? 0 : chosenTag();
  // Saved before the step opens, so the choice is remembered even if the user turns back there.
  kit::UserDefaults::standard().setInteger(kDefaultsKey, tag);
  switch (tag) {
    case kRemovableDisk: return handleRemovableDisk();
    case kLocalFolder: return handleLocalFolder();
    case kFTP: return handleFTP();
    case kDariva: return handleDariva();
    default: return;
  }
}

void OBAddSync1::onBack() {
  auto shown = host();
  // Escape arrives here too, through panelCancel, so this check also keeps it from leaving the
  // first start's panel.
  if (!shown || !canGoBack_) return;
  // The list is tried first; if the function is unset or returns no panel, the host goes to its
  // root or closes.
  if (syncListPanel) {
    if (auto list = syncListPanel()) return shown->setCurrentPanel(list);
  }
  shown->returnToRootOrClose();
}

void OBAddSync1::handleRemovableDisk() {
  auto shown = host();
  if (!shown) return;
  auto next = std::make_shared<OBAddSyncRemovable>();
  // Taken before the host switches: afterwards this step is no longer the current panel and self()
  // would return null, leaving the next step without a way back.
  next->panelReturnTo = self();
  shown->setCurrentPanel(next);
}

void OBAddSync1::handleLocalFolder() {
  kit::Window* window = view().window();
  // The chooser is a sheet and needs a window to hang on; without one nothing happens.
  if (!window) return;
  auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Open);
  panel->canChooseFiles = false;
  panel->canChooseDirectories = true;
  panel->canCreateDirectories = true;
  panel->allowsMultipleSelection = false;
  panel->message = "Choose the folder the sync keeps your music in";
  // Cancelled: the wizard stays where it is.
  panel->beginSheet(*window, [this, panel](std::vector<std::string> paths) {
    if (!paths.empty()) handleLocalFolder(paths.front());
  });
}

void OBAddSync1::handleLocalFolder(const std::string& folder) {
  auto shown = host();
  if (!shown) return;
  // A folder inside the library the new sync starts with: said before the sync is made,
  // with the choice of another folder (the safe answer).
  NTag planned;
  // These settings describe the sync as it would be made, with the default library and the chosen
  // folder, and serve only the two checks below. The next step receives just the folder.
  SyncDestinationTypes::Set(planned, SyncDestinationType::Folder);
  clsASync::SetDefaultSettings(planned);
  planned.SetTag(L"ShareLocation", XNativePath::Decode(folder).p);
  kit::Window* window = view().window();
  // The library folder itself (also through a link or a bind mount) is refused: the sync
  // would store its copies in the library, over its files. The one answer opens the folder
  // chooser again; cancelled, the wizard stays on its step.
  XStr refusal = clsASync::DestinationIsLibraryError(planned);
  if (!refusal.IsEmpty()) {
    // A refused folder goes no further even when there is no window to show the reason in.
    if (!window) return;
    auto alert = std::make_shared<kit::Alert>();
    alert->messageText = refusal.GetUTF8();
    alert->addButton("Choose Another Folder");
    // Escape is tied to the only button, so both ways of closing the alert reopen the chooser.
    alert->escapeButton = "Choose Another Folder";
    // The alert can outlast this step, so the answer is acted on only if the panel still exists.
    // The weak pointer is also empty if this step was not the current panel, and the answer is
    // then dropped.
    std::weak_ptr<KVCPanel> alive = self();
    alert->beginSheet(*window, [this, alert, alive](int) {
      if (!alive.expired()) handleLocalFolder();
    });
    return;
  }
  XStr warning = clsASync::DestinationInLibraryWarning(planned);
  if (!warning.IsEmpty() && window) {
    auto alert = std::make_shared<kit::Alert>();
    alert->messageText = warning.GetUTF8();
    alert->addButton("Choose Another Folder");
    alert->addButton("Use This Folder");
    alert->escapeButton = "Choose Another Folder";
    std::weak_ptr<KVCPanel> alive = self();
    // The folder is copied into the handler, because the reference passed in may be gone by the
    // time the user answers.
    alert->beginSheet(*window, [this, alert, alive, folder](int answer) {
      if (alive.expired()) return;
      // Answers count from kFirstButton in the order the buttons were added, so plus one is "Use
      // This Folder".
      if (answer == kit::Alert::kFirstButton + 1) return continueWithLocalFolder(folder);
      // "Choose Another Folder" (and Escape): the folder chooser again, as the answer says.
      handleLocalFolder();
    });
    return;
  }
  continueWithLocalFolder(folder);
}

void OBAddSync1::continueWithLocalFolder(const std::string& folder) {
  // Looked up again, since the host may have gone while the alert was open.
  auto shown = host();
  if (!shown) return;
  if (newLocalFolderPanel) {
    if (auto next = newLocalFolderPanel(folder)) return shown->setCurrentPanel(next);
  }
  // self() is evaluated as an argument, before the switch takes place, so it still finds this step
  // as the current panel.
  shown->setCurrentPanel(messagePanel("The sync settings window is not part of this version yet, so a folder sync "
                                      "cannot be set up here.",
                                      self()));
}

void OBAddSync1::handleFTP() {
  auto shown = host();
  if (!shown) return;
  auto next = std::make_shared<OBAddSyncFTP>();
  next->panelReturnTo = self();
  shown->setCurrentPanel(next);
}

void OBAddSync1::handleDariva() {
  auto shown = host();
  if (!shown) return;
  auto next = std::make_shared<OBAddSyncDariva>();
  next->panelReturnTo = self();
  shown->setCurrentPanel(next);
}

// Static, so that other steps can finish through it without holding this panel; the pairing step
// calls it with its own settings and return panel. The return panel is used only for the message.
void OBAddSync1::showNewSync(KVCPanelHostBase& host, NTag& settings, std::shared_ptr<KVCPanel> returnTo) {
  if (newSyncPanel) {
    if (auto next = newSyncPanel(settings)) return host.setCurrentPanel(next);
  }
  host.setCurrentPanel(messagePanel("The sync settings window is not part of this version yet, so the new sync "
                                    "cannot be finished here.",
                                    std::move(returnTo)));
}

// Gives other steps the message panel as a plain KVCPanel, since its class is private to this
// source. With a null returnTo, its Back button does nothing.
std::shared_ptr<KVCPanel> OBAddSync1::messagePanel(const std::string& text, std::shared_ptr<KVCPanel> returnTo) {
  return std::make_shared<WizardMessagePanel>(text, std::move(returnTo));
}
