/*
 * Shows the mounted removable volumes in a table and turns the chosen one into the settings of a
 * new sync, or hands its path to a caller when an existing sync is edited. A watcher thread waits
 * on the volume source and posts reloadVolumes to the main thread, which alone touches volumes_,
 * the table and ready. In the wizard the chosen volume goes through setupWithURL, which reads the
 * device marker and then reaches continueWith directly, after writing a marker, or after an
 * import. Watching has to stop before the panel goes away, because the thread holds a raw pointer
 * to the source.
 */
#include "app/sync_ui/OBAddSyncRemovable.h"

#include <algorithm>
#include <mutex>

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/Window.h"
#include "app/kit/Workspace.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSync1.h"
#include "foundation/os/XMainThread.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "platform/VolumeSourceMountInfo.h"
#include "sync/SyncDestinationType.h"
#include "sync/clsASync.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace kit = ob::kit;
using Volume = platform::VolumeSource::Volume;

namespace {

// These ids tie the columns made in BuildTable to the branches in cellFor; a column whose id has
// no branch there stays blank.
constexpr char kIconColumn[] = "icon";
constexpr char kNameColumn[] = "name";
constexpr char kInfoColumn[] = "info";
constexpr int kIconSide = 32;
// How long the watcher sleeps at most before it looks whether it should stop: Interrupt
// wakes it at once, this only bounds a wake-up that went astray.
constexpr int kWatchSliceMs = 1000;

// Shared by both layouts so that the wizard and the edit panel show the same table. It sets the
// owner's outlet, which viewDidLoad dereferences without a check, so a layout has to call it.
void BuildTable(OBAddSyncRemovable& owner, kit::View& view) {
  owner.table = view.add<kit::TableView>();
  owner.table->addColumn({kIconColumn, "", kIconSide + 8});
  owner.table->addColumn({kNameColumn, "Name", 200});
  owner.table->addColumn({kInfoColumn, "Space", 260});
  owner.table->setRowHeight(kIconSide + 8);
  owner.table->setExpands(true, true);
}

void BuildLayout(OBAddSyncRemovable& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(20);
  view->setSpacing(10);
  auto* heading = view->add<kit::Label>("Choose the removable disk to sync your music to:");
  heading->setBold(true);
  BuildTable(owner, *view);
  auto* note = view->add<kit::Label>(
      "Plug a disk in to see it here. Orbisync writes a small file named \u201cOrbisync\u201d onto the disk to know "
      "it again.");
  note->setWraps(true);
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  auto* back = row->add<kit::Button>("Back");
  back->setAction([&owner] { owner.onBack(); });
  row->addStretch();
  owner.btnNext = row->add<kit::Button>("Next");
  owner.btnNext->setKeyEquivalent("Return");
  // The button follows the ready property, so reloadVolumes and selectionDidChange only set ready
  // and never touch the button themselves.
  owner.btnNext->bindEnabled(owner.ready);
  owner.btnNext->setAction([&owner] { owner.onNext(); });
  view->resize({560, 360});
  owner.setView(std::move(view));
}

// Differs from the wizard layout in its texts, in leaving out the note about the marker file,
// since editing writes none, and in giving Escape to the button that goes back.
void BuildEditLayout(OBAddSyncRemovable& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(20);
  view->setSpacing(10);
  auto* heading = view->add<kit::Label>("Choose the removable disk this sync uses from now on:");
  heading->setBold(true);
  BuildTable(owner, *view);
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  auto* cancel = row->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([&owner] { owner.onBack(); });
  row->addStretch();
  owner.btnNext = row->add<kit::Button>("OK");
  owner.btnNext->setKeyEquivalent("Return");
  owner.btnNext->bindEnabled(owner.ready);
  owner.btnNext->setAction([&owner] { owner.onEditOK(); });
  view->resize({560, 320});
  owner.setView(std::move(view));
}

// Both registrations run during static initialization, so the names the constructor passes to
// ViewController are known before a panel made at run time needs its layout.
const bool registered = kit::Resources::registerLayout<OBAddSyncRemovable>("OBAddSyncRemovable", BuildLayout);
const bool registeredEdit =
    kit::Resources::registerLayout<OBAddSyncRemovable>("OBEditSyncRemovable", BuildEditLayout);

XStr Wide(const std::string& path) { return XNativePath::Decode(path); }

}  // namespace

OBAddSyncRemovable::OBAddSyncRemovable() : OBAddSyncRemovable(false) {}

OBAddSyncRemovable::OBAddSyncRemovable(bool editing)
    : ViewController(editing ? "OBEditSyncRemovable" : "OBAddSyncRemovable"), editing_(editing) {
  (void)registered;
  (void)registeredEdit;
  // Picking another disk for a sync is no step of the wizard.
  setTitle(editing ? "Orbisync: Change Location" : OBAddSync1::kWizardTitle);
}

