/*
 * Ties a grid of controls to the sync's settings copy by row number. The layout code creates the
 * controls and stores them in the page's per-row arrays. When the view loads, the settings are
 * read into the value arrays and the controls. From then on a control's callback puts its new
 * value into the array and calls the row's handler, which writes the setting from the array.
 * Folder templates take another path: a sheet edits them and its callback stores the result.
 */
#include "app/sync_ui/OBConfigureSyncPlaylistsView.h"

#include <memory>

#include "app/kit/Button.h"
#include "app/kit/Formatter.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/KVCFlippedView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBNamingSheet.h"
#include "app/sync_ui/OBSelectAlbums.h"
#include "foundation/text/XStr2Number.h"
#include "sync/clsASync.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

// The last slot of the per-row arrays, so it must stay below kRows.
constexpr int kChosenRow = 5;
// Counts above this make no sense for a device and would only slow a run down.
constexpr double kMaxCount = 99999;

// One counted selection: its switch, count and source on the first line, tag option and
// folder below.
void AddSelection(OBConfigureSyncPlaylistsView& owner, kit::View& view, int row) {
  // Rows count from 1 and the table from 0: row 3 takes entry 2, "Random Albums".
  const OBConfigureSyncPlaylistsView::Selection& s = OBConfigureSyncPlaylistsView::Selections()[row - 1];
  auto line = std::make_unique<kit::View>(kit::Layout::Horizontal);
  line->setSpacing(6);
  owner.checks[row] = line->add<kit::Button>(s.title, kit::Button::Kind::CheckBox);
  owner.checks[row]->setFixedWidth(130);
  // The array is set before the handler runs, because onToggle reads toggles and not the control.
  // The lambda holds the page by reference, so the page has to outlive its controls.
  owner.checks[row]->setAction([&owner, row] {
    owner.toggles[row] = owner.checks[row]->checked();
    owner.onToggle(row);
  });
  owner.numberFields[row] = line->add<kit::TextField>();
  owner.numberFields[row]->setFormatter(std::make_shared<kit::NumberFormatter>(0, 1.0, kMaxCount));
  owner.numberFields[row]->setFixedWidth(64);
  owner.numberFields[row]->setAlignment(kit::TextAlignment::Right);
  owner.numberFields[row]->onCommit = [&owner, row] {
    // A field without a value leaves the old count in place, and onNum then stores that one again.
    // The cast drops any fraction.
    if (std::optional<double> value = owner.numberFields[row]->value()) owner.counts[row] = static_cast<int>(*value);
    owner.onNum(row);
  };
  line->add<kit::Label>(s.unit);
  owner.sourcePickers[row] = line->add<kit::PopUpButton>();
  for (const char* title : OBConfigureSyncPlaylistsView::SourceTitles()) owner.sourcePickers[row]->addItem(title);
  // The index itself becomes the setting: 0 for the whole library, 1 for the filtered one.
  owner.sourcePickers[row]->onSelect = [&owner, row](int index) {
    owner.sources[row] = index;
    owner.onSource(row);
  };
  line->addStretch();
  view.addView(std::move(line));

  auto second = std::make_unique<kit::View>(kit::Layout::Horizontal);
  second->setMargins(24, 0, 0, 0);
  second->setSpacing(6);
  owner.optionPickers[row] = second->add<kit::PopUpButton>();
  for (const char* title : OBConfigureSyncPlaylistsView::OptionTitles()) owner.optionPickers[row]->addItem(title);
  owner.optionPickers[row]->onSelect = [&owner, row](int index) {
    owner.options[row] = index;
    owner.onOptions(row);
  };
  owner.folderLabels[row] = second->add<kit::Label>();
  // A template is long: it breaks into lines rather than widening the window.
  owner.folderLabels[row]->setWraps(true);
  owner.folderLabels[row]->setExpands(true, false);
  owner.folderLabels[row]->setIdentifier("folder" + std::to_string(row));
  owner.btnWriteTo[row] = second->add<kit::Button>("Folder\u2026");
  owner.btnWriteTo[row]->setAction([&owner, row] { owner.onWriteTo(row); });
  view.addView(std::move(second));
}

