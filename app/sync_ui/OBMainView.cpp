/*
 * Shows the configured syncs as a two-column table and turns clicks, keys and menu choices into
 * calls on g_Engine. Rows are indices into g_Engine->Syncs, so code that indexes it takes ListLock
 * first and checks the range, as the row may have gone since the click. BuildLayout fills the
 * outlets; viewDidLoad relies on them and starts the 0.5 s timer, whose onTimer pushes status
 * changes into the table and drops syncs marked for removal. Edits and removals start from a copy
 * of the sync's settings; userAddSync, userUpdateSync and userRemoveSync pass settings to the
 * engine and change the one row it answers with.
 */
#include "app/sync_ui/OBMainView.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/Menu.h"
#include "app/kit/Resources.h"
#include "app/kit/SegmentedControl.h"
#include "app/kit/Timer.h"
#include "app/kit/Window.h"
#include "app/kit/Workspace.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "app/shell/WLLogViewer.h"
#include "app/shell/WLMessageView.h"
#include "foundation/os/XMainThread.h"
#include "foundation/settings/ProductInfo.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncPaths.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessNetworkShare.h"

namespace {

constexpr char kNameColumn[] = "name";
constexpr char kStatusColumn[] = "status";
constexpr int kIconSide = 32;

// Shown where a later window (the wizard, the configure view) is to open.
class NotYetPanel : public WLMessageView {
 public:
  NotYetPanel(const std::string& text, std::shared_ptr<KVCPanel> back) : WLMessageView(text), back_(std::move(back)) {
    setTitle("Orbisync");
  }
  std::string panelSizeClass() override { return "Orbisync.main"; }
  void panelAttachedToHost(KVCPanelHostBase& host) override {
    // Held weakly: the host keeps its current panel, so a strong reference back would form a cycle
    // that frees neither.
    host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
  }
  void panelCancel() override {
    // When the host has gone, or there is no panel to return to, Back does nothing.
    auto shown = host_.lock();
    if (shown && back_) shown->setCurrentPanel(back_);
  }

 protected:
  void viewDidLoad() override {
    WLMessageView::viewDidLoad();
    auto* back = view().add<ob::kit::Button>("Back");
    back->setAction([this] { panelCancel(); });
  }

