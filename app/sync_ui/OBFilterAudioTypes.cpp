/*
 * Shows the file types known to the engine as a checklist and turns the unchecked ones into the
 * extensions a sync leaves out. The layout builder fills the outlets, viewDidLoad then builds
 * m_state from the engine's entries and the stored exclusions, and the table draws from m_state. A
 * change goes first into m_state, then to the visible cell where needed, and last through
 * saveSettings into the panel's copy of the settings, so the page has no apply step of its own.
 * Row numbers are positions in m_state, whose order is fixed at loading.
 */
#include "app/sync_ui/OBFilterAudioTypes.h"

#include <algorithm>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/Workspace.h"
#include "app/shell/KVCCodecLogos.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBFilterMeta.h"
#include "foundation/containers/XStrList.h"
#include "sync/SyncExtensionList.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

constexpr int kIconSide = 16;

void BuildLayout(OBFilterAudioTypes& owner) {
  // CheckListLayout sets the table and both buttons through its reference parameters, so the lines
  // below can use them at once.
  auto view = OBFilterMeta::CheckListLayout("Files of the checked types are synced.", OBFilterAudioTypes::kTypeColumn,
                                            owner.table, owner.btnExcludeAll, owner.btnIncludeAll);
  owner.table->setRowHeight(kIconSide + 6);
  owner.table->setIdentifier("types");
  owner.btnExcludeAll->setAction([&owner] { owner.onExcludeAll(); });
  owner.btnIncludeAll->setAction([&owner] { owner.onIncludeAll(); });
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<OBFilterAudioTypes>("OBFilterAudioTypes", BuildLayout);

kit::Image Sized(kit::Image image) {
  if (!image.isNull()) image.setSize(kIconSide, kIconSide);
  return image;
}

// The codec's logo, else the extension's (with and without its dot), else the desktop's
// icon for files of that type.
kit::Image RowImage(const std::string& description, const std::string& extension) {
  kit::Image image = KVCCodecLogos::squareLogoOfCodec(description);
  if (image.isNull()) image = KVCCodecLogos::squareLogoOfCodec(extension);
  // The size test keeps substr(1) away from an empty string, where it would throw, and passes over
  // a lone dot; ".flac" is tried a second time as "flac".
  if (image.isNull() && extension.size() > 1) image = KVCCodecLogos::squareLogoOfCodec(extension.substr(1));
  if (image.isNull()) image = kit::Workspace::iconForFile("file" + extension, kIconSide);
  // A desktop without icons for the type: an empty square keeps the texts in line.
  if (image.isNull()) image = kit::Image::withSizeInPixels(kIconSide, kIconSide);
  return Sized(image);
}

// A strict order, as std::stable_sort needs: equal texts give false both ways. Null counts as
// empty, and a text that begins another one comes first, since its closing zero is the smaller
// value. Case matters: "WAV" sorts before "aac".
bool CodePointLess(const XStr& a, const XStr& b) {
  const wchar_t* x = a.p ? a.p : L"";
  const wchar_t* y = b.p ? b.p : L"";
  for (;; ++x, ++y) {
    if (*x != *y) return static_cast<uint32_t>(*x) < static_cast<uint32_t>(*y);
    if (*x == 0) return false;
  }
}

}  // namespace

OBFilterAudioTypes::OBFilterAudioTypes() : OBConfigureSyncPage("OBFilterAudioTypes") {
  (void)registered;
  setTitle("Audio Types");
}

OBFilterAudioTypes::~OBFilterAudioTypes() {
  // The table holds a plain pointer to this page as its delegate, so it is cut before the rows it
  // would ask for are gone.
  if (table) table->setDelegate(nullptr);
}

NTag& OBFilterAudioTypes::settings() { return *host()->settings(); }

