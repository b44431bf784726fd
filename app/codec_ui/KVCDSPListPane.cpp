/*
 * Keeps a DSP chain as a vector of shared specs and mirrors it in a table, where row i is
 * chain[i]. User commands change the chain first, then the table, then call changed() so that the
 * host reads the new chain. A newly added effect is held back in unconfirmed until its settings
 * sheet reports OK, and the getters for the host leave it out. Sheets and file panels answer later
 * through handlers that first check the alive token. Files go through a pair of static functions
 * that convert between a chain and UTF-16 bytes.
 */
#include "app/codec_ui/KVCDSPListPane.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "app/codec_ui/KVCDSPSettingsDialog.h"
#include "app/codec_ui/KVDSPDesc.h"
#include "app/codec_ui/KVDSPLogos.h"
#include "app/codec_ui/KVDSPSpec.h"
#include "app/kit/Alert.h"
#include "app/kit/Controls.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Menu.h"
#include "app/kit/Resources.h"
#include "app/kit/Window.h"

namespace kit = ob::kit;

namespace {

// Numbers the panes of this process, so a drag from one pane is never dropped on another.
unsigned gPaneCounter = 0;

// Copies the specs out of their shared pointers, for the catalogue rules and the text conversion,
// which take plain values.
std::vector<KVDSPSpec> Values(const std::vector<std::shared_ptr<KVDSPSpec>>& chain) {
  std::vector<KVDSPSpec> values;
  for (const auto& spec : chain) values.push_back(*spec);
  return values;
}

// Gives each spec an object of its own, so two equal effects in a chain can still be told apart by
// pointer, as unconfirmed and the sheet's handler need.
std::vector<std::shared_ptr<KVDSPSpec>> Shared(const std::vector<KVDSPSpec>& values) {
  std::vector<std::shared_ptr<KVDSPSpec>> chain;
  for (const KVDSPSpec& spec : values) chain.push_back(std::make_shared<KVDSPSpec>(spec));
  return chain;
}

}  // namespace

// Builds the view tree of the pane and wires its controls. The table and button pointers left in
// the pane point into the tree that setView takes over at the end.
struct ListPaneLayout {
  static void Build(KVCDSPListPane& pane) {
    auto root = std::make_unique<kit::View>(kit::Layout::Vertical);
    root->setMargins(0);
    root->setSpacing(6);
    root->add<kit::Label>()->bindText(pane.headerText);
    auto* table = static_cast<kit::TableView*>(root->addView(std::make_unique<kit::TableView>(), 1));
    table->addColumn({"logo", "", 34, 34, 34});
    table->addColumn({"name", "Effect", 300});
    // The two buttons of a row side by side, as wide as each other; the name takes the
    // rest of the width.
    table->addColumn({"settings", "", 90});
    table->addColumn({"remove", "", 90});
    table->setStretchColumn("name");
    table->setHeaderVisible(false);
    table->setRowHeight(30);
    table->setDelegate(&pane);
    pane.tableDSPs = table;
    auto context = std::make_unique<kit::Menu>();
    // A menu opened without a clicked row falls back to the selected row. The row is worked out
    // when an item is validated or chosen, not when the menu is built.
    auto rowOfMenu = [&pane]() {
      const int row = pane.tableDSPs->clickedRow();
      return row >= 0 ? row : pane.tableDSPs->selectedRow();
    };
    auto inChain = [&pane, rowOfMenu](kit::MenuItem&) {
      const int row = rowOfMenu();
      return row >= 0 && row < pane.tableDSPs->numberOfRows();
    };
    context->addItem("Configure...", [&pane, rowOfMenu](kit::MenuItem&) { pane.configureByRow(rowOfMenu()); })->validate =
        inChain;
    context->addItem("Remove", [&pane, rowOfMenu](kit::MenuItem&) { pane.removeAtRow(rowOfMenu()); })->validate = inChain;
    table->setMenu(std::move(context));
    auto* bar = root->add<kit::View>(kit::Layout::Horizontal);
    pane.buttons = bar->add<kit::SegmentedControl>(std::vector<std::string>{"+", "-", "More"},
                                                    kit::SegmentedControl::Mode::Momentary);
    pane.buttons->setSegmentToolTip(0, "Add Effect");
    pane.buttons->setSegmentToolTip(1, "Remove Effect");
    // The segment numbers follow the order of the titles given above: 0 is "+", 1 is "-", 2 is
    // "More".
    pane.buttons->onSelect = [&pane](int segment) {
      if (segment == 0) pane.onAdd();
      if (segment == 1) pane.onRemoveSelected();
      if (segment == 2) pane.onMore();
    };
    bar->addStretch();
    root->setMinimumSize({480, 220});
    root->resize({560, 320});
    pane.setView(std::move(root));
  }
};