 private:
  std::shared_ptr<KVCPanel> back_;
  std::weak_ptr<KVCPanelHostBase> host_;
};

void BuildLayout(OBMainView& owner) {
  auto view = std::make_unique<ob::kit::View>(ob::kit::Layout::Vertical);
  owner.mainTable = view->add<ob::kit::TableView>();
  owner.mainTable->addColumn({kNameColumn, "Sync", 200});
  owner.mainTable->addColumn({kStatusColumn, "Status", 340});
  // An icon side of 32 plus 8 gives a row height of 40.
  owner.mainTable->setRowHeight(kIconSide + 8);
  auto row = std::make_unique<ob::kit::View>(ob::kit::Layout::Horizontal);
  owner.buttons = row->add<ob::kit::SegmentedControl>(std::vector<std::string>{"+", "\u2212", "\u2699"},
                                                       ob::kit::SegmentedControl::Mode::Momentary);
  // Remove starts disabled because nothing is selected yet; selectionDidChange enables it once a
  // valid row is.
  owner.buttons->setSegmentEnabled(1, false);
  // The segments show only signs.
  owner.buttons->setSegmentToolTip(0, "Add Sync (Ctrl+N)");
  owner.buttons->setSegmentToolTip(1, "Remove Sync (Delete)");
  owner.buttons->setSegmentToolTip(2, "Sync All, Encoding Cores, Quit");
  owner.buttons->onSelect = [&owner](int segment) {
    if (segment == 0) owner.onAddSync();
    else if (segment == 1) owner.onRemoveSelectedSync();
    else if (segment == 2) owner.onMenuButton();
  };
  row->addStretch();
  owner.updateButton = row->add<ob::kit::Button>("");
  // Stays hidden, without a title, until latestVersionCheckDone accepts a newer version.
  owner.updateButton->setHidden(true);
  owner.updateButton->setAction([&owner] { owner.onBtnUpdate(); });
  auto* syncAll = row->add<ob::kit::Button>("Sync All");
  syncAll->setAction([&owner] { owner.onSyncAll(); });
  view->addView(std::move(row));
  view->resize({560, 340});
  owner.setView(std::move(view));
}

// Registers the layout during static initialisation, under the name the constructor passes to
// ViewController; the two strings must match.
const bool registered = ob::kit::Resources::registerLayout<OBMainView>("OBMainView", BuildLayout);

// The Sync and Encoding submenus are created empty. Their onUpdate passes them to
// AppDelegate::menuNeedsUpdate, which tells them apart by the tags "sync" and "encode".
std::unique_ptr<ob::kit::Menu> MakeGearMenu(OBMainView& owner) {
  auto menu = std::make_unique<ob::kit::Menu>();
  menu->addItem("Sync All Now", [&owner](ob::kit::MenuItem&) { owner.onSyncAll(); })->validate =
      [&owner](ob::kit::MenuItem&) { return owner.numSyncs() > 0; };
  auto sync = std::make_unique<ob::kit::Menu>("Sync");
  sync->onUpdate = [](ob::kit::Menu& m) { AppDelegate::menuNeedsUpdate(m, "sync"); };
  menu->addSubmenu(std::move(sync), "Sync");
  auto encode = std::make_unique<ob::kit::Menu>("Encoding");
  encode->onUpdate = [](ob::kit::Menu& m) { AppDelegate::menuNeedsUpdate(m, "encode"); };
  menu->addSubmenu(std::move(encode), "Encoding");
  menu->addSeparator();
  menu->addItemWithAction("Quit Orbisync", "terminate:")->setKeyEquivalent("Ctrl+Q");
  return menu;
}

std::unique_ptr<ob::kit::Menu> MakeRowMenu(OBMainView& owner) {
  auto menu = std::make_unique<ob::kit::Menu>();
  // The first item names the clicked sync; the others act on it.
  ob::kit::MenuItem* label = menu->addItem("(no sync selected)", [](ob::kit::MenuItem&) {});
  // The validator doubles as the refresh of the title: it looks up the clicked row each time,
  // keeps the placeholder when the click hit no sync, and returns false so that the item can't be
  // chosen.
  label->validate = [&owner](ob::kit::MenuItem& item) {
    std::string name = "(no sync selected)";
    const int row = owner.mainTable->clickedRow();
    if (g_Engine) {
      std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
      if (row >= 0 && static_cast<size_t>(row) < g_Engine->Syncs.size())
        name = g_Engine->Syncs[row]->GetShownName().GetUTF8();
    }
    item.setTitle(name);
    return false;
  };
  // The validators below hold copies of this lambda, since the menu outlives this function. Sync
  // Now asks for an enabled sync; Edit and Remove pass false and so accept a disabled one too.
  auto rowIsSync = [&owner](bool needEnabled) {
    const int row = owner.mainTable->clickedRow();
    if (!g_Engine) return false;
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    if (row < 0 || static_cast<size_t>(row) >= g_Engine->Syncs.size()) return false;
    return !needEnabled || g_Engine->Syncs[row]->IsEnabled();
  };
  menu->addSeparator();
  menu->addItem("Sync Now", [&owner](ob::kit::MenuItem&) { owner.onSyncMenuSyncNow(); })->validate =
      [rowIsSync](ob::kit::MenuItem&) { return rowIsSync(true); };
  menu->addItem("Edit Sync...", [&owner](ob::kit::MenuItem&) {
        owner.editSyncByIndex(owner.mainTable->clickedRow());
      })->validate = [rowIsSync](ob::kit::MenuItem&) { return rowIsSync(false); };
  menu->addItem("Remove Sync...", [&owner](ob::kit::MenuItem&) {
        owner.removeSyncByIndex(owner.mainTable->clickedRow());
      })->validate = [rowIsSync](ob::kit::MenuItem&) { return rowIsSync(false); };
  menu->addSeparator();
  // Why a run ended incomplete is in its log; the row's status line says only that it did.
  menu->addItem("View Sync Log", [&owner](ob::kit::MenuItem&) {
        owner.viewLogByIndex(owner.mainTable->clickedRow());
      })->validate = [&owner](ob::kit::MenuItem&) { return !owner.logFileByIndex(owner.mainTable->clickedRow()).empty(); };
  return menu;
}

}  // namespace

