/*
 * Runs the settings page for one sync: its shown name, its on/off switch, its destination, its
 * library folders and a menu of one-off actions. The layout builder creates the controls and ties
 * their callbacks to the page. After that viewDidLoad fills them from the sync's settings, and the
 * edit handlers write straight back to those settings. The folder list in memory is what the table
 * draws from, so a change to it has to reach both the table rows and the stored "LibPaths" text.
 * New folders and new destinations are first tried on a copy of the settings, and a refusal or
 * warning is put to the user before anything is stored.
 */
#include "app/sync_ui/OBConfigureSyncGeneralView.h"

#include "app/sync_ui/OBAddSyncRemovable.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Label.h"
#include "app/kit/Menu.h"
#include "app/kit/Resources.h"
#include "app/kit/SegmentedControl.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/kit/Workspace.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/WLLogViewer.h"
#include "app/sync_ui/OBAddSyncRemovable.h"
#include "app/sync_ui/KVCFlippedView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncDestinationType.h"
#include "sync/SyncPaths.h"
#include "sync/clsASync.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessNetworkShare.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

constexpr char kFolderColumn[] = "folder";
// The table's row height is derived from this: 16 for the icon plus 8 gives rows of 24.
constexpr int kIconSide = 16;

// Builds the controls from top to bottom and leaves plain pointers to them in the owner's outlets,
// while the view tree holds the controls themselves. The callbacks capture the owner by reference,
// so the owner must outlive them. The finished tree is handed over last, by setView.
void BuildLayout(OBConfigureSyncGeneralView& owner) {
  auto view = std::make_unique<KVCFlippedView>(kit::Layout::Vertical);
  view->setMargins(4, 0, 0, 0);
  view->setSpacing(8);

  auto name = std::make_unique<kit::View>(kit::Layout::Horizontal);
  name->add<kit::Label>("Name:");
  owner.editDisplayedName = name->add<kit::TextField>();
  owner.editDisplayedName->setIdentifier("name");
  owner.editDisplayedName->setExpands(true, false);
  // The text is copied into strShownName before the handler runs, because onShownNameEdit stores
  // that field and does not look at the control.
  owner.editDisplayedName->onCommit = [&owner] {
    owner.strShownName = owner.editDisplayedName->text();
    owner.onShownNameEdit();
  };
  view->addView(std::move(name));

  owner.checkEnabled = view->add<kit::Button>("Sync enabled", kit::Button::Kind::CheckBox);
  // Same order as for the name: the field is updated first, since onSyncEnabled reads bSyncEnabled
  // and not the check box.
  owner.checkEnabled->setAction([&owner] {
    owner.bSyncEnabled = owner.checkEnabled->checked();
    owner.onSyncEnabled();
  });

  owner.labelLocation = view->add<kit::Label>();
  owner.labelLocation->setWraps(true);
  owner.labelLocation->setSelectable(true);
  owner.labelLocation->setExpands(true, false);
  owner.labelNotice = view->add<kit::Label>();
  owner.labelNotice->setWraps(true);
  owner.labelNotice->setExpands(true, false);
  owner.labelNotice->setTextColor(kit::Color::rgb(0xB0, 0x3A, 0x00));
  // Stays hidden until viewDidLoad finds a reason why the sync cannot run.
  owner.labelNotice->setHidden(true);

  view->addSpacing(4);
  auto* heading = view->add<kit::Label>("Music library folders");
  heading->setBold(true);
  owner.tableFolders = static_cast<kit::TableView*>(view->addView(std::make_unique<kit::TableView>(), 1));
  owner.tableFolders->addColumn({kFolderColumn, "Folder", 420});
  owner.tableFolders->setHeaderVisible(false);
  owner.tableFolders->setRowHeight(kIconSide + 8);

  auto row = std::make_unique<kit::View>(kit::Layout::Horizontal);
  owner.btnPlusMinus = row->add<kit::SegmentedControl>(std::vector<std::string>{"+", "\u2212"},
                                                       kit::SegmentedControl::Mode::Momentary);
  // Nothing is selected yet, so there is nothing to remove; selectionDidChange switches this
  // segment on and off from then on.
  owner.btnPlusMinus->setSegmentEnabled(1, false);
  owner.btnPlusMinus->setSegmentToolTip(0, "Add Music Folder");
  owner.btnPlusMinus->setSegmentToolTip(1, "Remove Music Folder");
  owner.btnPlusMinus->onSelect = [&owner](int segment) { owner.onBtnPlusMinus(segment); };
  row->addStretch();
  owner.btnOptions = row->add<kit::Button>("Sync Options \u25BE");
  owner.btnOptions->setAction([&owner] { owner.onOptions(*owner.btnOptions); });
  view->addView(std::move(row));
  owner.setView(std::move(view));
}

// The initialiser is run for its side effect, registering BuildLayout under the name the
// constructor passes to its base class. The two names must stay the same. The constructor mentions
// the variable so that it counts as used.
const bool registered =
    kit::Resources::registerLayout<OBConfigureSyncGeneralView>("OBConfigureSyncGeneralView", BuildLayout);

