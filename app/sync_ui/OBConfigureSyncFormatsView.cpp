/*
 * Lets the user tick the formats that are copied unchanged and set the bit depth, sample rate and
 * channel limits for copying. The ticks live in m_formats, whose positions are the table's row
 * numbers; the table draws from it through the delegate methods. Changing a tick updates the flag
 * first, then redraws the cell where needed, and finally rebuilds the whole "Copy1To1" text from
 * all flags. The three pop-ups work apart from this, each storing its value, not its index, as
 * soon as an entry is picked.
 */
#include "app/sync_ui/OBConfigureSyncFormatsView.h"

#include <algorithm>
#include <cstdio>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Menu.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/shell/KVCCodecLogos.h"
#include "app/sync_ui/KVCFlippedView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncExtensionList.h"
#include "sync/clsASync.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

constexpr int kLogoSide = 20;
// The bit depths of the pop-up; any index past the first three stands for 32 bits.
constexpr int kBitDepths[] = {8, 16, 24, 32};
// "Channel" counts the pop-up offers: 1 to 7 (mono to 6.1).
constexpr int kMaxChannels = 7;

void Fill(kit::PopUpButton& popUp, const std::vector<std::string>& titles) {
  popUp.removeAllItems();
  for (const std::string& title : titles) popUp.addItem(title);
}

// Places a label in column 0 and its pop-up in column 1 of the given grid row; the grid owns both.
kit::PopUpButton* AddLimit(kit::View& grid, int row, const std::string& title) {
  grid.addToGrid<kit::Label>({row, 0}, title);
  return grid.addToGrid<kit::PopUpButton>({row, 1});
}

void BuildLayout(OBConfigureSyncFormatsView& owner) {
  using Page = OBConfigureSyncFormatsView;
  auto view = std::make_unique<KVCFlippedView>(kit::Layout::Vertical);
  view->setMargins(4, 0, 0, 0);
  view->setSpacing(8);

  auto top = std::make_unique<kit::View>(kit::Layout::Horizontal);
  top->setMargins(0);
  auto* heading = top->add<kit::Label>("Copy these formats unchanged; the others are converted");
  heading->setBold(true);
  top->addStretch();
  owner.btnOptions = top->add<kit::Button>("Select \u25BE");
  owner.btnOptions->setIdentifier("formatOptions");
  owner.btnOptions->setAction([&owner] { owner.onMenu(*owner.btnOptions); });
  view->addView(std::move(top));

  owner.tableFormats = static_cast<KVCTableView*>(view->addView(std::make_unique<KVCTableView>(), 1));
  owner.tableFormats->setIdentifier("formats");
  owner.tableFormats->addColumn({Page::kCopyColumn, "Copy", 44, 44, 44, kit::TextAlignment::Center});
  owner.tableFormats->addColumn({Page::kFormatColumn, "Format", 360});
  owner.tableFormats->setRowHeight(kLogoSide + 6);

  auto limits = std::make_unique<kit::View>(kit::Layout::Grid);
  limits->setMargins(0);
  limits->setSpacing(6);
  limits->setColumnStretch(2, 1);
  auto* note = limits->addToGrid<kit::Label>({0, 0, 1, 3}, "A file is only copied when it is within all three limits:");
  note->setWraps(true);
  owner.popBitDepth = AddLimit(*limits, 1, "Largest bit depth:");
  Fill(*owner.popBitDepth, Page::labelBitDepths());
  // The index is put in the page's field first, because the handler takes its value from there and
  // not from the pop-up. The other two limits work the same way.
  owner.popBitDepth->onSelect = [&owner](int index) {
    owner.idxBitDepth = index;
    owner.onComboBitDepth();
  };
  owner.popSampleRate = AddLimit(*limits, 2, "Largest sample rate:");
  Fill(*owner.popSampleRate, Page::labelSampleRates());
  owner.popSampleRate->onSelect = [&owner](int index) {
    owner.idxSampleRate = index;
    owner.onComboSampleRate();
  };
  owner.popChannels = AddLimit(*limits, 3, "Most channels:");
  Fill(*owner.popChannels, Page::labelChannels());
  owner.popChannels->onSelect = [&owner](int index) {
    owner.idxChannels = index;
    owner.onComboChannels();
  };
  view->addView(std::move(limits));

  // The menu is held by the page itself, not by the view tree, and is shown on demand by onMenu.
  owner.listMenu = std::make_unique<kit::Menu>();
  owner.listMenu->addItem("Copy All Formats", [&owner](kit::MenuItem&) { owner.onMenuCopyAll(); });
  owner.listMenu->addItem("Copy Lossy Formats, Convert Lossless",
                          [&owner](kit::MenuItem&) { owner.onMenuCopyLossy(); });
  owner.listMenu->addItem("Convert All Formats", [&owner](kit::MenuItem&) { owner.onMenuEncodeAll(); });
  owner.setView(std::move(view));
}