namespace {
// Returned by reference so that instance() can fill the pointer and releaseInstance() can empty
// it. Being local to the function, it is built on the first call, whatever the order of static
// initialisation.
std::shared_ptr<OBMainView>& Shared() {
  static std::shared_ptr<OBMainView> shared;
  return shared;
}
}  // namespace

std::shared_ptr<OBMainView> OBMainView::instance() {
  // A call after releaseInstance() would make a fresh list, so nothing should ask for it during
  // shutdown.
  if (!Shared()) Shared() = std::make_shared<OBMainView>();
  return Shared();
}

void OBMainView::releaseInstance() { Shared().reset(); }

OBMainView::OBMainView() : ViewController("OBMainView"), version(ProductInfo::Version()) {
  (void)registered;
  setTitle("Orbisync");
}

OBMainView::~OBMainView() {
  // The timer's callback holds a bare pointer to this view and must not fire after it.
  if (timer_) timer_->invalidate();
}

std::optional<std::string> OBMainView::panelHelpURL() { return VersionCheck::ServerBase() + "/Help/ZEREZ"; }

void OBMainView::panelAttachedToHost(KVCPanelHostBase& host) {
  host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
}

void OBMainView::viewDidLoad() {
  logo_ = ob::kit::Resources::image("AppIcon");
  if (!logo_.isNull()) {
    logo_.setSize(kIconSide, kIconSide);
    // Disabled syncs show this half-dimmed copy. Without an icon resource both images stay null.
    logoDim_ = logo_.makeDimmed(0.5);
    logoDim_.setSize(kIconSide, kIconSide);
  }
  mainTable->setDelegate(this);
  mainTable->setMenu(MakeRowMenu(*this));
  theMenu = nullptr;
  timer_ = ob::kit::Timer::scheduled(0.5, true, [this] { onTimer(); });
  // The update check runs once, off the main thread; its result is dropped when the view
  // has gone.
  versionCheck_ = std::make_unique<KillSwitchHolder>();
  // The task shares the switch, so it can still be asked once the view and its holder are gone.
  // The background part touches no member; the captured view is used only on the main thread,
  // after die() has been checked.
  std::shared_ptr<KillSwitch> kill = versionCheck_->killSwitch();
  XRunInBackground([this, kill] {
    VersionCheck::Entry entry;
    if (!VersionCheck::FindProduct(VersionCheck::kProductKey, entry)) return;
    XPostToMainThread([this, kill, entry] {
      if (!kill->die()) latestVersionCheckDone(entry.version, entry.address);
    });
  });
}

bool OBMainView::panelPerformKeyEquivalent(const ob::kit::KeyEvent& event) {
  // Both cases are accepted, so Shift or Caps Lock makes no difference.
  if (event.isCmdKeyDown() && (event.key == 'N' || event.key == 'n')) {
    onAddSync();
    return true;
  }
  return false;
}

int OBMainView::numSyncs() { return g_Engine ? g_Engine->GetSyncCount() : 0; }

int OBMainView::numberOfRows(ob::kit::TableView&) { return numSyncs(); }

ob::kit::CellSpec OBMainView::cellFor(ob::kit::TableView&, const std::string& column, int row) {
  ob::kit::CellSpec cell;
  if (!g_Engine) return cell;
  std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
  // A row past the end or an empty slot gives a blank cell. The lock is held to the end because
  // sync refers into the list.
  if (row < 0 || static_cast<size_t>(row) >= g_Engine->Syncs.size() || !g_Engine->Syncs[row]) return cell;
  clsASync& sync = *g_Engine->Syncs[row];
  const bool enabled = sync.IsEnabled();
  cell.grayed = !enabled;
  if (column == kNameColumn) {
    cell.image = enabled ? logo_ : logoDim_;
    cell.text = sync.GetShownName().GetUTF8();
  } else {
    cell.text = NormaliseStatus(sync.GetStatusText().GetUTF8());
  }
  return cell;
}

