/*
 * Opens the application's main window, fills its sync and encode menus and takes it through
 * quitting. Launching runs showOB, which picks the first panel by how many syncs the engine has,
 * and then shows the damage notice. Items of the sync menu carry the sync's index as their tag,
 * and a click or a validation looks that index up again in the engine's list. Code here that walks
 * or indexes the list holds g_Engine->ListLock, and a null g_Engine counts as having no syncs.
 * Quitting goes through the "terminate:" action; applicationWillTerminate closes the visible panel
 * windows before it releases the panels.
 */
#include "app/shell/AppDelegate.h"

#include <mutex>
#include <thread>
#include <vector>

#include "app/kit/Alert.h"
#include "app/kit/KeyEvent.h"
#include "app/kit/Menu.h"
#include "app/kit/Window.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"

#include "app/kit/ImageView.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/WLMessageView.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFileSystem.h"

namespace {

// The action of "Quit Orbisync" (and of Ctrl+Q).
constexpr char kTerminateAction[] = "terminate:";

// The main window's frame is remembered under this size class.
constexpr char kMainSizeClass[] = "Orbisync.main";

// The main window's first size: room for the sync list that is to come.
constexpr ob::kit::Size kMainSize{560, 340};
constexpr int kIconSide = 96;

// The main window's first panel when showOB gets none from the panel functions.
class MainMessagePanel : public WLMessageView {
 public:
  explicit MainMessagePanel(const std::string& text) : WLMessageView(text) { setTitle("Orbisync"); }
  std::string panelSizeClass() override { return kMainSizeClass; }
  bool panelIsRoot() override { return true; }
  bool panelIsLauncher() override { return true; }

 protected:
  void viewDidLoad() override {
    // The base goes first, since the icon row below is placed relative to its label.
    WLMessageView::viewDidLoad();
    // The application's icon above the message.
    ob::kit::Image icon = ob::kit::Resources::image("AppIcon");
    if (!icon.isNull()) {
      icon.setSize(kIconSide, kIconSide);
      auto image = std::make_unique<ob::kit::ImageView>(icon);
      image->setFixedSize({kIconSide, kIconSide});
      // The stretches on both sides keep the icon centred in the row.
      auto row = std::make_unique<ob::kit::View>(ob::kit::Layout::Horizontal);
      row->addStretch();
      row->addView(std::move(image));
      row->addStretch();
      view().insertView(std::move(row), label);
    }
    view().resize(kMainSize);
  }
};

}  // namespace

bool AppDelegate::onDeviceMount(const platform::VolumeSource::Volume& volume) {
  // The engine reads the volume's device marker and starts what it names; fixed,
  // read-only volumes and a time without any sync to a removable disk are ignored there.
  return g_Engine && clFileAccessFileSystem::HandleMountedVolume(*g_Engine, volume);
}

// Copies the names under the lock and builds the text after letting it go, so the list is locked
// only while it is read.
std::string AppDelegate::DescribeSyncs() {
  std::vector<std::string> names;
  if (g_Engine) {
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    for (const auto& sync : g_Engine->Syncs) {
      names.push_back(sync->GetShownName().GetUTF8());
    }
  }
  std::string text;
  if (names.empty()) {
    text = "Orbisync is running. No sync is set up yet.";
  } else {
    text = names.size() == 1 ? "Orbisync is running. 1 sync is set up: "
                             : "Orbisync is running. " + std::to_string(names.size()) + " syncs are set up: ";
    for (size_t i = 0; i < names.size(); ++i) {
      // The last name is joined with " and ", the ones before it with a comma: of three names, i =
      // 1 adds ", " and i = 2 adds " and ".
      if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
      text += "\u201c" + names[i] + "\u201d";
    }
    text += ". They run on their schedules and when their devices are connected.";
  }
  text += "\n\nThe windows that list, add and change syncs are not part of this version yet.";
  return text;
}

// The window comes first, so that the notice has a main window to be shown on.
void AppDelegate::applicationDidFinishLaunching(ob::kit::App&) {
  showOB();
  showSyncsDamageNotice();
}

void AppDelegate::showSyncsDamageNotice() {
  if (!g_Engine) return;
  // The engine gives its notice once: a later start finds the new file whole.
  const std::string notice = g_Engine->TakeSyncsDamageNotice().GetUTF8();
  if (notice.empty()) return;
  ob::kit::Alert::showMessage(host_ ? &host_->mainWindow() : nullptr, notice,
                              "The syncs that could be read are kept. A sync whose settings could be read only in "
                              "part is switched off until you have looked at it.");
}

void AppDelegate::showOB() {
  if (host_) {
    host_->mainWindow().makeKeyAndOrderFront();
    return;
  }
  host_ = KVCPanelHostBase::newWindow();
  std::shared_ptr<KVCPanel> first;
  // No engine counts as no syncs, so the window still opens.
  const int count = g_Engine ? g_Engine->GetSyncCount() : 0;
  // With no syncs, firstRunPanel takes precedence over addSyncPanel. Only one function is called:
  // if it returns null, the next one is not tried and the message panel is used.
  if (count < 1 && firstRunPanel) first = firstRunPanel();
  else if (count < 1 && addSyncPanel) first = addSyncPanel();
  else if (count >= 1 && syncListPanel) first = syncListPanel();
  if (!first) first = std::make_shared<MainMessagePanel>(DescribeSyncs());
  host_->setCurrentPanel(first);
}