// The constructor taking the flag is private, so std::make_shared could not reach it; hence the
// plain new.
std::shared_ptr<OBAddSyncRemovable> OBAddSyncRemovable::editExistingSync() {
  return std::shared_ptr<OBAddSyncRemovable>(new OBAddSyncRemovable(true));
}

OBAddSyncRemovable::~OBAddSyncRemovable() {
  // Has to come first: destroying a std::thread that is still joinable ends the program, and the
  // thread may still be waiting on ownSource_.
  stopWatching();
  // The base class part is destroyed after this one, so the table is told to forget its delegate
  // before the delegate stops existing.
  if (table) table->setDelegate(nullptr);
}

// The panel's own source is made on first use and kept until the panel is destroyed, so the
// pointer startWatching gives to the thread stays valid across hiding and showing.
platform::VolumeSource& OBAddSyncRemovable::source() {
  if (volumeSource) return *volumeSource;
  // A source of the panel's own: its Interrupt must not wake the mount monitor's wait.
  if (!ownSource_) ownSource_ = std::make_unique<platform::VolumeSourceMountInfo>();
  return *ownSource_;
}

void OBAddSyncRemovable::panelAttachedToHost(KVCPanelHostBase& host) {
  // Kept as a weak pointer, so the panel does not keep its host alive; onBack and continueWith
  // lock it and do nothing once the host is gone. The host must already be owned by a shared_ptr
  // here.
  host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
  // Shown again after another panel: the volumes may have changed meanwhile.
  if (!watcher_.joinable() && isViewLoaded()) {
    reloadVolumes();
    startWatching();
  }
}

void OBAddSyncRemovable::panelWillClose() { stopWatching(); }

void OBAddSyncRemovable::viewDidLoad() {
  table->setDelegate(this);
  reloadVolumes();
  startWatching();
}

void OBAddSyncRemovable::startWatching() {
  // Keeps repeated calls harmless: assigning a new thread over one that is still joinable would
  // end the program.
  if (watcher_.joinable()) return;
  alive_ = std::make_unique<KillSwitchHolder>();
  std::shared_ptr<KillSwitch> kill = alive_->killSwitch();
  // Each thread gets a stop flag of its own and shares its ownership, so a later start cannot
  // clear the flag an earlier thread was told to obey.
  stopping_ = std::make_shared<std::atomic<bool>>(false);
  platform::VolumeSource* watched = &source();
  watcher_ = std::thread([this, watched, kill, stopping = stopping_] {
    while (!stopping->load()) {
      // A timeout leads back to the loop condition, which looks at the stop flag. The second test
      // covers a stop that came during the wait, so that no reload is posted for a panel being
      // closed.
      if (!watched->WaitForChange(kWatchSliceMs) || stopping->load()) continue;
      XPostToMainThread([this, kill] {
        // The posted call may run after watching has stopped or the panel is gone, so the switch
        // is asked before anything of the panel is used.
        if (!kill->die()) reloadVolumes();
      });
    }
  });
}

void OBAddSyncRemovable::stopWatching() {
  if (!watcher_.joinable()) return;
  // The flag is set before the wake-up; the other way round the thread could wake, see no stop and
  // go to sleep for another slice.
  stopping_->store(true);
  source().Interrupt();
  watcher_.join();
  // Dropped only after the join, when the thread can post no more reloads. The next startWatching
  // makes a new holder, so callbacks from before and after a pause do not share a switch.
  alive_.reset();
}

// The first call fills the table in one go; later calls compare mount points and change only the
// rows that differ. With A, B, C listed and C, A, D mounted, row 1 (B) is removed, A and C keep
// their order, and D is inserted as row 2.
void OBAddSyncRemovable::reloadVolumes() {
  std::vector<Volume> now = clFileAccessFileSystem::ListRemovableVolumes(source());
  if (!shownOnce_ || !table) {
    shownOnce_ = true;
    volumes_ = std::move(now);
    if (table) table->reloadData();
    ready = table && table->selectedRow() >= 0 && table->selectedRow() < static_cast<int>(volumes_.size());
    return;
  }
  auto contains = [](const std::vector<Volume>& list, const std::string& path) {
    return std::any_of(list.begin(), list.end(), [&](const Volume& v) { return v.mountPoint == path; });
  };
  // Rows whose volume has gone leave, new volumes join at the end; the rest keep their
  // place (and the selection stays on its volume).
  std::vector<int> removed;
  std::vector<Volume> kept;
  for (size_t i = 0; i < volumes_.size(); ++i) {
    if (contains(now, volumes_[i].mountPoint)) {
      // The same place: its space may have changed.
      for (const Volume& v : now)
        if (v.mountPoint == volumes_[i].mountPoint) kept.push_back(v);
    } else {
      // These are positions in the old list, in ascending order, collected before volumes_ is
      // replaced.
      removed.push_back(static_cast<int>(i));
    }
  }
  std::vector<Volume> added;
  for (const Volume& v : now)
    if (!contains(volumes_, v.mountPoint)) added.push_back(v);
  if (removed.empty() && added.empty()) return;
  // The list changes before the table is told, because the table asks numberOfRows and cellFor for
  // its contents. For the same reason each added volume is pushed before its row is inserted.
  volumes_ = std::move(kept);
  if (!removed.empty()) table->removeRows(removed);
  for (const Volume& v : added) {
    volumes_.push_back(v);
    table->insertSingleRow(static_cast<int>(volumes_.size()) - 1);
  }
  // Called by hand so that ready is worked out again from the current selection, for instance when
  // the selected disk was the one that went away.
  selectionDidChange(*table);
}