// The key a folder is compared by: "~" expanded, trailing "/" removed (but "/" stays).
std::wstring FolderKey(const wchar_t* entry) {
  // A null entry is compared as an empty text. For other entries, "/Music" and "/Music//" both end
  // up as "/Music" and so count as the same folder.
  XStr path(entry ? entry : L"");
  XPath::ExpandTilde(path);
  std::wstring key(path.p ? path.p : L"");
  while (key.size() > 1 && key.back() == L'/') key.pop_back();
  return key;
}

// Gives 0 to 15 for a hexadecimal digit of either case ('b' and 'B' give 11) and -1 for any other
// character, which ItemPath uses to tell a real escape from a stray "%".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a dragged item: a file URL's path (percent escapes decoded), a plain text
// as it is; nothing for any other URL.
std::optional<std::string> ItemPath(const std::string& item) {
  const std::string scheme = "file://";
  if (item.compare(0, scheme.size(), scheme) == 0) {
    std::string rest = item.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
      // Both digits must lie inside the text. In "/a%20b" the "%" is at 2 and the digits give 2 *
      // 16 + 0 = 32, a space. A "%" without two hex digits after it, as in "/50%", is kept as it
      // is.
      if (rest[i] == '%' && i + 2 < rest.size() + 0 && HexDigit(rest[i + 1]) >= 0 && HexDigit(rest[i + 2]) >= 0) {
        const char byte = static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]));
        // A path never holds a zero byte; such a URL names no file.
        if (byte == '\0') return std::nullopt;
        // Bytes are appended one by one, so a character written as several escapes comes together
        // again: "%C3%A9" gives the two UTF-8 bytes of "é".
        path += byte;
        // Skips the two digits; the loop's own step then passes the "%".
        i += 2;
      } else {
        path += rest[i];
      }
    }
    return path;
  }
  if (item.find("://") != std::string::npos || item.empty()) return std::nullopt;
  return item;
}