namespace {
// The name must match the one the constructor passes to ViewController, since the layout is
// registered under it.
const bool registered = kit::Resources::registerLayout<KVCDSPListPane>("KVCDSPListPane", ListPaneLayout::Build);
}  // namespace

KVCDSPListPane::KVCDSPListPane() : ViewController("KVCDSPListPane") {}

// The table holds this pane as its delegate; clearing that first keeps a table that outlives this
// destructor from calling into a destroyed pane.
KVCDSPListPane::~KVCDSPListPane() {
  if (tableDSPs) tableDSPs->setDelegate(nullptr);
}

void KVCDSPListPane::viewDidLoad() {
  // The process number keeps panes of two running programs apart, and the counter those of one:
  // the third pane of process 4242 is "viewID-4242-3". validateDrop compares this text.
  viewID = "viewID-" + std::to_string(static_cast<unsigned>(getpid())) + "-" + std::to_string(++gPaneCounter);
  tableDSPs->registerForDraggedTypes({kRowsType, kPaneType});
  tableDSPs->setAllowsMultipleSelection(true);
  updateButtons();
}

kit::Window* KVCDSPListPane::window() const { return isViewLoaded() ? const_cast<KVCDSPListPane*>(this)->view().window() : nullptr; }

// Replaces the chain without calling onChange, which is kept for the user's edits. Before the view
// is loaded there is no table, and only the chain is set. With unconfirmed cleared, the getters
// return the whole new chain.
void KVCDSPListPane::setDspEffectsString(const wchar_t* text) {
  chain = Shared(KVDSPList::stringToDSPs(text));
  unconfirmed.reset();
  if (tableDSPs) {
    tableDSPs->reloadData();
    updateButtons();
  }
}

// Compares pointers, not contents, so an equal effect elsewhere in the chain stays in the result.
// With no effect awaiting its OK, unconfirmed is null and nothing is left out.
std::vector<KVDSPSpec> KVCDSPListPane::confirmedValues() const {
  std::vector<KVDSPSpec> values;
  for (const auto& spec : chain)
    if (spec != unconfirmed) values.push_back(*spec);
  return values;
}

XStr KVCDSPListPane::dspEffectsString() const { return KVDSPList::dspsToString(confirmedValues()); }

std::vector<KVDSPSpec> KVCDSPListPane::dspEffects() const { return confirmedValues(); }

void KVCDSPListPane::setDspEffects(const std::vector<KVDSPSpec>& values) {
  chain = Shared(values);
  unconfirmed.reset();
  if (tableDSPs) {
    tableDSPs->reloadData();
    updateButtons();
  }
}

void KVCDSPListPane::changed() {
  if (onChange) onChange();
}

void KVCDSPListPane::updateButtons() {
  if (!buttons) return;
  // Segment 1 is "-"; it needs a selected row, and a negative row number means there is none.
  buttons->setSegmentEnabled(1, tableDSPs && tableDSPs->selectedRow() >= 0);
}