int OBAddSyncRemovable::numberOfRows(kit::TableView&) { return static_cast<int>(volumes_.size()); }

kit::CellSpec OBAddSyncRemovable::cellFor(kit::TableView&, const std::string& column, int row) {
  kit::CellSpec cell;
  // A row outside the list gets an empty cell instead of reading past the end of volumes_.
  if (row < 0 || static_cast<size_t>(row) >= volumes_.size()) return cell;
  const Volume& volume = volumes_[static_cast<size_t>(row)];
  if (column == kIconColumn) {
    cell.kind = kit::CellSpec::Kind::Image;
    cell.image = kit::Workspace::iconForFile(volume.mountPoint, kIconSide);
  } else if (column == kNameColumn) {
    cell.text = volume.name;
  } else if (column == kInfoColumn) {
    // The formatted sizes are temporaries whose text is passed by pointer; they live until the end
    // of this statement, so the formatting has to stay within it.
    cell.text = XStr::PrintFStatic(L"%s free out of %s",
                                   XFormat::ByteSize(static_cast<int64_t>(volume.freeBytes), false).p,
                                   XFormat::ByteSize(static_cast<int64_t>(volume.totalBytes), false).p)
                    .GetUTF8();
  }
  return cell;
}

void OBAddSyncRemovable::selectionDidChange(kit::TableView& view) {
  const int row = view.selectedRow();
  ready = row >= 0 && row < static_cast<int>(volumes_.size());
}

void OBAddSyncRemovable::doubleClicked(kit::TableView&, int row) {
  if (row < 0 || row >= static_cast<int>(volumes_.size())) return;
  if (editing_) return editDone(volumes_[static_cast<size_t>(row)].mountPoint);
  setupWithURL(volumes_[static_cast<size_t>(row)]);
}

void OBAddSyncRemovable::onNext() {
  // The row is checked against volumes_ again here, so that a call without a table or a selection
  // does nothing, whatever state the button is in.
  const int row = table ? table->selectedRow() : -1;
  if (row < 0 || row >= static_cast<int>(volumes_.size())) return;
  if (editing_) return editDone(volumes_[static_cast<size_t>(row)].mountPoint);
  setupWithURL(volumes_[static_cast<size_t>(row)]);
}

// The choice between editing and adding is made in onNext by editing_, so OK needs no path of its
// own.
void OBAddSyncRemovable::onEditOK() { onNext(); }

void OBAddSyncRemovable::onBack() {
  auto shown = host_.lock();
  if (shown && panelReturnTo) shown->setCurrentPanel(panelReturnTo);
}

void OBAddSyncRemovable::editDone(const std::string& path) {
  // Stored before the callback runs, since onEditDone receives only the panel and reads the choice
  // from it. Going back comes last, after the caller has taken the value.
  editSelectedURL = path;
  if (onEditDone) onEditDone(*this);
  onBack();
}

void OBAddSyncRemovable::showSheet(const std::string& text) {
  kit::Window* window = view().window();
  kit::Alert::showMessage(window, text);
}