// A file that is missing or cannot be read counts as 0 bytes, so callers treat it like an empty
// log. The error code overload keeps file_size from throwing.
uint64_t FileSize(const XStr& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(XNativePath::Encode(path.p), error);
  return error ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

OBConfigureSyncGeneralView::OBConfigureSyncGeneralView() : OBConfigureSyncPage("OBConfigureSyncGeneralView") {
  (void)registered;
  setTitle(kTitle);
}

OBConfigureSyncGeneralView::~OBConfigureSyncGeneralView() {
  // The table calls back into this object, so it is detached before the fields its callbacks read
  // are destroyed. The check covers a page that has no table.
  if (tableFolders) tableFolders->setDelegate(nullptr);
}

// The host is used unchecked: the page must have its host, and the host its settings, before a
// method that reads or writes a tag is called.
NTag& OBConfigureSyncGeneralView::settings() { return *host()->settings(); }

XStr OBConfigureSyncGeneralView::uniqueid() { return settings().GetTag(L"uniqueid"); }

// Needs the outlets from BuildLayout and a host. The folder list is filled before the table is
// reloaded at the end, because numberOfRows and cellFor read that list.
void OBConfigureSyncGeneralView::viewDidLoad() {
  tableFolders->setDelegate(this);
  tableFolders->setMenu(MakeTableMenu());
  menuOptions = MakeOptionsMenu();

  // "LibPaths" holds the folders separated by "\r", so "/a\r/b" gives two rows. Empty entries are
  // skipped, as they would show as blank rows.
  XStrList stored(settings().GetTag(L"LibPaths").p, L"\r");
  for (int64_t i = 0; i < stored.Count(); ++i)
    if (stored.GetText(i) && *stored.GetText(i)) lstLibPaths.Add(stored.GetText(i));
  // With no folder stored, the page proposes the user's music folder. It is written to the
  // settings at once, so that what the table shows is also what is stored, even if the user
  // changes nothing.
  if (lstLibPaths.Count() == 0) {
    XStr music = XPath::GetSpecialFolder(XPath::kSpecialMusic);
    XPath::RemoveTrailingSlashes(music);
    if (!music.IsEmpty()) lstLibPaths.Add(music);
    refreshSettingsFolders();
  }

  XStr shown = settings().GetTag(L"ShownName");
  // "Undefined" counts as no name, like an empty one. The destination's name is then taken and
  // stored, so the field and the settings agree from the start.
  if (shown.IsEmpty() || shown == L"Undefined") {
    shown = settings().GetTag(L"Removeable_DriveShowName");
    settings().SetTag(L"ShownName", shown.p);
  }
  strShownName = shown.GetUTF8();
  editDisplayedName->setText(strShownName);

  // The tag holds the opposite of the switch: 0 means enabled and any other number disabled.
  // onSyncEnabled writes it back the same way round, "0" for on and "1" for off.
  bSyncEnabled = XStr2Number::Str_Int64(settings().GetTag(L"Disabled").p) == 0;
  checkEnabled->setChecked(bSyncEnabled);
  setDeviceText();
  // A sync the phone app unpaired does not run whatever its switch says: the page shows
  // it off, and why, without changing the switch the sync keeps for a new pairing.
  if (clsASync::IsUnpairedByPhone(settings())) {
    checkEnabled->setChecked(false);
    checkEnabled->setEnabled(false);
    labelNotice->setText(
        "The phone app unpaired this sync: it does not run until the app pairs with this computer again. Remove it "
        "from the sync list if the phone is no longer used.");
    labelNotice->setHidden(false);
  }

  // A sync whose destination this version cannot reach (one made by a newer version, say)
  // keeps its settings; the page says why it does not run. The capability table answers
  // without making a destination (the phone app's would publish the pairing service).
  const SyncDestinationType type = SyncDestinationTypes::Of(settings());
  // Both notices use the same label, so when the sync is unpaired and its destination is
  // unavailable too, this text replaces the earlier one.
  if (clFileAccessFactory::Capabilities(static_cast<int64_t>(type)) == 0) {
    labelNotice->setText(
        "The destination of this sync is not available in this version: the sync keeps its settings but does not "
        "run.");
    labelNotice->setHidden(false);
  }
  tableFolders->reloadData();
}

// Stores the name as typed. If it is left empty, the next viewDidLoad puts the destination's name
// in its place.
void OBConfigureSyncGeneralView::onShownNameEdit() {
  settings().SetTag(L"ShownName", XStr::FromUTF8(strShownName.c_str()).p);
}

void OBConfigureSyncGeneralView::onSyncEnabled() { settings().SetTag(L"Disabled", bSyncEnabled ? L"0" : L"1"); }

// Builds the "Using Location" line from the destination's stored name. It has to be called again
// after that name changes, as useNewLocation does.
void OBConfigureSyncGeneralView::setDeviceText() {
  XStr name = settings().GetTag(L"Removeable_DriveShowName");
  // A folder sync set up without a shown name (by the command-line driver) is named by
  // its folder, as the sync list names it.
  const XStr folder = settings().GetTag(L"ShareLocation");
  if (name.IsEmpty() && SyncDestinationTypes::Of(settings()) == SyncDestinationType::Folder && !folder.IsEmpty()) {
    // The name is worked out in a scratch set of tags, so merely showing the page does not write a
    // name into the sync's own settings.
    NTag shown;
    clsASync::SetDriveShowName(shown, folder.p, XPath::IsNetworkVolume(folder));
    name = shown.GetTag(L"Removeable_DriveShowName");
  }
  strLocation = name.IsEmpty() ? std::string() : std::string("Using Location '") + name.GetUTF8() + "'";
  if (labelLocation) {
    labelLocation->setText(strLocation);
    // A phone app's sync has no location to name: no empty line above the folders.
    labelLocation->setHidden(strLocation.empty());
  }
}

// Two types of destination can be changed here: a removable volume, through a panel that takes the
// page's place in the host window, and a folder, through a file chooser sheet. For other types the
// call does nothing.
void OBConfigureSyncGeneralView::onChangeLocation() {
  const SyncDestinationType type = SyncDestinationTypes::Of(settings());
  kit::Window* window = view().window();
  if (type == SyncDestinationType::RemovableVolume) {
    std::shared_ptr<KVCPanelHostBase> shown = host()->hostWindow();
    if (!shown) return;
    auto panel = OBAddSyncRemovable::editExistingSync();
    // editSelectedURL carries the path both ways: the present volume goes in here as a native
    // path, and the chosen one is read from the same field when onEditDone is called.
    panel->editSelectedURL = XNativePath::Encode(settings().GetTag(L"Removeable_Drive").p);
    // Has to be read before setCurrentPanel below, while the host window's current panel is still
    // the one to come back to.
    panel->panelReturnTo = shown->currentPanel();
    panel->onEditDone = [this](OBAddSyncRemovable& chosen) { onEditRemovableLocation(chosen.editSelectedURL); };
    shown->setCurrentPanel(panel);
  } else if (type == SyncDestinationType::Folder && window) {
    auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Open);
    panel->title = "Choose the Sync's Folder";
    panel->canChooseFiles = false;
    panel->canChooseDirectories = true;
    panel->allowsMultipleSelection = false;
    // The callback holds the panel's shared pointer, so the panel does not go away when this
    // method returns. An empty list of paths means nothing was chosen, and the location stays.
    panel->beginSheet(*window, [this, panel](std::vector<std::string> paths) {
      if (!paths.empty()) didChooseNewLocation(paths.front());
    });
  }
}

void OBConfigureSyncGeneralView::onEditRemovableLocation(const std::string& volumePath) {
  // Without a chosen volume the stored drive is kept.
  if (volumePath.empty()) return;
  settings().SetTag(L"Removeable_Drive", XNativePath::Decode(volumePath).p);
}