void OBMainView::selectionDidChange(ob::kit::TableView& table) {
  // With no row selected the index is negative, which fails the first test.
  buttons->setSegmentEnabled(1, table.selectedRow() >= 0 && table.selectedRow() < numSyncs());
}

void OBMainView::doubleClicked(ob::kit::TableView&, int row) { editSyncByIndex(row); }

bool OBMainView::startEditingByEnterKey(ob::kit::TableView& table) {
  editSyncByIndex(table.selectedRow());
  return true;
}

bool OBMainView::handleDeleteKey(ob::kit::TableView&) {
  onRemoveSelectedSync();
  return true;
}

bool OBMainView::handleNewCommand(ob::kit::TableView&) {
  onAddSync();
  return true;
}

void OBMainView::showNotYet(const std::string& what) {
  if (auto shown = host()) shown->setCurrentPanel(std::make_shared<NotYetPanel>(what, instance()));
}

void OBMainView::onAddSync() {
  // The hook may be unset or may return null; both fall through to the message. A panel made while
  // there is no host is simply dropped.
  if (AppDelegate::addSyncPanel) {
    if (auto panel = AppDelegate::addSyncPanel()) {
      if (auto shown = host()) shown->setCurrentPanel(panel);
      return;
    }
  }
  showNotYet("Adding a sync is not part of this version yet: the add-sync assistant is still to come.");
}

void OBMainView::onRemoveSelectedSync() { removeSyncByIndex(mainTable->selectedRow()); }

void OBMainView::onMenuButton() {
  if (!theMenu) {
    // Kept by the table's view for the life of the list.
    static std::unique_ptr<ob::kit::Menu> gear;
    if (!gear) gear = MakeGearMenu(*this);
    theMenu = gear.get();
  }
  theMenu->popUp(*buttons, true);
}

void OBMainView::onSyncAll() {
  if (g_Engine) g_Engine->SyncAllNow();
}

// An empty result stands for every reason not to show a log: no such row, no id, no file or an
// empty file. The row menu enables View Sync Log by it and viewLogByIndex stops on it.
std::string OBMainView::logFileByIndex(int index) {
  if (!g_Engine) return {};
  XStr id;
  {
    // The lock covers only the reading of the id. The file system is asked after its release, so a
    // slow disk doesn't hold up other users of the list.
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    if (index < 0 || static_cast<size_t>(index) >= g_Engine->Syncs.size()) return {};
    id = g_Engine->Syncs[index]->GetSetting(L"uniqueid");
  }
  if (id.IsEmpty()) return {};
  // A sync that never ran has no log to show.
  const XStr log = SyncPaths::LogFile(id.p, false);
  if (log.IsEmpty()) return {};
  const std::string path = XNativePath::Encode(log.p);
  std::error_code error;
  // With an error_code the call doesn't throw: a missing file sets error, which has to be tested
  // before size means anything.
  const auto size = std::filesystem::file_size(path, error);
  return error || size == 0 ? std::string() : path;
}

void OBMainView::viewLogByIndex(int index) {
  const std::string path = logFileByIndex(index);
  if (path.empty()) return;
  std::string name;
  if (g_Engine) {
    // logFileByIndex has released the lock since it checked the index, so the range is tested
    // again. If the row has gone, the title merely lacks the name.
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    if (index >= 0 && static_cast<size_t>(index) < g_Engine->Syncs.size())
      name = g_Engine->Syncs[index]->GetSetting(L"ShownName").GetUTF8();
  }
  // Where no program is set up for text files, the log shows in a window of ours.
  if (!ob::kit::Workspace::openFile(path)) logWindow_ = WLLogViewer::showFile(path, "Sync Log: " + name);
}

