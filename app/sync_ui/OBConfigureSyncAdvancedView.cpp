/*
 * Edits the schedule, transfer, album art and file options of one sync directly in the settings
 * tag owned by the page's host. viewDidLoad translates the stored tags into plain fields and
 * showState copies those into the controls. After that each control's callback updates its field
 * and calls the matching action, which writes the tags at once, so there is no separate save step.
 * Options the destination does not announce in SyncSupports are shown disabled, and their actions
 * write nothing. The host and its settings must exist before the view loads.
 */
#include "app/sync_ui/OBConfigureSyncAdvancedView.h"

#include <cstdio>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/sync_ui/KVCFlippedView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

// Only ever a display text: the two controls that show it are disabled, and their actions check
// the support flag before storing.
constexpr char kNotOffered[] = "(not offered by this destination)";

// The re-sync entries stored as their hour counts rather than as their texts.
struct NamedInterval {
  const char* text;
  int hours;
};
// A week is 7 x 24 = 168 hours and a month counts as 30 days, 720 hours. The texts must equal
// those in strResyncValues, because viewDidLoad and onWhenToSync translate by comparing them.
constexpr NamedInterval kNamedIntervals[] = {
    {"Once a Day", 24}, {"Once a Week", 168}, {"Every Two Weeks", 336}, {"Once a Month", 720}};

// Some tags read through this hold a whole menu text, such as "80 KB/s" in ThrottleKBs, so the
// page relies on the conversion taking the leading digits and ignoring the rest.
int64_t Number(NTag& settings, const wchar_t* name) { return XStr2Number::Str_Int64(settings.GetTag(name).p); }

std::string Text(NTag& settings, const wchar_t* name) { return settings.GetTag(name).GetUTF8(); }

void Store(NTag& settings, const wchar_t* name, const std::string& value) {
  settings.SetTag(name, XStr::FromUTF8(value.c_str()).p);
}

void StoreFlag(NTag& settings, const wchar_t* name, bool on) { settings.SetTag(name, on ? L"1" : L"0"); }

// Empties the menu first, so an extra entry and separator added by SelectOrAdd do not pile up when
// showState runs again.
void Fill(kit::PopUpButton& popUp, const std::vector<std::string>& entries) {
  popUp.removeAllItems();
  for (const std::string& entry : entries) popUp.addItem(entry);
}

// Selects the entry with this text; a stored text the list lacks ("6 hours", "1:30") is
// shown as an entry of its own after the standard ones, so that it is neither lost nor
// shown as something else.
void SelectOrAdd(kit::PopUpButton& popUp, const std::string& text) {
  if (popUp.selectItemWithTitle(text)) return;
  popUp.addSeparator();
  popUp.selectItemAtIndex(popUp.addItem(text));
}

// Puts the label in column 0 and the menu in column 1 and moves the shared row counter on, so the
// order of the calls is the order on the page.
kit::PopUpButton* AddRow(kit::View& grid, int& row, const std::string& title) {
  grid.addToGrid<kit::Label>({row, 0}, title);
  auto* popUp = grid.addToGrid<kit::PopUpButton>({row, 1});
  ++row;
  return popUp;
}

void Heading(kit::View& grid, int& row, const std::string& title) {
  auto* label = grid.addToGrid<kit::Label>({row++, 0, 1, 3}, title);
  label->setBold(true);
}