namespace {

// What the sync's settings would say of its destination and library with one change:
// the destination folder (location set) or one more library folder (library set).
struct PlannedPlace {
  // Text for the user when the place cannot be used at all; empty when there is no such objection.
  XStr refusal;
  // Text for the user when the place can be used but should be confirmed first; empty when there
  // is nothing to say.
  XStr warning;
};

// Tries the change on a copy of the settings, so the sync itself is untouched while the user still
// decides. A null argument keeps that part as stored. With a library folder given, the copy's
// "LibPaths" holds that folder alone, so the answer is about the new folder and not about those
// already listed.
PlannedPlace CheckPlace(NTag& settings, const XStr* location, const XStr* libraryFolder) {
  NTag planned;
  planned.CopyFrom(settings);
  if (location) planned.SetTag(L"ShareLocation", location->p);
  if (libraryFolder) planned.SetTag(L"LibPaths", libraryFolder->p);
  return {clsASync::DestinationIsLibraryError(planned), clsASync::DestinationInLibraryWarning(planned)};
}

}  // namespace

// Ends in one of three ways: a refused folder leads back to the chooser, a doubtful one is stored
// after the user confirms it, and one without objection goes straight to useNewLocation.
void OBConfigureSyncGeneralView::didChooseNewLocation(const std::string& folder) {
  XStr path = XNativePath::Decode(folder);
  kit::Window* window = view().window();
  PlannedPlace place = CheckPlace(settings(), &path, nullptr);
  // The library folder itself is refused (the copies would go over the library's files);
  // the one answer opens the folder chooser again, and the location stays as it was.
  if (!place.refusal.IsEmpty() && window) {
    auto alert = std::make_shared<kit::Alert>();
    alert->messageText = place.refusal.GetUTF8();
    alert->addButton("Choose Another Folder");
    alert->escapeButton = "Choose Another Folder";
    alert->beginSheet(*window, [this, alert](int) { onChangeLocation(); });
    return;
  }
  // With no window to show the refusal in, the folder is still turned down and the old location
  // stays.
  if (!place.refusal.IsEmpty()) return;
  // A folder inside the library, or holding it: said, with the choice of another folder
  // (the safe answer).
  if (!place.warning.IsEmpty() && window) {
    auto alert = std::make_shared<kit::Alert>();
    alert->messageText = place.warning.GetUTF8();
    alert->addButton("Choose Another Folder");
    alert->addButton("Use This Folder");
    alert->escapeButton = "Choose Another Folder";
    // The answer comes after this method has returned, so the folder is captured by value. Buttons
    // are numbered from kFirstButton in the order they were added, which makes "Use This Folder"
    // kFirstButton + 1; any other answer opens the chooser again.
    alert->beginSheet(*window, [this, alert, folder](int answer) {
      if (answer == kit::Alert::kFirstButton + 1)
        useNewLocation(folder);
      else
        onChangeLocation();
    });
    return;
  }
  useNewLocation(folder);
}

// Stores a location that has passed the checks of didChooseNewLocation. It asks nothing itself, so
// a new caller has to do those checks first.
void OBConfigureSyncGeneralView::useNewLocation(const std::string& folder) {
  XStr path = XNativePath::Decode(folder);
  settings().SetTag(L"ShareLocation", path.p);
  // The file system the folder lies on is learnt anew at the next run, also when the same
  // folder is chosen again after its disk has changed for good.
  host()->forgetSetting(clFileAccessNetworkShare::kMountSetting);
  clsASync::SetDriveShowName(settings(), path.p, XPath::IsNetworkVolume(path));
  // The new folder may hold some of the files already: the next run looks before it
  // copies.
  setNextSyncOption(kNextSyncCheck);
  // Comes after SetDriveShowName, because the label is built from the name that call stores.
  setDeviceText();
}

// --- folders ---------------------------------------------------------------------------

void OBConfigureSyncGeneralView::onBtnPlusMinus(int segment) {
  // The numbers follow the order in which BuildLayout lists the segments: 0 is "+", 1 is the minus
  // sign.
  if (segment == 0)
    onAddFolder();
  else if (segment == 1)
    onRemoveSelectedFolder();
}

void OBConfigureSyncGeneralView::onAddFolder() {
  kit::Window* window = view().window();
  if (!window) return;
  auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Open);
  panel->title = "Add Source Folder";
  panel->canChooseFiles = false;
  panel->canChooseDirectories = true;
  panel->allowsMultipleSelection = true;
  panel->beginSheet(*window, [this, panel](std::vector<std::string> paths) {
    if (!paths.empty()) addTheseFolders(paths);
  });
}

// Without a position the folders go after the last row.
void OBConfigureSyncGeneralView::addTheseFolders(const std::vector<std::string>& items) {
  addTheseFolders(items, static_cast<int>(lstLibPaths.Count()));
}