kit::Menu& KVCDSPListPane::addMenu() {
  if (!menuAdd) {
    menuAdd = std::make_unique<kit::Menu>();
    for (const std::shared_ptr<KVDSPDesc>& entry : KVDSPDesc::listDSPs()) {
      // These entries never reach the menu, while those that merely clash with the present chain
      // are listed and disabled by updateAddMenu.
      if (entry->hidden || !entry->allowedOutsideGrooveline()) continue;
      kit::MenuItem* item = menuAdd->addItem(entry->name.GetUTF8(), [this](kit::MenuItem& chosen) {
        if (const auto* picked = std::any_cast<std::shared_ptr<KVDSPDesc>>(&chosen.representedObject()))
          onAddThisDSP(*picked);
      });
      // The item carries its catalogue entry, which both the click handler and updateAddMenu read
      // back. The pointer form of any_cast gives null instead of throwing if an item carries
      // something else.
      item->setRepresentedObject(entry);
    }
  }
  return *menuAdd;
}

void KVCDSPListPane::updateAddMenu() {
  // The rules are asked about the whole chain, including an effect whose first sheet is still
  // open.
  const std::vector<KVDSPSpec> values = Values(chain);
  kit::Menu& menu = addMenu();
  for (int i = 0; i < menu.count(); ++i) {
    kit::MenuItem* item = menu.itemAt(i);
    if (const auto* entry = std::any_cast<std::shared_ptr<KVDSPDesc>>(&item->representedObject()))
      item->setEnabled(KVDSPDesc::canAddDSP(**entry, values));
  }
}

void KVCDSPListPane::onAdd() {
  updateAddMenu();
  addMenu().popUp(buttons ? static_cast<kit::View&>(*buttons) : view(), true);
}

kit::Menu& KVCDSPListPane::moreMenu() {
  if (!menuMore) {
    menuMore = std::make_unique<kit::Menu>();
    // Evaluated at validation, so the one menu kept in menuMore follows the chain. "Load..." has
    // no such check because it makes sense on an empty chain too.
    auto hasEffects = [this](kit::MenuItem&) { return !chain.empty(); };
    menuMore->addItem("Clear", [this](kit::MenuItem&) { onDSPClear(); })->validate = hasEffects;
    menuMore->addItem("Save...", [this](kit::MenuItem&) { onDSPSave(); })->validate = hasEffects;
    menuMore->addItem("Load...", [this](kit::MenuItem&) { onDSPLoad(); });
  }
  return *menuMore;
}

void KVCDSPListPane::onMore() { moreMenu().popUp(buttons ? static_cast<kit::View&>(*buttons) : view(), true); }

void KVCDSPListPane::onAddThisDSP(const std::shared_ptr<KVDSPDesc>& entry) {
  if (!entry) return;
  // A menu that was open while the chain changed is checked again here.
  if (!KVDSPDesc::canAddDSP(*entry, Values(chain))) return;
  // Only the path is set, which is enough for findDSP to look the effect up; the other fields keep
  // their defaults.
  auto spec = std::make_shared<KVDSPSpec>();
  spec->path = entry->path;
  chain.push_back(spec);
  if (tableDSPs) tableDSPs->insertSingleRow(static_cast<int>(chain.size() - 1));
  updateButtons();
  // The host hears of the effect once its sheet is confirmed: a quit with the sheet open
  // must not keep an effect with settings the user never accepted.
  unconfirmed = spec;
  // True means a sheet is open, and its handler then either tells the host or takes the effect
  // out. The effect had to be marked unconfirmed before this call, because that handler compares
  // against the mark.
  if (configureThisDSP(spec, true)) return;
  // Without a sheet there is nothing to confirm.
  unconfirmed.reset();
  changed();
}

void KVCDSPListPane::configureByRow(int row) {
  // Also catches the negative row that callers pass on when nothing is selected.
  if (row < 0 || row >= static_cast<int>(chain.size())) return;
  configureThisDSP(chain[row], false);
}