void BuildLayout(OBConfigureSyncAdvancedView& owner) {
  using Page = OBConfigureSyncAdvancedView;
  auto view = std::make_unique<KVCFlippedView>(kit::Layout::Vertical);
  view->setMargins(4, 0, 0, 0);
  auto grid = std::make_unique<kit::View>(kit::Layout::Grid);
  grid->setSpacing(6);
  // Column 2 takes the spare width, which keeps the labels and menus together at the left.
  grid->setColumnStretch(2, 1);
  int row = 0;

  Heading(*grid, row, "Schedule");
  owner.popWhenToSync = AddRow(*grid, row, "Sync:");
  Fill(*owner.popWhenToSync, Page::whenToSyncValues());
  // The position itself is the stored value here. Menus that SelectOrAdd may extend go by their
  // title instead, since an added entry has no position in the standard list.
  owner.popWhenToSync->onSelect = [&owner](int index) {
    owner.idxWhenToSync = index;
    owner.onWhenToSync();
  };
  // Not filled here, because its entries depend on the stored value; showState fills it, as it
  // does the hour, throttle and free space menus.
  owner.popResync = AddRow(*grid, row, "Sync again after:");
  owner.popResync->onSelect = [&owner](int) {
    owner.strResync = owner.popResync->titleOfSelectedItem();
    owner.onWhenToSync();
  };
  // The row counter stays as it is, so that the two hour menus added below land beside this check
  // box; that later call moves it on.
  owner.checkBetweenHours = grid->addToGrid<kit::Button>({row, 0}, "Only between", kit::Button::Kind::CheckBox);
  owner.checkBetweenHours->setAction([&owner] {
    owner.bBetweenHours = owner.checkBetweenHours->checked();
    owner.onWhenToSync();
  });
  auto hours = std::make_unique<kit::View>(kit::Layout::Horizontal);
  hours->setMargins(0);
  owner.popHourFrom = hours->add<kit::PopUpButton>();
  hours->add<kit::Label>("and");
  owner.popHourTo = hours->add<kit::PopUpButton>();
  hours->addStretch();
  owner.popHourFrom->onSelect = [&owner](int) {
    owner.strHourFrom = owner.popHourFrom->titleOfSelectedItem();
    owner.onWhenToSync();
  };
  owner.popHourTo->onSelect = [&owner](int) {
    owner.strHourTo = owner.popHourTo->titleOfSelectedItem();
    owner.onWhenToSync();
  };
  grid->addView(std::move(hours), kit::GridCell{row++, 1, 1, 2});

  Heading(*grid, row, "Transfer");
  owner.popThrottle = AddRow(*grid, row, "Throttle:");
  owner.popThrottle->onSelect = [&owner](int) {
    owner.strThrottleSync = owner.popThrottle->titleOfSelectedItem();
    owner.onThrottleSync();
  };
  owner.popWriteUntil = AddRow(*grid, row, "Stop the sync when:");
  owner.popWriteUntil->onSelect = [&owner](int) {
    owner.strWriteUntil = owner.popWriteUntil->titleOfSelectedItem();
    owner.onWriteUntil();
  };
  grid->addToGrid<kit::Label>({row, 0}, "Also copy files ending in:");
  owner.editAdditional = grid->addToGrid<kit::TextField>({row++, 1, 1, 2});
  owner.editAdditional->onCommit = [&owner] {
    owner.strSyncAdditional = owner.editAdditional->text();
    owner.onSyncAdditional();
  };

  Heading(*grid, row, "Album art");
  owner.popArtMode = AddRow(*grid, row, "Album art:");
  Fill(*owner.popArtMode, Page::artModeValues());
  owner.popArtMode->onSelect = [&owner](int index) {
    owner.idxArtMode = index;
    owner.onArtHandling();
  };
  owner.popMaxArtSize = AddRow(*grid, row, "Largest picture:");
  Fill(*owner.popMaxArtSize, Page::maxArtSizeValues());
  owner.popMaxArtSize->onSelect = [&owner](int index) {
    owner.idxMaxArtSize = index;
    owner.onArtHandling();
  };
  view->addView(std::move(grid));

  view->addSpacing(6);
  auto* files = view->add<kit::Label>("Tags and files");
  files->setBold(true);
  // Describes one check box: the outlet to set, the field that mirrors it and the action that
  // stores the field. A new check box needs an entry in the table below and a line in showState.
  struct Check {
    kit::Button** outlet;
    const char* title;
    bool Page::*flag;
    void (Page::*action)();
  };
  const Check checks[] = {
      {&owner.checkRewriteTags, "Rewrite the tags of stored files", &Page::bRewriteTags, &Page::onRewriteTags},
      {&owner.checkRemoveMultiArtists,
       "Keep only the first artist, album artist, composer, genre and style", &Page::bRemoveMultiArtists,
       &Page::onRemoveMultiArtists},
      {&owner.checkArtistFromAlbumArtist, "Use the album artist as the artist", &Page::bArtistFromAlbumArtist,
       &Page::onPopulate},
      {&owner.checkDeleteDestination, "Delete files on the destination whose source file is gone",
       &Page::bDeleteDestination, &Page::onDeleteDestination},
      {&owner.checkFileSize, "Check the size of every stored file", &Page::bCheckFileSize, &Page::onCheckSize},
      {&owner.checkEject, "Eject the disk when the sync is done", &Page::bEject, &Page::onEjectRemovable},
  };
  for (const Check& check : checks) {
    kit::Button* button = view->add<kit::Button>(check.title, kit::Button::Kind::CheckBox);
    *check.outlet = button;
    // Copied out of the entry because the table is a local variable, gone by the time the button
    // is clicked.
    const auto flag = check.flag;
    const auto action = check.action;
    button->setAction([&owner, button, flag, action] {
      // The field is set before the action runs, since the actions take no argument and read the
      // field.
      owner.*flag = button->checked();
      (owner.*action)();
    });
  }
  view->addStretch();
  owner.setView(std::move(view));
}