// Checks all items before adding one, so a refusal leaves the list exactly as it was. The index is
// the row the first folder should get; it matters for drops between rows.
void OBConfigureSyncGeneralView::addTheseFolders(const std::vector<std::string>& items, int index) {
  // A library folder that is the sync's destination is refused (the sync would store its
  // copies over it); one that holds it or lies inside it is said first, as when the
  // destination is chosen.
  std::vector<std::string> taken;
  XStr refusal;
  XStr warning;
  for (const std::string& item : items) {
    std::optional<std::string> path = ItemPath(item);
    // Items that name no path, such as a web link dragged along with folders, are passed over
    // without a message.
    if (!path) continue;
    const XStr folder = XNativePath::Decode(*path);
    PlannedPlace place = CheckPlace(settings(), nullptr, &folder);
    if (!place.refusal.IsEmpty()) {
      // Just the first refusal, and below the first warning, is kept: the user gets one question
      // for the whole set, not one for each folder.
      if (refusal.IsEmpty()) refusal = place.refusal;
      continue;
    }
    if (warning.IsEmpty()) warning = place.warning;
    // The item is kept in its original form, because addCheckedFolders turns it into a path
    // itself.
    taken.push_back(item);
  }
  kit::Window* window = view().window();
  if (!refusal.IsEmpty()) {
    // The others are not added either: the user chooses again, knowing why.
    if (!window) return;
    auto alert = std::make_shared<kit::Alert>();
    alert->messageText = refusal.GetUTF8();
    alert->addButton("Choose Another Folder");
    alert->escapeButton = "Choose Another Folder";
    alert->beginSheet(*window, [this, alert](int) { onAddFolder(); });
    return;
  }
  if (!warning.IsEmpty() && window) {
    auto alert = std::make_shared<kit::Alert>();
    alert->messageText = warning.GetUTF8();
    alert->addButton("Choose Another Folder");
    alert->addButton("Use This Folder");
    alert->escapeButton = "Choose Another Folder";
    // The accepted items and the row are captured by value, as they are needed after this method
    // has ended. Choosing again goes through onAddFolder, which adds at the end of the list and no
    // longer at this row.
    alert->beginSheet(*window, [this, alert, taken, index](int answer) {
      if (answer == kit::Alert::kFirstButton + 1)
        addCheckedFolders(taken, index);
      else
        onAddFolder();
    });
    return;
  }
  addCheckedFolders(taken, index);
}

// Inserts items that have passed the checks of addTheseFolders, then brings the list, the table
// and the settings into step, in that order.
void OBConfigureSyncGeneralView::addCheckedFolders(const std::vector<std::string>& items, int index) {
  // Keeps the position within 0 to the number of folders: with 2 folders an index of 5 becomes 2,
  // which appends, and a negative one becomes 0.
  int at = std::max(0, std::min(index, static_cast<int>(lstLibPaths.Count())));
  std::vector<int> inserted;
  for (const std::string& item : items) {
    std::optional<std::string> path = ItemPath(item);
    if (!path) continue;
    lstLibPaths.Insert(at, XNativePath::Decode(*path).p);
    // Records the row and then moves on, so the items keep their order: two folders put in at 1
    // become rows 1 and 2. The rows are in rising order, so they can be given to the table one
    // after the other.
    inserted.push_back(at++);
  }
  if (inserted.empty()) return;
  // When entries were dropped, the recorded rows may no longer fit the list, so the whole table is
  // loaded again. Otherwise inserting the new rows is enough.
  if (NormaliseFolders(lstLibPaths)) {
    tableFolders->reloadData();
  } else {
    for (int row : inserted) tableFolders->insertSingleRow(row);
  }
  // Runs after the clean-up, so the settings receive the shortened list.
  refreshSettingsFolders();
}

// Drops repeated folders and folders that lie inside another one of the list, and returns whether
// anything was dropped. The rest keep their order and spelling. For "/m/a", "/m", "/m/" the keys
// are "/m" and "/m/a"; the third entry is a repeat, "/m/a" finds its parent "/m", and the list
// becomes just "/m". Folders are compared as text.
bool OBConfigureSyncGeneralView::NormaliseFolders(XStrList& folders) {
  std::set<std::wstring> keys;
  bool changed = false;
  for (int64_t i = 0; i < folders.Count(); ++i)
    if (!keys.insert(FolderKey(folders.GetText(i))).second) changed = true;
  // The loop erases from the set, so it walks over a copy. Erasing a parent early does no harm to
  // its children: of "/a", "/a/b" and "/a/b/c", the last no longer finds "/a/b" but goes on up and
  // finds "/a".
  const std::vector<std::wstring> all(keys.begin(), keys.end());
  for (const std::wstring& key : all) {
    // Up the parents: "/a/b/c" asks for "/a/b/" and "/a/b", then "/a/" and "/a", then "/".
    std::wstring path = key;
    for (;;) {
      const size_t slash = path.rfind(L'/');
      if (slash == std::wstring::npos) break;
      const std::wstring withSlash = path.substr(0, slash + 1);
      const std::wstring without = path.substr(0, slash);
      // Keys have no trailing "/" except the root, so the form with the slash can match just "/".
      // Comparing with the key itself keeps the root from being taken for its own parent and
      // dropped.
      if ((withSlash != key && keys.count(withSlash)) || (!without.empty() && without != key && keys.count(without))) {
        keys.erase(key);
        changed = true;
        break;
      }
      if (without.empty()) break;
      path = without;
    }
  }
  if (!changed) return false;
  XStrList kept;
  // Erasing the key when an entry is kept lets the first entry of each folder through and stops
  // later repeats, whose key is gone by then.
  for (int64_t i = 0; i < folders.Count(); ++i)
    if (keys.erase(FolderKey(folders.GetText(i))) > 0) kept.Add(folders.GetText(i));
  folders.Copy(kept);
  return true;
}