// Rows 0 and 5 get only a check box here, so their number fields, pickers and folder labels stay
// null. Code that goes through those arrays has to keep to rows 1 to 4 or test for null.
void BuildLayout(OBConfigureSyncPlaylistsView& owner) {
  auto view = std::make_unique<KVCFlippedView>(kit::Layout::Vertical);
  view->setMargins(4, 0, 0, 0);
  view->setSpacing(6);
  owner.checks[0] = view->add<kit::Button>("Sync the library files chosen by the filters",
                                           kit::Button::Kind::CheckBox);
  owner.checks[0]->setAction([&owner] {
    owner.toggles[0] = owner.checks[0]->checked();
    owner.onToggle(0);
  });
  auto* note = view->add<kit::Label>(
      "Smart playlists are stored beside them, each in a folder of its own. Those from the filtered library "
      "take only files that pass every filter.");
  note->setWraps(true);
  note->setExpands(true, false);
  view->addSpacing(6);
  for (int row = 1; row <= 4; ++row) {
    AddSelection(owner, *view, row);
    view->addSpacing(6);
  }
  auto chosen = std::make_unique<kit::View>(kit::Layout::Horizontal);
  chosen->setSpacing(6);
  owner.checks[kChosenRow] = chosen->add<kit::Button>("Chosen Albums", kit::Button::Kind::CheckBox);
  owner.checks[kChosenRow]->setFixedWidth(130);
  owner.checks[kChosenRow]->setAction([&owner] {
    owner.toggles[kChosenRow] = owner.checks[kChosenRow]->checked();
    owner.onToggle(kChosenRow);
  });
  owner.btnChooseAlbums = chosen->add<kit::Button>("Choose Albums\u2026");
  owner.btnChooseAlbums->setAction([&owner] { owner.onChooseAlbums(); });
  chosen->addStretch();
  view->addView(std::move(chosen));
  view->addStretch();
  owner.setView(std::move(view));
}

// Runs during static initialisation, so the layout is registered before a page is made in normal
// use.
const bool registered =
    kit::Resources::registerLayout<OBConfigureSyncPlaylistsView>("OBConfigureSyncPlaylistsView", BuildLayout);

// Callers pass c_str() of the returned temporary, which is valid only until the end of that full
// expression.
std::wstring Decimal(int value) { return std::to_wstring(value); }

}  // namespace

// The order of the entries is the order of rows 1 to 4. The table is built on the first call and
// kept, so the template pointers put into it must stay valid for the rest of the run.
const std::array<OBConfigureSyncPlaylistsView::Selection, 4>& OBConfigureSyncPlaylistsView::Selections() {
  static const std::array<Selection, 4> rows = {{
      {"New Albums", "albums", L"SPLNewAlbums", L"SPLNewAlbumCount", 10, L"SPLNewAlbumsSource", L"SPLNewAlbumOpt",
       L"SPLNewAlbumFolder", clsASync::DefaultSelectionTemplate(L"SPLNewAlbumFolder")},
      {"New Tracks", "tracks", L"SPLNewTracks", L"SPLNewTrackCount", 100, L"SPLNewTracksSource", L"SPLNewTrackOpt",
       L"SPLNewTrackFolder", clsASync::DefaultSelectionTemplate(L"SPLNewTrackFolder")},
      {"Random Albums", "albums", L"SPLRndAlbums", L"SPLRndAlbumCount", 10, L"SPLRndAlbumsSource", L"SPLRndAlbumOpt",
       L"SPLRndAlbumFolder", clsASync::DefaultSelectionTemplate(L"SPLRndAlbumFolder")},
      {"Random Tracks", "tracks", L"SPLRndTracks", L"SPLRndTrackCount", 100, L"SPLRndTracksSource", L"SPLRndTrackOpt",
       L"SPLRndTrackFolder", clsASync::DefaultSelectionTemplate(L"SPLRndTrackFolder")},
  }};
  return rows;
}

