#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/kit/Property.h"
#include "app/kit/TableView.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

class NTag;
class KillSwitchHolder;
class WLLogViewer;
namespace ob::kit {
class Button;
class Menu;
class SegmentedControl;
class Timer;
}  // namespace ob::kit

// The sync list: every configured sync with its name and a live status line. Row i is
// sync i of the engine's list; the view keeps no list of its own. It is also where
// finished configurations reach the engine (userAddSync, userUpdateSync, userRemoveSync).
class OBMainView : public ob::kit::ViewController, public KVCPanel, public ob::kit::TableViewDelegate {
 public:
  // The one list of the process, made on first use.
  static std::shared_ptr<OBMainView> instance();
  // Lets the list go when the application ends, while the toolkit still runs.
  static void releaseInstance();
  OBMainView();
  ~OBMainView() override;

  // Outlets, set by the layout.
  ob::kit::TableView* mainTable = nullptr;
  ob::kit::SegmentedControl* buttons = nullptr;
  ob::kit::Button* updateButton = nullptr;
  ob::kit::Menu* theMenu = nullptr;

  // "update to %@" and the download address once a newer version is known.
  std::string updateToVer;
  std::string updateToURL;
  // The running version (the product's version).
  std::string version;

  // KVCPanel
  std::string panelSizeClass() override { return "Orbisync.main"; }
  std::optional<std::string> panelHelpURL() override;
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  bool panelIsRoot() override { return true; }
  bool panelIsLauncher() override { return true; }
  bool panelPerformKeyEquivalent(const ob::kit::KeyEvent& event) override;

  // TableViewDelegate
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void selectionDidChange(ob::kit::TableView& table) override;
  void doubleClicked(ob::kit::TableView& table, int row) override;
  bool startEditingByEnterKey(ob::kit::TableView& table) override;
  bool handleDeleteKey(ob::kit::TableView& table) override;
  bool handleNewCommand(ob::kit::TableView& table) override;

  int numSyncs();
  void onAddSync();
  void onRemoveSelectedSync();
  void onMenuButton();
  void onSyncAll();
  void editSyncByIndex(int index);
  // Asks first, as a sheet: "Remove '%@'? ..." with "No" (default) and "Yes".
  void removeSyncByIndex(int index);
  void onSyncMenuSyncNow();
  // The sync's summary log, in the desktop's program for text or a window of ours; the
  // path of that log, empty while the sync has none.
  void viewLogByIndex(int index);
  std::string logFileByIndex(int index);
  std::weak_ptr<WLLogViewer> logWindow_;
  void onBtnUpdate();
  // One pass of the status timer (every 0.5 s): changed status lines, syncs the
  // pairing service marked "remove_this_sync" while the list is the current panel, and
  // syncs the phone app unpaired: a run of theirs is cancelled and, while the list is the
  // current panel, their removal is offered once per start of the program.
  void onTimer();
  // Asks, as a sheet, whether to remove the sync the phone app unpaired: "No" (default)
  // keeps it, shown as unpaired and never run; "Yes" removes it as the remove command does.
  void offerRemovalOfUnpaired(int index);

  int userAddSync(NTag& settings);
  int userUpdateSync(NTag& settings);
  // Only what differs between original (the settings an editor started from) and
  // settings goes to the engine's sync (clsSyncManager::UpdateSyncChanges).
  int userUpdateSync(NTag& original, NTag& settings);
  int userRemoveSync(NTag& settings);

  // The update check's result on the main thread: offered only when newer than the
  // running version, and only with an https address on the maker's host.
  void latestVersionCheckDone(const std::string& newVersion, const std::string& address);
  // Normalises a status text: CR LF to LF, trailing LFs removed.
  static std::string NormaliseStatus(std::string text);

  // Opens the configure view of a sync; until it exists, a message says so (tests see it).
  static inline std::function<void(OBMainView&, NTag&)> configureSync;

 protected:
  void viewDidLoad() override;

 private:
  // Weak: the host keeps its current panel, and this list outlives the window.
  std::weak_ptr<KVCPanelHostBase> host_;
  std::shared_ptr<KVCPanelHostBase> host() const { return host_.lock(); }
  std::unique_ptr<ob::kit::Timer> timer_;
  // The ids of the unpaired syncs whose removal was offered already.
  std::set<std::wstring> offeredUnpaired_;
  std::unique_ptr<KillSwitchHolder> versionCheck_;
  ob::kit::Image logo_;
  ob::kit::Image logoDim_;
  void showNotYet(const std::string& what);
};