std::string OBConfigureSyncGeneralView::DisplayForm(const XStr& path) { return XPath::GetHomeRelative(path).GetUTF8(); }

// Takes the folder off the list; nothing on disk is touched. An index outside the list, such as a
// negative row when nothing is selected, changes nothing and returns false.
bool OBConfigureSyncGeneralView::removeFolderByIdx(int index) {
  if (index < 0 || index >= lstLibPaths.Count()) return false;
  // The list goes first: the table takes its row count from it, and the two must agree when the
  // row is removed.
  lstLibPaths.Delete(index);
  tableFolders->removeSingleRow(index);
  refreshSettingsFolders();
  // Called by hand so that the minus button matches the selection that is left after the removal.
  selectionDidChange(*tableFolders);
  return true;
}

void OBConfigureSyncGeneralView::onRemoveSelectedFolder() { removeFolderByIdx(tableFolders->selectedRow()); }

// Writes the list back in the form viewDidLoad reads: "/a" and "/b" become "/a\r/b". It has to
// follow each change of lstLibPaths, or the settings keep the old folders.
void OBConfigureSyncGeneralView::refreshSettingsFolders() {
  XStr joined;
  for (int64_t i = 0; i < lstLibPaths.Count(); ++i) {
    if (i > 0) joined += L"\r";
    joined += lstLibPaths.GetText(i);
  }
  settings().SetTag(L"LibPaths", joined.p);
}

// Returns false for a row outside the list as well as for a folder that could not be opened.
// Entries may be stored with "~", which has to be expanded before the path is used.
bool OBConfigureSyncGeneralView::showFolderByIdx(int index) {
  if (index < 0 || index >= lstLibPaths.Count()) return false;
  XStr path(lstLibPaths.GetText(index));
  XPath::ExpandTilde(path);
  return kit::Workspace::openFile(XNativePath::Encode(path.p));
}

// The table menu's commands work on the clicked row, which need not be the selected one that the
// keys and the minus button use.
void OBConfigureSyncGeneralView::onTableShowInFinder() { showFolderByIdx(tableFolders->clickedRow()); }

void OBConfigureSyncGeneralView::onTableRemove() { removeFolderByIdx(tableFolders->clickedRow()); }

// A drop is taken between rows, not onto one, since it inserts and does not replace. One usable
// item is enough; addTheseFolders passes over the others.
bool OBConfigureSyncGeneralView::validateDrop(const std::vector<std::string>& items, int, bool ontoRow) const {
  if (ontoRow) return false;
  for (const std::string& item : items)
    if (ItemPath(item)) return true;
  return false;
}

bool OBConfigureSyncGeneralView::acceptDrop(const std::vector<std::string>& items, int row) {
  addTheseFolders(items, row);
  // Reports the drop as taken even when a refusal or a question follows, because the alert's
  // answer arrives later.
  return true;
}

int OBConfigureSyncGeneralView::numberOfRows(kit::TableView&) { return static_cast<int>(lstLibPaths.Count()); }

kit::CellSpec OBConfigureSyncGeneralView::cellFor(kit::TableView&, const std::string&, int row) {
  kit::CellSpec cell;
  if (row < 0 || row >= lstLibPaths.Count()) return cell;
  XStr path(lstLibPaths.GetText(row));
  // The shown text is made from the stored entry before "~" is expanded; the expanded path is for
  // the icon and the check on disk below. The check is made anew each time the cell is asked for,
  // so a folder that has come back loses its mark when the row is next drawn from here.
  cell.text = DisplayForm(path);
  XPath::ExpandTilde(path);
  const std::string native = XNativePath::Encode(path.p);
  cell.image = kit::Workspace::iconForFile(native, kIconSide);
  // A folder that is not there syncs nothing: say so where the folder is shown, not
  // only in the log of a run that ended incomplete.
  if (!LibraryFolderExists(native)) {
    cell.text += kMissingFolderMark;
    cell.grayed = true;
  }
  return cell;
}

void OBConfigureSyncGeneralView::selectionDidChange(kit::TableView& table) {
  const int row = table.selectedRow();
  // The upper bound guards against a selected row that the list no longer has.
  btnPlusMinus->setSegmentEnabled(1, row >= 0 && row < lstLibPaths.Count());
}

void OBConfigureSyncGeneralView::doubleClicked(kit::TableView&, int row) { showFolderByIdx(row); }