void AppDelegate::menuNeedsUpdate(ob::kit::Menu& menu, const std::string& identifier) {
  if (identifier == "sync") prepSyncMenu(menu);
  else if (identifier == "encode") prepEncodeMenu(menu);
}

// The lock is held for the whole rebuild, so the tags match the positions in the list as it stands
// now.
void AppDelegate::prepSyncMenu(ob::kit::Menu& menu) {
  menu.removeAllItems();
  if (!g_Engine) return;
  std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
  if (g_Engine->Syncs.empty()) {
    ob::kit::MenuItem* none = menu.addItem("No Syncs Defined", nullptr);
    none->setEnabled(false);
    none->validate = [](ob::kit::MenuItem&) { return false; };
    return;
  }
  // The callbacks capture no sync, only read the tag. A menu left over after the list has shrunk
  // therefore holds no dangling pointer, and its index is checked against the list again.
  for (size_t i = 0; i < g_Engine->Syncs.size(); ++i) {
    ob::kit::MenuItem* item = menu.addItem(g_Engine->Syncs[i]->GetShownName().GetUTF8(),
                                           [](ob::kit::MenuItem& chosen) { startSyncByIndex(chosen.tag()); });
    item->setTag(static_cast<int>(i));
    item->validate = [](ob::kit::MenuItem& self) { return validateSyncItem(self); };
  }
}

// The items are added only while the menu is empty. hardware_concurrency may answer 0 when the
// count is unknown; then nothing is added, and the next opening tries again.
void AppDelegate::prepEncodeMenu(ob::kit::Menu& menu) {
  if (menu.count() == 0) {
    const unsigned threads = hardwareThreadsOverride ? hardwareThreadsOverride : std::thread::hardware_concurrency();
    for (unsigned n = 1; n <= threads; ++n) {
      const std::string title = n == 1 ? "Using 1 Core" : "Using " + std::to_string(n) + " Cores";
      ob::kit::MenuItem* item = menu.addItem(title, [](ob::kit::MenuItem& chosen) {
        XRegistry::SetDWORD(static_cast<uint32_t>(chosen.tag()), L"EncodeUsingCores");
      });
      item->setTag(static_cast<int>(n));
    }
  }
  // A stored 0 is shown as 2 cores. A stored number above the highest item, such as 16 in a menu
  // that ends at 8, leaves every item unchecked.
  int64_t cores = XRegistry::GetDWORD(L"EncodeUsingCores");
  if (cores == 0) cores = 2;
  for (int i = 0; i < menu.count(); ++i) menu.itemAt(i)->setChecked(menu.itemAt(i)->tag() == cores);
}

void AppDelegate::startSyncByIndex(int index) {
  if (!g_Engine) return;
  std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
  // The negative test must come before the cast, which would turn -1 into a huge size_t.
  if (index < 0 || static_cast<size_t>(index) >= g_Engine->Syncs.size()) return;
  clsASync* sync = g_Engine->Syncs[index].get();
  if (sync && sync->IsEnabled()) sync->RequestSync();
}

// Applies the same tests as startSyncByIndex, so an item is enabled only when a click on it would
// request a run.
bool AppDelegate::validateSyncItem(const ob::kit::MenuItem& item) {
  if (!g_Engine) return false;
  std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
  const int index = item.tag();
  if (index < 0 || static_cast<size_t>(index) >= g_Engine->Syncs.size() || !g_Engine->Syncs[index]) return false;
  return g_Engine->Syncs[index]->IsEnabled();
}

bool AppDelegate::applicationPerformKeyEquivalent(ob::kit::App& app, const ob::kit::KeyEvent& event) {
  if (event.isCmdKeyDown() && (event.key == 'Q' || event.key == 'q')) return app.sendAction(kTerminateAction, nullptr);
  return false;
}

// Answers true for "terminate:" even when there is no shared application to end; false means the
// action is not one of this delegate's.
bool AppDelegate::performAction(const std::string& action, ob::kit::MenuItem*) {
  if (action != kTerminateAction) return false;
  if (ob::kit::App* app = ob::kit::App::shared()) app->terminate(0);
  return true;
}

// nullopt is different from false: it gives no verdict on actions that this delegate does not
// handle.
std::optional<bool> AppDelegate::validateAction(const std::string& action, ob::kit::MenuItem&) {
  if (action == kTerminateAction) return true;
  return std::nullopt;
}

void AppDelegate::applicationWillTerminate(ob::kit::App&) {
  // The panel windows close first, while the sync list is still there: a panel with
  // edits (the configure view) hands them on as its OK would, and the engine saves them
  // on the way out. The host goes with the last reference.
  for (const std::shared_ptr<KVCPanelHostBase>& host : KVCPanelHostBase::allInstances())
    if (host->isWindowLoaded() && host->window().isVisible()) host->window().close();
  // Dropped only after the windows have closed, and before releasePanels, which expects the window
  // to be gone.
  host_.reset();
  if (releasePanels) releasePanels();
}