const bool registered =
    kit::Resources::registerLayout<OBConfigureSyncAdvancedView>("OBConfigureSyncAdvancedView", BuildLayout);

}  // namespace

OBConfigureSyncAdvancedView::OBConfigureSyncAdvancedView() : OBConfigureSyncPage("OBConfigureSyncAdvancedView") {
  (void)registered;
  setTitle(kTitle);
}

OBConfigureSyncAdvancedView::~OBConfigureSyncAdvancedView() = default;

// Dereferences the host and its settings without a check, so neither an action nor viewDidLoad may
// run before the page has a host with settings.
NTag& OBConfigureSyncAdvancedView::settings() { return *host()->settings(); }

// Hours have no leading zero, the same form HoursText gives, so a stored 900 becomes "9:00" and
// finds its entry instead of being added as an extra one.
const std::vector<std::string>& OBConfigureSyncAdvancedView::arrHours() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> hours;
    for (int hour = 0; hour < 24; ++hour) hours.push_back(std::to_string(hour) + ":00");
    return hours;
  }();
  return values;
}

// The plain entries must keep the wording viewDidLoad builds, "1 hour" and otherwise "N hours"; a
// different wording would make a stored value appear as an additional entry.
const std::vector<std::string>& OBConfigureSyncAdvancedView::strResyncValues() {
  static const std::vector<std::string> values = {"(never)",  "1 hour",     "2 hours",     "4 hours",
                                                  "8 hours",  "16 hours",   "Once a Day",  "Once a Week",
                                                  "Every Two Weeks", "Once a Month"};
  return values;
}

// The first entry stands for a stored zero and is picked by its position at the front. The others
// must read as the number followed by " KB/s", which is how viewDidLoad rebuilds them.
const std::vector<std::string>& OBConfigureSyncAdvancedView::strThrottleSyncValues() {
  static const std::vector<std::string> values = {"(no throttle)", "10 KB/s",  "20 KB/s",  "40 KB/s",
                                                  "80 KB/s",       "160 KB/s", "240 KB/s", "480 KB/s",
                                                  "620 KB/s",      "860 KB/s", "1000 KB/s"};
  return values;
}

// Stored and compared as whole texts, so changing the wording of an entry makes settings that hold
// the old text show it as an extra entry.
const std::vector<std::string>& OBConfigureSyncAdvancedView::strWriteUntilValues() {
  static const std::vector<std::string> values = {
      "25MB free space remains",  "50MB free space remains",  "100MB free space remains",
      "200MB free space remains", "400MB free space remains", "500MB free space remains",
      "750MB free space remains", "1000MB free space remains", "100MB has been written",
      "200MB has been written",   "400MB has been written",   "500MB has been written",
      "750MB has been written",   "1000MB has been written"};
  return values;
}

// ArtMode stores the position in this list, so entries may be added at the end, but reordering
// them would change the meaning of settings already stored.
const std::vector<std::string>& OBConfigureSyncAdvancedView::artModeValues() {
  static const std::vector<std::string> values = {"Import folder.jpg if no art", "No import", "Remove Art",
                                                  "Export folder.jpg", "Export folder.jpg, remove internal Art"};
  return values;
}

// The chosen text is stored and found again by its leading number, so that number has to be
// different for each entry; the position is not stored.
const std::vector<std::string>& OBConfigureSyncAdvancedView::maxArtSizeValues() {
  static const std::vector<std::string> values = {
      "(any)",          "150x150 pixels", "200x200 pixels", "300x300 pixels", "400x400 pixels",  "500x500 pixels",
      "600x600 pixels", "700x700 pixels", "800x800 pixels", "900x900 pixels", "1000x1000 pixels"};
  return values;
}

// The position is stored as WhenSync, so the order of the two entries is part of the stored
// format.
const std::vector<std::string>& OBConfigureSyncAdvancedView::whenToSyncValues() {
  static const std::vector<std::string> values = {"Automatically, when the destination is there",
                                                  "Only when I ask for it"};
  return values;
}

// Turns a time stored as a plain number into text by putting a colon before the last two digits.
// Padding to three digits leaves something in front of it: 0 gives "000" and "0:00", 930 gives
// "9:30", 1300 gives "13:00".
std::string OBConfigureSyncAdvancedView::HoursText(int64_t hhmm) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(hhmm));
  std::string text(digits);
  text.insert(text.size() - 2, ":");
  return text;
}