// Starts the sheet and returns at once; the outcome arrives in the handler with code 1 for OK. For
// an effect already in the chain, any other code changes nothing here, while a new effect is
// removed.
bool KVCDSPListPane::configureThisDSP(const std::shared_ptr<KVDSPSpec>& spec, bool isNew) {
  kit::Window* parent = window();
  if (!parent) return false;
  auto dialog = std::make_shared<KVCDSPSettingsDialog>();
  dialog->spec = spec;
  dialog->theDSP = KVDSPDesc::findDSP(spec->path.p);
  std::weak_ptr<KVDSPSpec> weakSpec = spec;
  // The handler holds the spec and the alive token weakly: the token expires with the pane, and
  // then nothing of this may be touched.
  const bool opened = dialog->beginDialogWithParent(*parent, [this, weakSpec, isNew, token = std::weak_ptr<int>(alive)](int code) {
    if (token.expired()) return;
    openDialog.reset();
    auto again = weakSpec.lock();
    // Must come before changed(): the host reads the chain from there, and confirmedValues would
    // still leave the new effect out.
    if (isNew && again && again == unconfirmed) unconfirmed.reset();
    if (code == 1) {
      if (tableDSPs) tableDSPs->reloadData();
      changed();
    } else if (isNew && again) {
      // The host never heard of it: it goes without a notice.
      const auto found = std::find(chain.begin(), chain.end(), again);
      // The row is searched by pointer now, as the effect may have moved or gone since the sheet
      // opened.
      if (found != chain.end()) eraseRow(static_cast<int>(found - chain.begin()));
    }
  });
  // This share keeps the dialog alive after the method returns, until the handler drops it.
  if (opened) openDialog = dialog;
  return opened;
}

bool KVCDSPListPane::removeAtRow(int row) {
  if (!eraseRow(row)) return false;
  changed();
  return true;
}

// The chain shrinks before the table is told, so numberOfRows already gives the new count if the
// table asks during the removal.
bool KVCDSPListPane::eraseRow(int row) {
  if (row < 0 || row >= static_cast<int>(chain.size())) return false;
  chain.erase(chain.begin() + row);
  if (tableDSPs) tableDSPs->removeSingleRow(row);
  updateButtons();
  return true;
}

void KVCDSPListPane::onRemoveSelected() {
  if (tableDSPs) removeAtRow(tableDSPs->selectedRow());
}

void KVCDSPListPane::onDSPClear() {
  if (chain.empty()) return;
  // A single effect is cleared without a question. With more, any answer but the first button,
  // "Yes", leaves the chain alone.
  if (chain.size() > 1) {
    kit::Alert alert;
    alert.messageText = "Clear All DSPs?";
    alert.addButton("Yes");
    alert.addButton("No");
    if (alert.runModal() != kit::Alert::kFirstButton) return;
  }
  // The row numbers are collected before the clear, since the size they are counted from is 0
  // afterwards.
  std::vector<int> rows;
  for (int i = 0; i < static_cast<int>(chain.size()); ++i) rows.push_back(i);
  chain.clear();
  if (tableDSPs) tableDSPs->removeRows(rows);
  updateButtons();
  changed();
}

// Writes each character as one or two 16-bit units, low byte first. chainFromFileBytes reads the
// same form back.
std::vector<uint8_t> KVCDSPListPane::fileBytesForChain(const std::vector<KVDSPSpec>& values) {
  const XStr text = KVDSPList::dspsToString(values);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < text.Length(); ++i) {
    uint32_t c = static_cast<uint32_t>(text.p[i]);
    auto unit = [&bytes](uint32_t u) {
      bytes.push_back(static_cast<uint8_t>(u & 0xff));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    };
    // Characters above 0xffff need a surrogate pair. For 0x1f600 the remainder is 0xf600, its
    // upper bits 0x3d give 0xd83d and its lower ten bits 0x200 give 0xde00, stored as the bytes 3d
    // d8 00 de.
    if (c >= 0x10000 && c <= 0x10ffff) {
      c -= 0x10000;
      unit(0xd800 | (c >> 10));
      unit(0xdc00 | (c & 0x3ff));
    } else {
      // A value beyond the Unicode range becomes the replacement character 0xfffd.
      unit(c > 0x10ffff ? 0xfffd : c);
    }
  }
  return bytes;
}