// Stored settings hold these positions, so reordering the titles would change what existing syncs
// mean.
const std::array<const char*, 2>& OBConfigureSyncPlaylistsView::SourceTitles() {
  static const std::array<const char*, 2> titles = {"from the whole library", "from the filtered library"};
  return titles;
}

// Positions are stored here too. A further entry also needs the upper limit of 2 in viewDidLoad
// raised, or it would be shown as the first one.
const std::array<const char*, 3>& OBConfigureSyncPlaylistsView::OptionTitles() {
  static const std::array<const char*, 3> titles = {"Tags unchanged", "Playlist name as Genre",
                                                    "Playlist name as Album"};
  return titles;
}

// The name given to the base is the one BuildLayout is registered under; change both together.
OBConfigureSyncPlaylistsView::OBConfigureSyncPlaylistsView() : OBConfigureSyncPage("OBConfigureSyncPlaylistsView") {
  (void)registered;
  setTitle(kTitle);
}

// Needs the host, which the configure view sets right after making the page and before its view
// loads.
NTag& OBConfigureSyncPlaylistsView::settings() { return *host()->settings(); }

// Only reads: a default shown this way is not written to the settings.
XStr OBConfigureSyncPlaylistsView::valueOrDefault(const wchar_t* key, const wchar_t* fallback) {
  XStr value = settings().GetTag(key);
  return value.IsEmpty() ? XStr(fallback) : value;
}

// A value that is already there wins, so switching a selection off and on again keeps the user's
// count and template.
void OBConfigureSyncPlaylistsView::storeDefault(const wchar_t* key, const wchar_t* fallback) {
  if (settings().GetTag(key).IsEmpty()) settings().SetTag(key, fallback);
}

void OBConfigureSyncPlaylistsView::viewDidLoad() {
  NTag& s = settings();
  // The setting is negative, the check box positive: 0 checks the box and any other number clears
  // it.
  toggles[0] = XStr2Number::Str_Int64(s.GetTag(L"SPLNoSyncMain").p) == 0;
  checks[0]->setChecked(toggles[0]);
  for (int row = 1; row <= 4; ++row) {
    const Selection& sel = Selections()[row - 1];
    toggles[row] = XStr2Number::Str_Int64(s.GetTag(sel.flagKey).p) != 0;
    checks[row]->setChecked(toggles[row]);
    // With no "SPLNewTrackCount" the text "100" is parsed and shown; a stored "0" is not empty and
    // stays 0.
    counts[row] = static_cast<int>(
        XStr2Number::Str_Int64(valueOrDefault(sel.countKey, Decimal(sel.defaultCount).c_str()).p));
    numberFields[row]->setText(std::to_string(counts[row]));
    sources[row] = static_cast<int>(XStr2Number::Str_Int64(s.GetTag(sel.sourceKey).p));
    // Any source but 0 means the filtered library to the run; the choice shows it so.
    sourcePickers[row]->selectItemAtIndex(sources[row] == 0 ? 0 : 1);
    options[row] = static_cast<int>(XStr2Number::Str_Int64(s.GetTag(sel.optionKey).p));
    // A number outside the list shows the first entry, while options keeps it: a stored 7 shows
    // "Tags unchanged" and remains 7 until the user picks an entry.
    optionPickers[row]->selectItemAtIndex(options[row] >= 0 && options[row] <= 2 ? options[row] : 0);
    updateNamingBtn(row, valueOrDefault(sel.folderKey, sel.defaultFolder));
  }
  toggles[kChosenRow] = XStr2Number::Str_Int64(s.GetTag(L"SPLChosenAlbums").p) != 0;
  checks[kChosenRow]->setChecked(toggles[kChosenRow]);
}