void OBConfigureSyncAdvancedView::viewDidLoad() {
  NTag& s = settings();
  const int64_t supports = Number(s, L"SyncSupports");
  idxWhenToSync = static_cast<int>(Number(s, L"WhenSync"));

  const int64_t resync = Number(s, L"ReSync");
  // A value of 6 becomes "6 hours", which the menu lacks and SelectOrAdd then adds. 24 first
  // becomes "24 hours" and is replaced by "Once a Day" in the loop below.
  strResync = resync < 1 ? "(never)" : resync == 1 ? "1 hour" : std::to_string(resync) + " hours";
  for (const NamedInterval& named : kNamedIntervals)
    if (resync == named.hours) strResync = named.text;

  bBetweenHours = Number(s, L"SyncBetweenHours") != 0;
  strHourFrom = HoursText(Number(s, L"OnlyBetweenHoursFrom"));
  strHourTo = HoursText(Number(s, L"OnlyBetweenHoursTo"));

  const int64_t throttle = Number(s, L"ThrottleKBs");
  strThrottleSync = throttle != 0 ? std::to_string(throttle) + " KB/s" : strThrottleSyncValues().front();

  // Each bit in SyncSupports both enables a control and lets its tag be read; without the bit the
  // field keeps its initial value and the control is disabled.
  if (supports & kSupportsEject) {
    supportEject = true;
    bEject = Number(s, L"AutoEject") != 0;
  }
  if (supports & kSupportsAdditionalFiles) {
    supportAdditionalFiles = true;
    strSyncAdditional = Text(s, L"AdditionalExt");
  }
  if (supports & kSupportsFreeSpace) {
    supportFreeSpace = true;
    strWriteUntil = Text(s, L"WriteUntil");
  }

  idxArtMode = static_cast<int>(Number(s, L"ArtMode"));
  const int64_t artSize = Number(s, L"ArtSize");
  // A size that matches no entry falls back to the first one. A stored 300 matches "300x300
  // pixels" and gives index 3.
  idxMaxArtSize = 0;
  for (size_t i = 0; i < maxArtSizeValues().size(); ++i) {
    if (XStr2Number::Str_Int64(XStr::FromUTF8(maxArtSizeValues()[i].c_str()).p) == artSize) {
      idxMaxArtSize = static_cast<int>(i);
      break;
    }
  }

  bRewriteTags = Number(s, L"RewriteTags") != 0;
  bRemoveMultiArtists = Number(s, L"RemoveMultiArtists") != 0;
  bArtistFromAlbumArtist = Number(s, L"PopulateArtistFromAlbumArtist") != 0;
  bDeleteDestination = Number(s, L"DelMissingFiles") != 0;
  if (supports & kSupportsFileSizes) {
    supportFileSizes = true;
    bCheckFileSize = Number(s, L"CheckFileSizes") != 0;
  }
  // Comes last, because showState reads only the fields filled above and not the settings.
  showState();
}

void OBConfigureSyncAdvancedView::showState() {
  // Any stored value other than 0 is shown as the second entry, but the field keeps the value, and
  // onWhenToSync writes it back unchanged unless the user picks an entry.
  popWhenToSync->selectItemAtIndex(idxWhenToSync == 0 ? 0 : 1);
  Fill(*popResync, strResyncValues());
  SelectOrAdd(*popResync, strResync);
  checkBetweenHours->setChecked(bBetweenHours);
  Fill(*popHourFrom, arrHours());
  SelectOrAdd(*popHourFrom, strHourFrom);
  Fill(*popHourTo, arrHours());
  SelectOrAdd(*popHourTo, strHourTo);
  Fill(*popThrottle, strThrottleSyncValues());
  SelectOrAdd(*popThrottle, strThrottleSync);

  popWriteUntil->removeAllItems();
  if (supportFreeSpace) {
    Fill(*popWriteUntil, strWriteUntilValues());
    // With no stored text there is nothing to look up, and calling SelectOrAdd would add a blank
    // entry to the menu.
    if (!strWriteUntil.empty()) SelectOrAdd(*popWriteUntil, strWriteUntil);
  } else {
    popWriteUntil->addItem(kNotOffered);
  }
  popWriteUntil->setEnabled(supportFreeSpace);
  editAdditional->setText(strSyncAdditional);
  editAdditional->setPlaceholder(supportAdditionalFiles ? ".cue;.log;.pdf" : kNotOffered);
  editAdditional->setEnabled(supportAdditionalFiles);

  // A stored mode outside the list is not passed to the menu. The picture size needs no such test,
  // as viewDidLoad takes its index from the list itself.
  if (idxArtMode >= 0 && idxArtMode < popArtMode->count()) popArtMode->selectItemAtIndex(idxArtMode);
  popMaxArtSize->selectItemAtIndex(idxMaxArtSize);

  checkRewriteTags->setChecked(bRewriteTags);
  checkRemoveMultiArtists->setChecked(bRemoveMultiArtists);
  checkArtistFromAlbumArtist->setChecked(bArtistFromAlbumArtist);
  checkDeleteDestination->setChecked(bDeleteDestination);
  checkFileSize->setChecked(bCheckFileSize);
  checkFileSize->setEnabled(supportFileSizes);
  checkEject->setChecked(bEject);
  checkEject->setEnabled(supportEject);
}