void OBMainView::editSyncByIndex(int index) {
  if (!g_Engine) return;
  NTag copy;
  {
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    if (index < 0 || static_cast<size_t>(index) >= g_Engine->Syncs.size()) return;
    clsASync& sync = *g_Engine->Syncs[index];
    // The list's lock comes first, then the sync's own, as in removeSyncByIndex and
    // offerRemovalOfUnpaired; taking them the other way round elsewhere could deadlock. Both are
    // released before a window opens.
    std::lock_guard<std::recursive_mutex> own(sync.Lock);
    copy.CopyFrom(sync.Settings);
  }
  if (copy.Count() == 0) return;
  if (configureSync) return configureSync(*this, copy);
  showNotYet(std::string("Changing the settings of \u201c") + copy.GetTag(L"ShownName").GetUTF8() +
             "\u201d is not part of this version yet: the sync settings window is still to come.");
}

void OBMainView::removeSyncByIndex(int index) {
  if (!g_Engine) return;
  // Shared because the sheet is answered after this method has returned. The answer passes these
  // settings rather than the index, as onTimer may have shifted the rows in the meantime.
  auto copy = std::make_shared<NTag>();
  {
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    if (index < 0 || static_cast<size_t>(index) >= g_Engine->Syncs.size()) return;
    clsASync& sync = *g_Engine->Syncs[index];
    std::lock_guard<std::recursive_mutex> own(sync.Lock);
    copy->CopyFrom(sync.Settings);
  }
  ob::kit::Window* window = view().window();
  if (!window) return;
  auto alert = std::make_shared<ob::kit::Alert>();
  alert->messageText =
      std::string("Remove '") + copy->GetTag(L"ShownName").GetUTF8() + "'? (note already synced files are left on device)";
  alert->addButton("No");
  alert->addButton("Yes");
  alert->beginSheet(*window, [this, copy, alert](int answer) {
    // Buttons count from kFirstButton in the order they were added: "No" is the first, so + 1 is
    // "Yes". Another answer leaves the sync alone.
    if (answer == ob::kit::Alert::kFirstButton + 1) userRemoveSync(*copy);
  });
}

void OBMainView::onSyncMenuSyncNow() { AppDelegate::startSyncByIndex(mainTable->clickedRow()); }

void OBMainView::onBtnUpdate() {
  // updateToURL is empty until latestVersionCheckDone has stored an address; the address is tested
  // again before it is opened.
  if (!updateToURL.empty() && VersionCheck::IsTrustedDownload(updateToURL))
    ob::kit::Workspace::openURLOrShowAddress(updateToURL, view().window());
}