void OBFilterAudioTypes::viewDidLoad() {
  const XStr stored = settings().GetTag(L"extexcluded");
  const XStrList excluded = SyncExtensionList::Entries(stored.p);
  struct Entry {
    XStr text;
    size_t index;
  };
  // The index leads back to the engine's entry once the shown texts, such as "FLAC   (.flac)",
  // have been sorted. Without an engine this stays empty, so the second loop does not reach
  // g_Engine.
  std::vector<Entry> entries;
  if (g_Engine) {
    for (size_t i = 0; i < g_Engine->Extensions.size(); ++i) {
      const clsSyncManager::ExtensionEntry& e = g_Engine->Extensions[i];
      XStr text = e.FormatName;
      text += L"   (";
      text += e.Extension;
      text += L")";
      entries.push_back({text, i});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return CodePointLess(a.text, b.text); });
  m_state.clear();
  for (const Entry& entry : entries) {
    const clsSyncManager::ExtensionEntry& e = g_Engine->Extensions[entry.index];
    XStr name = e.FormatName;
    XStr extension = e.Extension;
    Row row;
    row.text = entry.text;
    row.extension = e.Extension;
    row.image = RowImage(name.GetUTF8(), extension.GetUTF8());
    row.included = !excluded.Find(e.Extension.p, false);
    m_state.push_back(std::move(row));
  }
  // Set after m_state is complete, because numberOfRows and cellFor answer from it.
  table->setDelegate(this);
  table->reloadData();
}

kit::CellSpec OBFilterAudioTypes::cellFor(kit::TableView&, const std::string& column, int row) {
  kit::CellSpec cell;
  if (row < 0 || static_cast<size_t>(row) >= m_state.size()) return cell;
  Row& r = m_state[static_cast<size_t>(row)];
  if (column == kCheckColumn) {
    cell.kind = kit::CellSpec::Kind::CheckBox;
    cell.checked = r.included;
  } else {
    cell.text = r.text.GetUTF8();
    cell.image = r.image;
  }
  return cell;
}

void OBFilterAudioTypes::toggleFormat(int row, bool on) {
  if (row < 0 || static_cast<size_t>(row) >= m_state.size()) return;
  if (m_state[static_cast<size_t>(row)].included == on) return;
  m_state[static_cast<size_t>(row)].included = on;
  saveSettings();
}

void OBFilterAudioTypes::checkBoxToggled(kit::TableView&, const std::string& column, int row, bool checked) {
  if (column == kCheckColumn) toggleFormat(row, checked);
}

// Flips the rows one by one instead of giving them a common state: a checked and an unchecked row
// swap states. The settings are written once, after the last row.
bool OBFilterAudioTypes::toggleRowCheckboxes(KVCTableView&, const std::vector<int>& rows) {
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= m_state.size()) continue;
    m_state[static_cast<size_t>(row)].included = !m_state[static_cast<size_t>(row)].included;
    updateCheck(row, m_state[static_cast<size_t>(row)].included);
  }
  saveSettings();
  return true;
}

// Expects the new state in m_state already, since the reloaded cell is filled by cellFor from
// there; that is why the bool goes unused. A row without a live cell needs no reload.
void OBFilterAudioTypes::updateCheck(int row, bool) {
  if (table && table->liveCell(kCheckColumn, row)) table->reloadDataForRow(row);
}

void OBFilterAudioTypes::setAll(bool value) {
  bool changed = false;
  for (size_t row = 0; row < m_state.size(); ++row) {
    if (m_state[row].included == value) continue;
    m_state[row].included = value;
    updateCheck(static_cast<int>(row), value);
    changed = true;
  }
  if (changed) saveSettings();
}

// Rebuilds the whole value from the rows: with .aac and .mp3 unchecked and .flac checked it
// becomes ".aac", a carriage return, ".mp3". The separator goes in front of an extension once
// something precedes it, so none leads or trails.
void OBFilterAudioTypes::saveSettings() {
  XStr excluded;
  for (const Row& row : m_state) {
    if (row.included) continue;
    if (!excluded.IsEmpty()) excluded += L"\r";
    excluded += row.extension;
  }
  settings().SetTag(L"extexcluded", excluded.p ? excluded.p : L"");
}