// Serves all the schedule controls and writes their five tags together, whichever one changed, so
// every schedule field has to hold its loaded value before the first call.
void OBConfigureSyncAdvancedView::onWhenToSync() {
  NTag& s = settings();
  s.SetTag(L"WhenSync", XStr(static_cast<long long>(idxWhenToSync)).p);
  // Only the four named intervals are translated, "Once a Week" to "168" for example, because
  // their texts contain no number to read back. "4 hours" is stored as it stands.
  std::string resync = strResync;
  for (const NamedInterval& named : kNamedIntervals)
    if (strResync == named.text) resync = std::to_string(named.hours);
  Store(s, L"ReSync", resync);
  StoreFlag(s, L"SyncBetweenHours", bBetweenHours);
  // The reverse of HoursText: "9:30" becomes "930" and "13:00" becomes "1300". "0:00" is stored as
  // "000", which reads back as zero.
  auto withoutColons = [](std::string text) {
    std::erase(text, ':');
    return text;
  };
  Store(s, L"OnlyBetweenHoursFrom", withoutColons(strHourFrom));
  Store(s, L"OnlyBetweenHoursTo", withoutColons(strHourTo));
}

// Stores the menu text with its unit; viewDidLoad reads only the number. "(no throttle)" has no
// digits and counts on being read as zero.
void OBConfigureSyncAdvancedView::onThrottleSync() { Store(settings(), L"ThrottleKBs", strThrottleSync); }

// The test keeps the tag of a destination without this option as it was, instead of overwriting it
// with a field that was never loaded.
void OBConfigureSyncAdvancedView::onWriteUntil() {
  if (supportFreeSpace) Store(settings(), L"WriteUntil", strWriteUntil);
}

// Serves both art menus and writes both tags: the mode as a position, the size as the text of its
// entry. The range test protects the list access.
void OBConfigureSyncAdvancedView::onArtHandling() {
  settings().SetTag(L"ArtMode", XStr(static_cast<long long>(idxArtMode)).p);
  if (idxMaxArtSize >= 0 && static_cast<size_t>(idxMaxArtSize) < maxArtSizeValues().size())
    Store(settings(), L"ArtSize", maxArtSizeValues()[idxMaxArtSize]);
}

void OBConfigureSyncAdvancedView::onSyncAdditional() {
  if (supportAdditionalFiles) Store(settings(), L"AdditionalExt", strSyncAdditional);
}

void OBConfigureSyncAdvancedView::onRewriteTags() { StoreFlag(settings(), L"RewriteTags", bRewriteTags); }

void OBConfigureSyncAdvancedView::onRemoveMultiArtists() {
  StoreFlag(settings(), L"RemoveMultiArtists", bRemoveMultiArtists);
}

// Its check box is the one for using the album artist as the artist.
void OBConfigureSyncAdvancedView::onPopulate() {
  StoreFlag(settings(), L"PopulateArtistFromAlbumArtist", bArtistFromAlbumArtist);
}

void OBConfigureSyncAdvancedView::onDeleteDestination() {
  StoreFlag(settings(), L"DelMissingFiles", bDeleteDestination);
}

// Like the eject and additional file actions, it stores only what the destination supports, so an
// unloaded field cannot replace an existing tag.
void OBConfigureSyncAdvancedView::onCheckSize() {
  if (supportFileSizes) StoreFlag(settings(), L"CheckFileSizes", bCheckFileSize);
}

void OBConfigureSyncAdvancedView::onEjectRemovable() {
  if (supportEject) StoreFlag(settings(), L"AutoEject", bEject);
}