// Checks size, then encoding, then content, and sets error on each way out that returns nothing.
// Success clears it, so an old message does not linger.
std::optional<std::vector<KVDSPSpec>> KVCDSPListPane::chainFromFileBytes(const uint8_t* bytes, size_t size,
                                                                         std::string& error) {
  const char* notOne = "This file is not a saved DSP effect chain";
  if (size == 0 || size % 2 != 0 || size > kMaxFileBytes) {
    error = std::string(notOne) + (size > kMaxFileBytes ? ": it is far too large." : ": its length does not fit its text encoding.");
    return std::nullopt;
  }
  std::wstring text;
  for (size_t at = 0; at < size; at += 2) {
    const uint32_t unit = bytes[at] | static_cast<uint32_t>(bytes[at + 1]) << 8;
    // The text is handed on as a C string below, where a zero unit would silently cut off the rest
    // of the chain.
    if (unit == 0) {
      error = std::string(notOne) + ": it holds binary data.";
      return std::nullopt;
    }
    if (unit >= 0xd800 && unit <= 0xdbff) {
      // A file that ends in the middle of a pair gives 0 here, which the range check below refuses
      // like any other wrong second half.
      const uint32_t low = at + 3 < size ? (bytes[at + 2] | static_cast<uint32_t>(bytes[at + 3]) << 8) : 0;
      if (low < 0xdc00 || low > 0xdfff) {
        error = std::string(notOne) + ": its text is damaged.";
        return std::nullopt;
      }
      // Reverses the split done on saving: 0xd83d and 0xde00 give 0x10000 + 0xf400 + 0x200 =
      // 0x1f600.
      text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)));
      // Skips the second half; with the loop's own step a pair takes four bytes.
      at += 2;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      error = std::string(notOne) + ": its text is damaged.";
      return std::nullopt;
    } else {
      text.push_back(static_cast<wchar_t>(unit));
    }
  }
  std::vector<KVDSPSpec> values = KVDSPList::stringToDSPs(text.c_str());
  if (values.empty()) {
    error = std::string(notOne) + ": it names no effect.";
    return std::nullopt;
  }
  for (const KVDSPSpec& spec : values) {
    if (spec.path.IsEmpty()) {
      error = std::string(notOne) + ": an effect has no name.";
      return std::nullopt;
    }
  }
  error.clear();
  return values;
}

bool KVCDSPListPane::saveToFile(const std::string& path, std::string& error) const {
  const std::vector<uint8_t> bytes = fileBytesForChain(Values(chain));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Tested after the close, so a failure to open, to write or to flush the last buffered bytes all
  // end up here.
  if (!file) {
    error = "The DSP effect chain could not be saved to \"" + path + "\".";
    return false;
  }
  return true;
}

// The present chain is replaced only after the file has been read and parsed in full; on an error
// it stays as it was.
bool KVCDSPListPane::loadFromFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "The file \"" + path + "\" cannot be read.";
    return false;
  }
  // One byte past the limit tells a file that is too large apart without reading it all.
  std::vector<uint8_t> bytes(kMaxFileBytes + 1);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer puts the stream in a failed state, which is expected here;
  // gcount still tells how many bytes arrived.
  bytes.resize(static_cast<size_t>(file.gcount()));
  std::optional<std::vector<KVDSPSpec>> values = chainFromFileBytes(bytes.data(), bytes.size(), error);
  if (!values) return false;
  chain = Shared(*values);
  if (tableDSPs) tableDSPs->reloadData();
  updateButtons();
  changed();
  return true;
}