// Builds complete default settings first, then lets the marker decide: none means write one, the
// same id means go on without writing, the id of a sync known to the engine means refuse, and any
// other marker leads to the question below.
void OBAddSyncRemovable::setupWithURL(const Volume& volume) {
  auto settings = std::make_shared<NTag>();
  clsASync::EnsureUniqueID(*settings);
  SyncDestinationTypes::Set(*settings, SyncDestinationType::RemovableVolume);
  clFileAccessCommon::StoreSyncSupports(*settings);
  clsASync::SetDefaultSettings(*settings);
  const XStr path = Wide(volume.mountPoint);
  settings->SetTag(L"Removeable_Drive", path.p);
  settings->SetTag(L"Removeable_DriveShowName", XStr::PrintFStatic(L"Removable Disk: %s", Wide(volume.name).p).p);

  auto marker = std::make_shared<NTag>();
  clFileAccessFileSystem::ReadDeviceMarker(path.p, *marker);
  if (marker->Count() == 0) return writeMarkerAndContinue(settings, volume.mountPoint);
  const XStr markerId = marker->GetTag(L"uniqueid");
  if (markerId == settings->GetTag(L"uniqueid")) return continueWith(*settings);
  if (g_Engine && markerId.Length() > 0 && g_Engine->SyncExists(markerId.p))
    return showSheet("This removable device is actively being used by an existing sync.");

  kit::Window* window = view().window();
  if (!window) return;
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText =
      "This removable device is already setup for a different sync, import these sync settings? (clicking no will "
      "overwrite the sync on this device)";
  alert->addButton("Yes");
  alert->addButton("No");
  // Here "No" overwrites the other sync's marker on the device: Escape takes the answer
  // that writes nothing to it.
  alert->escapeButton = "Yes";
  // Copied because the volume refers to an element of volumes_, which reloadVolumes may replace
  // while the sheet is open.
  const std::string mountPoint = volume.mountPoint;
  std::shared_ptr<KillSwitch> kill = alive_ ? alive_->killSwitch() : std::make_shared<KillSwitch>();
  alert->beginSheet(*window, [this, alert, settings, marker, mountPoint, kill](int answer) {
    if (kill->die()) return;
    // Yes is the first button here; any other answer counts as No and overwrites the marker.
    if (answer != kit::Alert::kFirstButton) return writeMarkerAndContinue(settings, mountPoint);
    // What the disk would change beyond naming, formats and filters needs a second yes.
    std::vector<std::string> risky;
    for (int64_t i = 0; i < marker->Count(); ++i) {
      STInternalTag* item = marker->GetAt(i);
      if (item && clDeviceMarker::NeedsImportConfirmation(item->Name.p, item->Value.p))
        risky.push_back(item->Name.GetUTF8());
    }
    auto finish = [this, settings, marker, mountPoint](bool confirmed) {
      NTag imported;
      // The import works on a copy, so the settings are still the untouched defaults if it fails
      // and they have to be written to the disk instead.
      imported.CopyFrom(*settings);
      // A marker whose id this program could not have made is overwritten instead.
      if (!clDeviceMarker::Import(*marker, imported, confirmed)) return writeMarkerAndContinue(settings, mountPoint);
      continueWith(imported);
    };
    if (risky.empty()) return finish(false);
    kit::Window* shown = view().window();
    if (!shown) return;
    auto second = std::make_shared<kit::Alert>();
    second->messageText =
        "The sync settings on this device also start programs, change the sound or set a schedule. Take these over "
        "too?";
    std::string list;
    for (const std::string& name : risky) list += (list.empty() ? "" : ", ") + name;
    second->informativeText = "Settings: " + list +
                              ". Answer \u201cNo\u201d to keep this computer\u2019s defaults for them; the naming, "
                              "formats and filters are taken over either way.";
    second->addButton("No");
    second->addButton("Yes");
    // The buttons are in the opposite order to the first alert: No comes first, so only the button
    // after it confirms, and any other reply imports without the listed settings.
    second->beginSheet(*shown, [second, finish, kill](int reply) {
      if (!kill->die()) finish(reply == kit::Alert::kFirstButton + 1);
    });
  });
}

void OBAddSyncRemovable::writeMarkerAndContinue(std::shared_ptr<NTag> settings, const std::string& path) {
  // The disk may have gone while the panel waited for an answer: a marker written to the
  // empty folder it was mounted on would be no marker at all.
  const std::vector<Volume> now = clFileAccessFileSystem::ListRemovableVolumes(source());
  const bool mounted =
      std::any_of(now.begin(), now.end(), [&](const Volume& v) { return v.mountPoint == path; });
  clFileAccessFileSystem destination(&source());
  // The mount check stands first, so a volume that has gone is not written to at all; both
  // failures end in the same message and leave the panel open.
  if (!mounted || !destination.WriteDeviceMarker(*settings, false)) {
    showSheet("Unable to write to " + path + ", please check that the device is inserted and formatted.");
    return;
  }
  continueWith(*settings);
}

void OBAddSyncRemovable::continueWith(NTag& settings) {
  auto shown = host_.lock();
  if (!shown) return;
  std::shared_ptr<KVCPanel> self;
  // The panel is handed on only while it is the one the host shows; otherwise showNewSync gets a
  // null pointer. The cast picks the KVCPanel part of this object, which has several base classes.
  if (shown->currentPanel().get() == static_cast<KVCPanel*>(this)) self = shown->currentPanel();
  OBAddSync1::showNewSync(*shown, settings, self);
}