void OBConfigureSyncPlaylistsView::onToggle(int row) {
  NTag& s = settings();
  if (row == 0) {
    // Inverted as in viewDidLoad: a checked box stores "0".
    s.SetTag(L"SPLNoSyncMain", toggles[0] ? L"0" : L"1");
  } else if (row >= 1 && row <= 4) {
    const Selection& sel = Selections()[row - 1];
    s.SetTag(sel.flagKey, toggles[row] ? L"1" : L"0");
    // Switching off writes the flag alone and leaves count and template for the next time.
    if (toggles[row]) {
      storeDefault(sel.countKey, Decimal(sel.defaultCount).c_str());
      storeDefault(sel.folderKey, sel.defaultFolder);
    }
  } else if (row == kChosenRow) {
    s.SetTag(L"SPLChosenAlbums", toggles[row] ? L"1" : L"0");
    // The chosen albums have a folder but no count. The default is UTF-8 and is converted to the
    // wide text the settings take.
    if (toggles[row]) storeDefault(L"SPLChosenAlbumFolder", XStr::FromUTF8(OBSelectAlbums::kDefaultFolder).p);
  }
}

// Rows 0 and 5 have no table entry; the check keeps row - 1 within 0 to 3.
void OBConfigureSyncPlaylistsView::onNum(int row) {
  if (row < 1 || row > 4) return;
  settings().SetTag(Selections()[row - 1].countKey, Decimal(counts[row]).c_str());
}

void OBConfigureSyncPlaylistsView::onSource(int row) {
  if (row < 1 || row > 4) return;
  settings().SetTag(Selections()[row - 1].sourceKey, Decimal(sources[row]).c_str());
}

void OBConfigureSyncPlaylistsView::onOptions(int row) {
  if (row < 1 || row > 4) return;
  settings().SetTag(Selections()[row - 1].optionKey, Decimal(options[row]).c_str());
}

void OBConfigureSyncPlaylistsView::onWriteTo(int row) {
  if (row < 1 || row > 4) return;
  runNamingDialog(Selections()[row - 1].folderKey, row);
}

// Starts the sheet with the stored template, or the row's default if there is none. The setting
// and label change only when the sheet calls back.
void OBConfigureSyncPlaylistsView::runNamingDialog(const wchar_t* key, int row) {
  if (row < 1 || row > 4) return;
  const XStr pattern = valueOrDefault(key, Selections()[row - 1].defaultFolder);
  kit::Window* window = isViewLoaded() ? view().window() : nullptr;
  // The callback owns a copy of the key, so it does not depend on the caller's pointer still being
  // valid.
  const std::wstring name(key);
  OBConfigureSyncView* configureView = host();
  OBNamingSheet::edit(window, pattern, [this, configureView, name, row](const XStr& edited) {
    // The page lives as long as the configure view, which the sheet's window shows.
    configureView->settings()->SetTag(name.c_str(), edited.p ? edited.p : L"");
    updateNamingBtn(row, edited);
  });
}

// Rows without a folder label return early, before folders is touched. For the others the array,
// the coloured label and the tool tips change together.
void OBConfigureSyncPlaylistsView::updateNamingBtn(int row, const XStr& pattern) {
  if (row < 0 || row >= kRows || !folderLabels[row]) return;
  folders[row] = pattern;
  folderLabels[row]->setRichText(OBNamingSheet::coloured(pattern));
  XStr plain = pattern;
  folderLabels[row]->setToolTip(plain.GetUTF8());
  if (btnWriteTo[row]) btnWriteTo[row]->setToolTip(plain.GetUTF8());
}

// The album chooser takes the configure view's place in the window and needs a shared pointer to
// it, which host() cannot give. It is taken from the window's current panel instead, and nothing
// happens if that is a different panel.
void OBConfigureSyncPlaylistsView::onChooseAlbums() {
  std::shared_ptr<KVCPanelHostBase> panelHost = host() ? host()->hostWindow() : nullptr;
  if (!panelHost) return;
  auto configureView = std::dynamic_pointer_cast<OBConfigureSyncView>(panelHost->currentPanel());
  if (!configureView || configureView.get() != host()) return;
  panelHost->setCurrentPanel(std::make_shared<OBSelectAlbums>(configureView));
}