void KVCDSPListPane::onDSPSave() {
  if (chain.empty()) return;
  auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Save);
  panel->title = "Kavora: Save DSP Effect Selections";
  panel->canCreateDirectories = true;
  panel->allowedTypes = {"dspeffect"};
  // Shared by the sheet and the modal run, so both treat a cancel, seen as an empty list, alike.
  // The handler owns a share of the panel, and the token guards against a pane that is gone by the
  // time of the answer.
  auto done = [this, panel, token = std::weak_ptr<int>(alive)](std::vector<std::string> paths) {
    if (paths.empty() || token.expired()) return;
    std::string error;
    if (!saveToFile(paths.front(), error)) kit::Alert::showMessage(nullptr, error);
  };
  if (kit::Window* parent = window())
    panel->beginSheet(*parent, done);
  else
    done(panel->runModal());
}

void KVCDSPListPane::onDSPLoad() {
  auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Open);
  panel->title = "Kavora: Load DSP Effect Selections";
  panel->canChooseFiles = true;
  panel->canChooseDirectories = false;
  panel->allowedTypes = {"dspeffect"};
  // Same scheme as in onDSPSave; a refused file shows its reason and leaves the chain unchanged.
  auto done = [this, panel, token = std::weak_ptr<int>(alive)](std::vector<std::string> paths) {
    if (paths.empty() || token.expired()) return;
    std::string error;
    if (!loadFromFile(paths.front(), error)) kit::Alert::showMessage(nullptr, error);
  };
  if (kit::Window* parent = window())
    panel->beginSheet(*parent, done);
  else
    done(panel->runModal());
}

int KVCDSPListPane::numberOfRows(kit::TableView&) { return static_cast<int>(chain.size()); }

kit::CellSpec KVCDSPListPane::cellFor(kit::TableView&, const std::string& column, int row) {
  kit::CellSpec cell;
  if (row < 0 || row >= static_cast<int>(chain.size())) return cell;
  const KVDSPSpec& spec = *chain[row];
  const std::shared_ptr<KVDSPDesc> entry = KVDSPDesc::findDSP(spec.path.p);
  if (column == "name") {
    cell.text = entry ? entry->name.GetUTF8() : XStr(spec.path).GetUTF8();
    // An effect this program does not know keeps its row but cannot be set up.
    cell.grayed = !entry;
  } else if (column == "logo") {
    cell.kind = kit::CellSpec::Kind::Image;
    const std::string key = XStr(spec.path).GetUTF8();
    // Logos are cached by effect path, so rows with the same effect share one scaled image. A null
    // logo is not stored, and is therefore asked for again the next time the cell is made.
    auto cached = logoCache.find(key);
    if (cached == logoCache.end()) {
      kit::Image logo = entry ? KVDSPLogos::getForObj(entry.get()) : KVDSPLogos::generic();
      if (!logo.isNull()) {
        logo.setSize(24, 24);
        cached = logoCache.emplace(key, logo).first;
      }
    }
    if (cached != logoCache.end()) cell.image = cached->second;
  } else if (column == "settings") {
    cell.kind = kit::CellSpec::Kind::Button;
    cell.text = "Settings...";
    cell.grayed = !entry;
  } else if (column == "remove") {
    cell.kind = kit::CellSpec::Kind::Button;
    cell.text = "Remove";
  }
  return cell;
}

void KVCDSPListPane::selectionDidChange(kit::TableView&) { updateButtons(); }

void KVCDSPListPane::doubleClicked(kit::TableView&, int row) { configureByRow(row); }

// Reports the key as handled even when no row is selected and no sheet opens.
bool KVCDSPListPane::startEditingByEnterKey(kit::TableView& table) {
  configureByRow(table.selectedRow());
  return true;
}