const bool registered =
    kit::Resources::registerLayout<OBConfigureSyncFormatsView>("OBConfigureSyncFormatsView", BuildLayout);

// Whether one of the ";"-separated extensions is in the list (ASCII letters without case).
bool AnyListed(const XStr& extensions, const XStrList& list) {
  const XStrList own(extensions.p, L";");
  // Empty pieces, such as the one a trailing semicolon can leave, are skipped so that they never
  // count as a match.
  for (int64_t i = 0; i < own.Count(); ++i)
    if (*own.GetText(i) && list.Find(own.GetText(i), true)) return true;
  return false;
}

}  // namespace

OBConfigureSyncFormatsView::OBConfigureSyncFormatsView() : OBConfigureSyncPage("OBConfigureSyncFormatsView") {
  (void)registered;
  setTitle(kTitle);
}

OBConfigureSyncFormatsView::~OBConfigureSyncFormatsView() {
  // The table calls back into this object for its rows and cells, so the link is cut before
  // m_formats is destroyed.
  if (tableFormats) tableFormats->setDelegate(nullptr);
}

NTag& OBConfigureSyncFormatsView::settings() { return *host()->settings(); }

// The pop-up's titles, the lookup of the stored rate and the value written back all use this one
// list, so an index means the same rate everywhere. The settings hold the rate itself, so adding
// an entry does not change the meaning of stored values.
const std::vector<int>& OBConfigureSyncFormatsView::sampleRates() {
  static const std::vector<int> rates = {8000,  11025, 12000, 22050, 24000,  32000,
                                         44100, 48000, 88200, 96000, 192000, 384000};
  return rates;
}

std::vector<std::string> OBConfigureSyncFormatsView::labelSampleRates() {
  std::vector<std::string> titles;
  for (int rate : sampleRates()) titles.push_back(std::to_string(rate) + " Hz");
  return titles;
}

std::vector<std::string> OBConfigureSyncFormatsView::labelBitDepths() {
  std::vector<std::string> titles;
  for (int bits : kBitDepths) titles.push_back(std::to_string(bits) + " bit");
  return titles;
}

std::vector<std::string> OBConfigureSyncFormatsView::labelChannels() {
  std::vector<std::string> titles;
  for (int channels = 1; channels <= kMaxChannels; ++channels) titles.push_back(std::to_string(channels));
  return titles;
}

void OBConfigureSyncFormatsView::viewDidLoad() {
  // The delegate has to be in place before setupFormats reloads the table, since the rows come
  // from it.
  tableFormats->setDelegate(this);
  setupCombos();
  setupFormats();
}