bool OBConfigureSyncGeneralView::startEditingByEnterKey(kit::TableView& table) {
  return showFolderByIdx(table.selectedRow());
}

bool OBConfigureSyncGeneralView::handleDeleteKey(kit::TableView& table) {
  return removeFolderByIdx(table.selectedRow());
}

bool OBConfigureSyncGeneralView::handleNewCommand(kit::TableView&) {
  onAddFolder();
  return true;
}

// --- the options menu ----------------------------------------------------------------

void OBConfigureSyncGeneralView::onOptions(kit::View& sender) { menuOptions->popUp(sender, true); }

void OBConfigureSyncGeneralView::onRemoveSync() {
  kit::Window* window = view().window();
  if (!window) return;
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText = "Remove Sync? (note already synced files are left on device)";
  alert->addButton("No");
  alert->addButton("Yes");
  alert->beginSheet(*window, [this, alert](int answer) {
    if (answer != kit::Alert::kFirstButton + 1) return;
    // This only marks the sync for removal, and the dialog then closes. The tag is set first so
    // that it is already in the settings when the dialog ends.
    settings().SetTag(L"DestroySync", L"1");
    host()->endDialog();
  });
}

void OBConfigureSyncGeneralView::onRescanDatabase() {
  kit::Window* window = view().window();
  if (!window) return;
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText = "Clear internal database (next sync all source files have to be rescanned)?";
  alert->addButton("Yes");
  alert->addButton("No");
  alert->beginSheet(*window, [this, alert](int answer) {
    // In this question "Yes" is the first button, so it is compared with kFirstButton itself,
    // unlike the other alerts here, where the first button is the cautious answer. Without an
    // engine there is no index to clear.
    if (answer != kit::Alert::kFirstButton || !g_Engine) return;
    // The index belongs to the engine and is not picked by this sync's id.
    g_Engine->Indexer().ClearIndex();
    kit::Alert::showMessage(view().window(), "Database cleared.");
  });
}

void OBConfigureSyncGeneralView::onViewLog() {
  XStr log = SyncPaths::LogFile(uniqueid().p, false);
  // The menu item's validate makes the same test, but the log may be gone or emptied by the time
  // the command runs.
  if (log.IsEmpty() || FileSize(log) <= 0) return;
  const std::string path = XNativePath::Encode(log.p);
  // Where no program is set up for text files, the log shows in a window of ours.
  if (!kit::Workspace::openFile(path)) logWindow = WLLogViewer::showFile(path, "Sync Log: " + strShownName);
}

void OBConfigureSyncGeneralView::onBrowseDetailedLogs() {
  XStr folder = SyncPaths::LogFolder(uniqueid().p);
  if (folder.IsEmpty()) return;
  const std::string path = XNativePath::Encode(folder.p);
  // Where no file manager is set up, the folder's logs show in a window of ours.
  if (!kit::Workspace::openFile(path)) logWindow = WLLogViewer::showFolder(path, "Detailed Logs: " + strShownName);
}

// The option is kept by the sync manager under this sync's id and not in a field of the page, so
// the menu's check marks show its present value.
int OBConfigureSyncGeneralView::nextSyncOption() { return clsSyncManager::GetNextSyncOption(uniqueid().p); }

void OBConfigureSyncGeneralView::setNextSyncOption(int option) {
  clsSyncManager::SetNextSyncOption(uniqueid().p, option);
}

// False for a missing path, for a plain file and when the path cannot be examined; with the error
// code it does not throw.
bool OBConfigureSyncGeneralView::LibraryFolderExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Words the destination for the delete question, so the user can tell which sync is meant. Name
// "Car" at "USB" gives “Car” at USB; a name equal to the place gives the quoted name alone; a
// place without a name stands by itself; with neither it says "the destination". The place is the
// first filled one of shown drive name, folder, drive and FTP address.
std::string OBConfigureSyncGeneralView::destinationDescription() {
  std::string name = strShownName;
  if (name.empty() || name == "Undefined") name = settings().GetTag(L"ShownName").GetUTF8();
  std::string where = settings().GetTag(L"Removeable_DriveShowName").GetUTF8();
  if (where.empty()) where = settings().GetTag(L"ShareLocation").GetUTF8();
  if (where.empty()) where = settings().GetTag(L"Removeable_Drive").GetUTF8();
  if (where.empty() && !settings().GetTag(L"FTP_Host").IsEmpty()) {
    // A login written into the host ("user:password@host") is never shown: the host is
    // what follows its last "@".
    std::string host = settings().GetTag(L"FTP_Host").GetUTF8();
    // The search runs from the end because a password may hold an "@" too: "u:p@q@host" is cut
    // down to "host".
    const size_t login = host.rfind('@');
    if (login != std::string::npos) host.erase(0, login + 1);
    where = std::string("ftp://") + host + settings().GetTag(L"FTP_Path").GetUTF8();
  }
  std::string text;
  if (!name.empty() && name != "Undefined") text = "\u201c" + name + "\u201d";
  // A sync still called by its destination (the default name) names it once.
  if (!where.empty() && where != name) text += (text.empty() ? "" : " at ") + where;
  return text.empty() ? std::string("the destination") : text;
}