bool KVCDSPListPane::handleDeleteKey(kit::TableView& table) { return removeAtRow(table.selectedRow()); }

bool KVCDSPListPane::handleNewCommand(kit::TableView&) {
  onAdd();
  return true;
}

void KVCDSPListPane::buttonClicked(kit::TableView&, const std::string& column, int row) {
  if (column == "settings") configureByRow(row);
  if (column == "remove") removeAtRow(row);
}

// The drag carries row numbers such as "0,2" rather than effects, so it means something only to
// the pane named beside them.
bool KVCDSPListPane::writeRows(kit::TableView&, const std::vector<int>& rows, kit::DragData& data) {
  std::string list;
  for (int row : rows) list += (list.empty() ? "" : ",") + std::to_string(row);
  data.set(kPaneType, viewID);
  data.set(kRowsType, list);
  return true;
}

bool KVCDSPListPane::validateDrop(kit::TableView&, const kit::DragData& data, int row, kit::DropPosition position) {
  const std::string* pane = data.get(kPaneType);
  // Drops go between rows, not onto one. A row equal to the chain's size is allowed and means
  // after the last effect.
  return pane && *pane == viewID && position == kit::DropPosition::Above && row >= 0 &&
         row <= static_cast<int>(chain.size());
}

// Moves the dragged rows as one block, keeping their order. With effects A B C D, rows 0 and 2
// dropped above row 3 split into moved A C and rest B D; both moved rows lie before the target, so
// the block goes in at 3 - 2 = 1 and gives B A C D.
bool KVCDSPListPane::acceptDrop(kit::TableView& table, const kit::DragData& data, int row, kit::DropPosition position) {
  if (!validateDrop(table, data, row, position)) return false;
  const std::string* list = data.get(kRowsType);
  if (!list) return false;
  std::vector<size_t> indexes;
  size_t start = 0;
  while (start <= list->size()) {
    // Without a further comma the piece runs to the end of the text, and the start set below then
    // passes the size and ends the loop.
    const size_t comma = std::min(list->find(',', start), list->size());
    const std::string piece = list->substr(start, comma - start);
    // Pieces that are no row of this chain are skipped.
    if (!piece.empty() && piece.size() < 10 && piece.find_first_not_of("0123456789") == std::string::npos) {
      // At most nine digits get this far, so the conversion cannot overflow.
      const size_t index = std::stoul(piece);
      if (index < chain.size() && std::find(indexes.begin(), indexes.end(), index) == indexes.end())
        indexes.push_back(index);
    }
    start = comma + 1;
  }
  if (indexes.empty()) return false;
  // The binary search below needs sorted indexes.
  std::sort(indexes.begin(), indexes.end());
  std::vector<std::shared_ptr<KVDSPSpec>> moved, rest;
  for (size_t i = 0; i < chain.size(); ++i)
    (std::binary_search(indexes.begin(), indexes.end(), i) ? moved : rest).push_back(chain[i]);
  const size_t target = std::min(static_cast<size_t>(row), chain.size());
  // Rows taken from above the target shift it up, so they are subtracted to find its place among
  // the remaining effects.
  const size_t before = static_cast<size_t>(std::count_if(indexes.begin(), indexes.end(), [target](size_t i) { return i < target; }));
  const size_t at = target - before;
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
  chain = std::move(rest);
  std::vector<int> removedRows(indexes.begin(), indexes.end());
  // These are row numbers from before the move, which is what the table still shows.
  table.removeRows(removedRows);
  std::vector<int> block;
  for (size_t i = 0; i < moved.size(); ++i) {
    // Inserting in ascending order makes each number right at the moment of its insertion.
    table.insertSingleRow(static_cast<int>(at + i));
    block.push_back(static_cast<int>(at + i));
  }
  table.selectRows(block);
  changed();
  return true;
}