// Skips a CR only when an LF follows, then strips LFs from the end: "Copying\r\n3 of 9\r\n"
// becomes "Copying\n3 of 9". A lone CR stays, and a text of line ends alone becomes empty.
std::string OBMainView::NormaliseStatus(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void OBMainView::onTimer() {
  if (!g_Engine || !mainTable) return;
  const std::shared_ptr<KVCPanelHostBase> shown = host();
  const bool current = shown && shown->currentPanel().get() == static_cast<KVCPanel*>(this);
  // Held for the whole pass, including offerRemovalOfUnpaired, which locks again; that works
  // because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
  std::vector<int> removed;
  int unpaired = -1;
  auto& syncs = g_Engine->Syncs;
  for (size_t i = 0; i < syncs.size(); ++i) {
    if (!syncs[i]) continue;
    if (syncs[i]->IsUnpairedByPhone()) {
      // The phone will not come back for it: a run still waiting for it ends.
      if (syncs[i]->Running) syncs[i]->AbortRun();
      // Only the first sync not yet offered is remembered; further ones wait for a later pass.
      if (unpaired < 0 && !offeredUnpaired_.count(syncs[i]->GetSetting(L"uniqueid").p))
        unpaired = static_cast<int>(i);
    }
    // While another panel is shown the mark is left in place, and the first pass after the list
    // returns acts on it.
    if (current && XStr2Number::Str_Int64(syncs[i]->GetSetting(L"remove_this_sync")) > 0) {
      // The files have to go first, while the sync object that deletes them still exists.
      syncs[i]->DeleteLocalFiles();
      syncs[i].reset();  // stops its thread; the slot stays so the indices hold
      removed.push_back(static_cast<int>(i));
      continue;
    }
    bool changed = false;
    XStr text = syncs[i]->GetStatusText(&changed);
    // A sync the phone app unpaired also greys its row: the whole row is drawn again.
    if (changed && syncs[i]->IsUnpairedByPhone())
      mainTable->reloadDataForRow(static_cast<int>(i));
    else if (changed)
      mainTable->setLiveCellText(kStatusColumn, static_cast<int>(i), NormaliseStatus(text.GetUTF8()));
  }
  if (!removed.empty()) {
    // Closes the gaps only after the loop. With four syncs and 1 and 3 marked, the list keeps the
    // former 0 and 2, while the table is given the old row numbers 1 and 3.
    syncs.erase(std::remove(syncs.begin(), syncs.end(), nullptr), syncs.end());
    g_Engine->SaveSyncs();
    mainTable->removeRows(removed);
    // The erase has shifted the indices, so unpaired may now point at another sync; the next pass
    // finds it afresh.
    return;
  }
  // One question at a time, and never over another sheet of the window.
  ob::kit::Window* window = isViewLoaded() ? view().window() : nullptr;
  if (current && unpaired >= 0 && window && !window->attachedSheet()) offerRemovalOfUnpaired(unpaired);
}

void OBMainView::offerRemovalOfUnpaired(int index) {
  if (!g_Engine) return;
  auto copy = std::make_shared<NTag>();
  {
    std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
    if (index < 0 || static_cast<size_t>(index) >= g_Engine->Syncs.size() || !g_Engine->Syncs[index]) return;
    clsASync& sync = *g_Engine->Syncs[index];
    std::lock_guard<std::recursive_mutex> own(sync.Lock);
    // The state is read again under the sync's own lock, so a sync that is no longer unpaired
    // isn't asked about.
    if (!clsASync::IsUnpairedByPhone(sync.Settings)) return;
    copy->CopyFrom(sync.Settings);
  }
  ob::kit::Window* window = view().window();
  if (!window) return;
  // Noted only once there is a window, so a failed attempt can be repeated, and before the sheet
  // opens, so later passes don't ask again whatever the answer is.
  offeredUnpaired_.insert(copy->GetTag(L"uniqueid").p);
  auto alert = std::make_shared<ob::kit::Alert>();
  alert->messageText = std::string("The phone app unpaired \u201c") + clsASync::ShownNameOf(*copy).GetUTF8() +
                       "\u201d. Remove this sync?";
  alert->informativeText =
      "It is no longer synced. Files already on the phone are left there. If you keep it, you can remove it later "
      "with Remove Sync.";
  alert->addButton("No");
  alert->addButton("Yes");
  alert->beginSheet(*window, [this, copy, alert](int answer) {
    if (answer == ob::kit::Alert::kFirstButton + 1) userRemoveSync(*copy);
  });
}

int OBMainView::userAddSync(NTag& settings) {
  if (!g_Engine) return -1;
  // A folder's file system is known from the start (see clFileAccessNetworkShare).
  clFileAccessNetworkShare::LearnFileSystem(settings);
  const int row = g_Engine->AddSync(settings);
  // The engine goes first because numberOfRows reads its count; a negative row means there is
  // nothing to change in the table. The update and removal below follow the same order.
  if (row >= 0) mainTable->insertSingleRow(row);
  return row;
}

int OBMainView::userUpdateSync(NTag& settings) {
  if (!g_Engine) return -1;
  const int row = g_Engine->UpdateSync(settings);
  if (row >= 0) mainTable->reloadDataForRow(row);
  return row;
}

int OBMainView::userRemoveSync(NTag& settings) {
  if (!g_Engine) return -1;
  const int row = g_Engine->RemoveSync(settings);
  if (row >= 0) mainTable->removeSingleRow(row);
  return row;
}

void OBMainView::latestVersionCheckDone(const std::string& newVersion, const std::string& address) {
  // Both tests must pass; otherwise the button stays hidden and updateToURL keeps its value.
  if (!VersionCheck::IsNewer(newVersion, version) || !VersionCheck::IsTrustedDownload(address)) return;
  updateToURL = address;
  updateToVer = "update to " + newVersion;
  updateButton->setTitle(updateToVer);
  updateButton->setHidden(false);
}