// One option is set at a time, and 0 stands for none. Two of the choices take effect at once;
// removing all files goes through a question first.
void OBConfigureSyncGeneralView::chooseNextSyncOption(int option) {
  // The chosen option chosen again is cleared: a second click takes a one-shot option
  // back before the next run uses it.
  if (nextSyncOption() == option) {
    setNextSyncOption(0);
    return;
  }
  if (option != kNextSyncRemoveAll) {
    setNextSyncOption(option);
    return;
  }
  // Emptying the destination waits for the next run, which may start by itself: it is
  // armed only after a question whose default is No.
  kit::Window* window = view().window();
  if (!window) return;
  const std::string destination = destinationDescription();
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText = "Delete all files from " + destination + " on the next sync?";
  alert->informativeText =
      "The next sync, also one that starts by itself, removes every file this sync has put on " + destination +
      ". Your library is not touched. Choose \u201cDelete all files from the destination\u201d again to take this "
      "back before that sync runs.";
  alert->addButton("No");
  alert->addButton("Delete on Next Sync");
  // Until the second button is pressed nothing is stored, so with "No" an option chosen earlier
  // stays in force.
  alert->beginSheet(*window, [this, alert](int answer) {
    if (answer == kit::Alert::kFirstButton + 1) setNextSyncOption(kNextSyncRemoveAll);
  });
}

// The validate callbacks work out each item's state from the settings and files of that moment, so
// the menu can be built once in viewDidLoad and still be right later. The callbacks capture the
// page, which must outlive the menu.
std::unique_ptr<kit::Menu> OBConfigureSyncGeneralView::MakeOptionsMenu() {
  auto menu = std::make_unique<kit::Menu>();
  menu->addItem("Change Location...", [this](kit::MenuItem&) { onChangeLocation(); })->validate =
      [this](kit::MenuItem&) {
        const SyncDestinationKind* kind = SyncDestinationTypes::Find(SyncDestinationTypes::Of(settings()));
        // A type without an entry in the table gives null and disables the item.
        return kind && kind->locationOnThisComputer;
      };
  menu->addItem("Remove Sync...", [this](kit::MenuItem&) { onRemoveSync(); });
  menu->addItem("Clear Library Database...", [this](kit::MenuItem&) { onRescanDatabase(); });
  menu->addSeparator();
  menu->addItem("View Sync Log", [this](kit::MenuItem&) { onViewLog(); })->validate = [this](kit::MenuItem&) {
    XStr log = SyncPaths::LogFile(uniqueid().p, false);
    return !log.IsEmpty() && FileSize(log) > 0;
  };
  menu->addItem("Show Detailed Logs", [this](kit::MenuItem&) { onBrowseDetailedLogs(); })->validate =
      [this](kit::MenuItem&) {
        XStr folder = SyncPaths::LogFolder(uniqueid().p);
        std::error_code error;
        return !folder.IsEmpty() && std::filesystem::is_directory(XNativePath::Encode(folder.p), error);
      };
  menu->addSeparator();
  // Serves as a heading for the three choices below: its validate returns false, so it cannot be
  // chosen.
  menu->addItem("On the next sync:", [](kit::MenuItem&) {})->validate = [](kit::MenuItem&) { return false; };
  struct Choice {
    const char* title;
    int option;
  };
  for (const Choice& choice : {Choice{"Check the files on the destination", kNextSyncCheck},
                               Choice{"Sync every file again", kNextSyncAll},
                               Choice{"Delete all files from the destination", kNextSyncRemoveAll}}) {
    // Copied out of the loop variable, since the list it refers to is gone by the time the
    // callbacks run.
    const int option = choice.option;
    kit::MenuItem* item = menu->addItem(choice.title, [this, option](kit::MenuItem&) { chooseNextSyncOption(option); });
    item->setTag(option);
    // Updates the check mark and returns true in every case: the checked item must stay clickable,
    // because choosing it again is how an option is taken back.
    item->validate = [this, option](kit::MenuItem& self) {
      self.setChecked(nextSyncOption() == option);
      return true;
    };
  }
  return menu;
}

std::unique_ptr<kit::Menu> OBConfigureSyncGeneralView::MakeTableMenu() {
  auto menu = std::make_unique<kit::Menu>();
  // Shared by both items: a click outside the rows, or on a row the list no longer has, leaves
  // them disabled.
  auto onFolderRow = [this](kit::MenuItem&) {
    const int row = tableFolders->clickedRow();
    return row >= 0 && row < lstLibPaths.Count();
  };
  menu->addItem("Show in File Manager", [this](kit::MenuItem&) { onTableShowInFinder(); })->validate = onFolderRow;
  menu->addItem("Remove from List", [this](kit::MenuItem&) { onTableRemove(); })->validate = onFolderRow;
  return menu;
}