// Turns the stored values into pop-up indexes without writing anything back.
void OBConfigureSyncFormatsView::setupCombos() {
  NTag& s = settings();
  const int64_t bits = XStr2Number::Str_Int64(s.GetTag(L"BitDepth").p);
  // A stored 16 gives index 1; a missing value, or one not offered such as 20, shows as 32 bit.
  idxBitDepth = bits == 8 ? 0 : bits == 16 ? 1 : bits == 24 ? 2 : 3;
  const int64_t rate = XStr2Number::Str_Int64(s.GetTag(L"Frequency").p);
  const auto found = std::find(sampleRates().begin(), sampleRates().end(), rate);
  // A rate that is not in the list shows as the first entry, 8000 Hz.
  idxSampleRate = found == sampleRates().end() ? 0 : static_cast<int>(found - sampleRates().begin());
  // A count outside 1 to 7 (a missing value reads as 0) shows as the nearest entry; it
  // is not rewritten until the user picks one.
  const int64_t channels = XStr2Number::Str_Int64(s.GetTag(L"Channel").p);
  // A stored 2 gives index 1, a missing value gives index 0, and 9 is held to 7 and gives index 6.
  idxChannels = static_cast<int>(std::clamp<int64_t>(channels, 1, kMaxChannels) - 1);
  popBitDepth->selectItemAtIndex(idxBitDepth);
  popSampleRate->selectItemAtIndex(idxSampleRate);
  popChannels->selectItemAtIndex(idxChannels);
}

void OBConfigureSyncFormatsView::onComboSampleRate() {
  // Without a valid selection the stored rate is left alone. Index 6, for example, stores 44100.
  if (idxSampleRate < 0 || static_cast<size_t>(idxSampleRate) >= sampleRates().size()) return;
  settings().SetTag(L"Frequency", XStr(static_cast<long long>(sampleRates()[idxSampleRate])).p);
}

void OBConfigureSyncFormatsView::onComboBitDepth() {
  // Index 1 stores 16. A negative index also ends up as 32, so unlike the sample rate this always
  // writes a value.
  const int bits = idxBitDepth >= 0 && idxBitDepth < 3 ? kBitDepths[idxBitDepth] : 32;
  settings().SetTag(L"BitDepth", XStr(static_cast<long long>(bits)).p);
}

// Index 5 stores 6 channels, and an index of -1 (no selection) is raised to 1.
void OBConfigureSyncFormatsView::onComboChannels() {
  // Never a count the engine's limit would misread: the pop-up offers 1 to 7.
  const int channels = std::clamp(idxChannels + 1, 1, kMaxChannels);
  settings().SetTag(L"Channel", XStr(static_cast<long long>(channels)).p);
}

// Rebuilds the rows from the engine's format list and the stored "Copy1To1" text. One listed
// extension is enough to tick a format, even if its others are absent from the text.
void OBConfigureSyncFormatsView::setupFormats() {
  const XStrList copied = SyncExtensionList::Entries(settings().GetTag(L"Copy1To1").p);
  XStrList names;
  XStrList extensions;
  clsASync::GetFormatList(names, extensions);
  m_formats.clear();
  for (int64_t i = 0; i < names.Count(); ++i) {
    Format format;
    format.name = names.GetText(i);
    // The value attached to a name is the position of its extensions in the second list, so the
    // two lists need not be in the same order.
    format.extensions = extensions.GetText(static_cast<int64_t>(names.GetValue(i)));
    format.copy = AnyListed(format.extensions, copied);
    format.lossy = !clsASync::IsLosslessFormatName(format.name.p);
    m_formats.push_back(std::move(format));
  }
  // Row numbers are positions in this sorted vector, so any later reordering must be followed by a
  // reload of the table.
  std::stable_sort(m_formats.begin(), m_formats.end(), [](const Format& a, const Format& b) {
    return XStr::CompareNatural(a.name.p, b.name.p) < 0;
  });
  tableFormats->reloadData();
}

// Writes the extensions of the ticked formats in row order, joined by semicolons. The text is
// rebuilt from the rows alone: a format ticked because of one extension is saved with all of its
// extensions, and a stored extension that belongs to no format is dropped.
void OBConfigureSyncFormatsView::saveFormats() {
  XStr list;
  for (const Format& format : m_formats) {
    if (!format.copy) continue;
    if (!list.IsEmpty()) list += L";";
    list += format.extensions;
  }
  settings().SetTag(L"Copy1To1", list.p);
}

// Handles a click on the check box itself, so no redraw is requested; the flag must change before
// saveFormats reads it.
void OBConfigureSyncFormatsView::onFormatToggle(int row, bool on) {
  if (row < 0 || static_cast<size_t>(row) >= m_formats.size()) return;
  m_formats[row].copy = on;
  saveFormats();
}

void OBConfigureSyncFormatsView::toggleCheckView(int row, bool on) {
  // A row without a live cell needs no redraw, because cellFor reads the flag when the cell is
  // next asked for. Callers must therefore set the flag before calling this.
  if (!tableFormats || !tableFormats->liveCell(kCopyColumn, row)) return;
  tableFormats->reloadDataForCell(kCopyColumn, row);
  (void)on;  // the cell is drawn from the row's flag, which already holds the state
}

void OBConfigureSyncFormatsView::onMenu(kit::View& sender) { listMenu->popUp(sender, true); }

// Gives every lossy format one state and every lossless format the other. Only rows that differ
// are redrawn, and the settings are written once at the end, or not at all if nothing changed.
// With (true, false), a ticked lossless row is cleared while a ticked lossy row is skipped.
void OBConfigureSyncFormatsView::toggleLossy(bool copyLossy, bool copyLossless) {
  bool changed = false;
  for (size_t i = 0; i < m_formats.size(); ++i) {
    const bool wanted = m_formats[i].lossy ? copyLossy : copyLossless;
    if (m_formats[i].copy == wanted) continue;
    m_formats[i].copy = wanted;
    toggleCheckView(static_cast<int>(i), wanted);
    changed = true;
  }
  if (changed) saveFormats();
}

void OBConfigureSyncFormatsView::onMenuCopyAll() { toggleLossy(true, true); }
void OBConfigureSyncFormatsView::onMenuCopyLossy() { toggleLossy(true, false); }
void OBConfigureSyncFormatsView::onMenuEncodeAll() { toggleLossy(false, false); }

int OBConfigureSyncFormatsView::numberOfRows(kit::TableView&) { return static_cast<int>(m_formats.size()); }

kit::CellSpec OBConfigureSyncFormatsView::cellFor(kit::TableView&, const std::string& column, int row) {
  kit::CellSpec cell;
  // A row outside the list gets an empty cell instead of reading past the vector.
  if (row < 0 || static_cast<size_t>(row) >= m_formats.size()) return cell;
  Format& format = m_formats[row];
  if (column == kCopyColumn) {
    cell.kind = kit::CellSpec::Kind::CheckBox;
    cell.checked = format.copy;
    return cell;
  }
  cell.text = format.name.GetUTF8();
  kit::Image logo = KVCCodecLogos::squareLogoOfCodec(cell.text);
  // A format without a logo keeps the null image and shows its name alone.
  if (!logo.isNull()) logo.setSize(kLogoSide, kLogoSide);
  cell.image = logo;
  return cell;
}

// The click arrives here with the new state already decided, so it is passed on as a value to set,
// not as a flip.
void OBConfigureSyncFormatsView::checkBoxToggled(kit::TableView&, const std::string& column, int row, bool checked) {
  if (column == kCopyColumn) onFormatToggle(row, checked);
}

std::optional<std::string> OBConfigureSyncFormatsView::checkboxColumnIdentifier(KVCTableView&) {
  return std::string(kCopyColumn);
}

// Flips each row on its own instead of giving all the same state: a ticked and an unticked row
// swap states. A row number listed twice would be flipped back. Invalid rows are skipped, the
// settings are saved once after the loop, and the result is false when no row was valid.
bool OBConfigureSyncFormatsView::toggleRowCheckboxes(KVCTableView&, const std::vector<int>& rows) {
  bool any = false;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= m_formats.size()) continue;
    m_formats[row].copy = !m_formats[row].copy;
    toggleCheckView(row, m_formats[row].copy);
    any = true;
  }
  if (any) saveFormats();
  return any;
}
