/*
 * Shows the tag-processing page model in three tables and a column of options. The tables hold no
 * data of their own: they ask the page, as their delegate, for rows and cells, and edits go
 * straight back to the model. The options are mirrored in an Options object whose properties the
 * controls bind and whose watches copy each change to the model. The model is therefore current at
 * any time, and setDspArgs() has to refill the mirror and the tables after changing it.
 */
#include "app/codec_ui/KVCDSPPageIDTagProcessingView.h"

#include <algorithm>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"
#include "tags/processing/page/KVCIDTagDeletionView.h"

namespace kit = ob::kit;
using dsppage::U;
using dsppage::W;

// The options of the manipulation model as properties the controls bind.
struct KVCDSPPageIDTagProcessingView::Options {
  // An index into capitalizationItems(), since the pop-up is filled in that order and binds its
  // selected index here.
  kit::Property<int> capitalization{0};
  kit::Property<bool> multi1, multi2, multi3, multi4, monthDay, trackCount, discCount, fileTime, forceJPEG;
  kit::Property<std::string> artExport, artImport, artPixels, artSize, script;
  // Holds the subscriptions made by watch(); reloadAll() empties it before it refills the
  // properties.
  std::vector<kit::Subscription> watches;

  // Copies model to properties; the text options change from XStr to UTF-8 on the way, and watch()
  // converts them back.
  void fromModel(const KVCDSPPageIDTagProcessing_Manipulation& m) {
    capitalization = m.comboCapitalization;
    multi1 = m.checkMultiArtists1;
    multi2 = m.checkMultiArtists2;
    multi3 = m.checkMultiArtists3;
    multi4 = m.checkMultiArtists4;
    monthDay = m.checkRemoveMonthDay;
    trackCount = m.checkDropTrackCount;
    discCount = m.checkDropDiscCount;
    fileTime = m.checkPreserveFileTime;
    forceJPEG = m.checkAlbumArtForceJPEG;
    artExport = U(m.comboAlbumArtExportTo);
    artImport = U(m.comboAlbumArtImportFrom);
    artPixels = U(m.comboAlbumArtMaxPixelSize);
    artSize = U(m.comboAlbumArtMaxFileSize);
    script = U(m.editExternallyScriptTags);
  }

  // Every control writes through to the model at once.
  void watch(KVCDSPPageIDTagProcessing_Manipulation& m) {
    // Target is a field of the model and is captured by reference, so the model must outlive the
    // watches.
    auto flag = [this](kit::Property<bool>& property, bool& target) {
      watches.push_back(property.observe([&target](const bool& value) { target = value; }));
    };
    auto text = [this](kit::Property<std::string>& property, XStr& target) {
      watches.push_back(property.observe([&target](const std::string& value) { target = W(value); }));
    };
    watches.push_back(capitalization.observe([&m](const int& value) { m.comboCapitalization = value; }));
    flag(multi1, m.checkMultiArtists1);
    flag(multi2, m.checkMultiArtists2);
    flag(multi3, m.checkMultiArtists3);
    flag(multi4, m.checkMultiArtists4);
    flag(monthDay, m.checkRemoveMonthDay);
    flag(trackCount, m.checkDropTrackCount);
    flag(discCount, m.checkDropDiscCount);
    flag(fileTime, m.checkPreserveFileTime);
    flag(forceJPEG, m.checkAlbumArtForceJPEG);
    text(artExport, m.comboAlbumArtExportTo);
    text(artImport, m.comboAlbumArtImportFrom);
    text(artPixels, m.comboAlbumArtMaxPixelSize);
    text(artSize, m.comboAlbumArtMaxFileSize);
    text(script, m.editExternallyScriptTags);
  }
};

namespace {

// Adds a bold title with a table under it. The delegate is kept as a plain pointer, which is why
// the page's destructor takes it away again.
kit::TableView* Table(kit::View& parent, const std::string& title, std::vector<kit::TableColumn> columns,
                      kit::TableViewDelegate* delegate) {
  auto* label = parent.add<kit::Label>(title);
  label->setBold(true);
  auto* table = parent.add<kit::TableView>();
  for (const kit::TableColumn& column : columns) table->addColumn(column);
  table->setRowHeight(24);
  table->setMinimumSize({300, 110});
  table->setDelegate(delegate);
  return table;
}

// One option that takes free text or a ready choice. The text field is bound to the value, while
// the pop-up only fills it in, so a value outside the choices can still be typed and shown.
void ComboRow(kit::View& grid, int row, const std::string& caption, kit::Property<std::string>& value,
              const std::vector<XStr>& choices) {
  grid.addToGrid<kit::Label>({row, 0}, caption);
  auto* field = grid.addToGrid<kit::TextField>({row, 1});
  field->bindText(value);
  auto* pick = grid.addToGrid<kit::PopUpButton>({row, 2});
  pick->addItem("Choose");
  for (const XStr& choice : choices) pick->addItem(U(choice));
  pick->onSelect = [&value, pick](int index) {
    // Index 0 is the "Choose" title and must not be stored as a value. With choices A and B,
    // picking B gives index 2 and stores "B".
    if (index > 0) value = pick->titleAt(index);
    // Back to "Choose", so that the pop-up never seems to show the current value, which may since
    // have been typed over.
    pick->selectItemAtIndex(0);
  };
}

}  // namespace

// A struct at global scope because the page names it as a friend; Build needs that to reach the
// private options.
struct IDTagLayout {
  static void Build(KVCDSPPageIDTagProcessingView& page) {
    auto root = std::make_unique<kit::View>(kit::Layout::Horizontal);
    root->setMargins(12);
    root->setSpacing(14);
    auto* tables = root->add<kit::View>(kit::Layout::Vertical);
    tables->setSpacing(4);
    // The column ids matter beyond the layout: "remove", "kind" and "field" are compared in the
    // delegate methods, and the ids of the first two tables are handed on to the model as they
    // are.
    page.tableAdditions =
        Table(*tables, "Add or replace tags", {{"name", "Tag", 140}, {"value", "Value", 170}, {"remove", "", 70}}, &page);
    page.tableMappings = Table(*tables, "Rename tags",
                               {{"nameFrom", "From", 150}, {"nameTo", "To", 160}, {"remove", "", 70}}, &page);
    page.tableDeletions = Table(*tables, "Remove tags",
                                {{"kind", "Rule", 110}, {"field", "Tag", 200}, {"remove", "", 70}}, &page);
    auto* adds = tables->add<kit::View>(kit::Layout::Horizontal);
    // Makes one button per kind of deletion rule. The member pointer is captured by value because
    // the action runs long after Build has returned; the page is captured by reference and must
    // still exist then.
    auto add = [adds, &page](const std::string& title, void (KVCDSPPageIDTagProcessing_Deletions::*append)()) {
      adds->add<kit::Button>(title)->setAction([&page, append] {
        (page.model.deletions.*append)();
        page.tableDeletions->reloadData();
      });
    };
    add("+ Remove All", &KVCDSPPageIDTagProcessing_Deletions::deletionsAddRemoveAllTags);
    add("+ Remove All Except", &KVCDSPPageIDTagProcessing_Deletions::deletionsAddRemoveExcept);
    add("+ Remove One", &KVCDSPPageIDTagProcessing_Deletions::deletionsAddRemoveSingle);
    adds->addStretch();

    // The layout may run only after the page's constructor has created the options, as the
    // controls bind directly to these properties.
    KVCDSPPageIDTagProcessingView::Options& o = *page.options;
    auto* right = root->add<kit::View>(kit::Layout::Vertical);
    right->setSpacing(6);
    auto* grid = right->add<kit::View>(kit::Layout::Grid);
    grid->setSpacing(6);
    grid->setColumnStretch(1, 1);
    grid->addToGrid<kit::Label>({0, 0}, "Letter case:");
    auto* letters = grid->addToGrid<kit::PopUpButton>({0, 1, 1, 2});
    for (const XStr& item : KVCDSPPageIDTagProcessing_Manipulation::capitalizationItems()) letters->addItem(U(item));
    letters->bindSelectedIndex(o.capitalization);
    ComboRow(*grid, 1, "Export art to:", o.artExport, KVCDSPPageIDTagProcessing_Manipulation::albumArtExportChoices());
    ComboRow(*grid, 2, "Import art from:", o.artImport, KVCDSPPageIDTagProcessing_Manipulation::albumArtImportChoices());
    ComboRow(*grid, 3, "Largest art:", o.artPixels, KVCDSPPageIDTagProcessing_Manipulation::albumArtMaxPixelChoices());
    ComboRow(*grid, 4, "Art file size:", o.artSize, KVCDSPPageIDTagProcessing_Manipulation::albumArtMaxFileSizeChoices());
    grid->addToGrid<kit::Label>({5, 0}, "Script tags:");
    grid->addToGrid<kit::TextField>({5, 1, 1, 2})->bindText(o.script);
    auto check = [right](const std::string& title, kit::Property<bool>& value) {
      right->add<kit::Button>(title, kit::Button::Kind::CheckBox)->bindChecked(value);
    };
    check("Store album art as JPEG", o.forceJPEG);
    check("Keep only the first of several artists", o.multi1);
    check("Split artists at a semicolon", o.multi2);
    check("Move featured artists to the title", o.multi3);
    check("Take featured artists from the title", o.multi4);
    check("Keep only the year of a date", o.monthDay);
    check("Drop the track count (3/12 becomes 3)", o.trackCount);
    check("Drop the disc count", o.discCount);
    check("Keep the file's modification time", o.fileTime);
    right->addStretch();
    root->setMinimumSize({860, KVCDSPPageIDTagProcessing::requiredHeight});
    root->resize({860, KVCDSPPageIDTagProcessing::requiredHeight});
    page.setView(std::move(root));
  }
};

namespace {
// Initialised at start-up for its side effect: it registers Build under the same name that the
// constructor passes to the base class.
const bool registered = kit::Resources::registerLayout<KVCDSPPageIDTagProcessingView>("KVCDSPPageIDTagProcessingView",
                                                                                       IDTagLayout::Build);

// The title in the "kind" column; a type other than the two named here is shown as a plain
// "Remove".
const char* KindTitle(int type) {
  switch (type) {
    case TagDeletion::RemoveAll: return "Remove all";
    case TagDeletion::RemoveExcept: return "Remove all except";
    default: return "Remove";
  }
}
}  // namespace

// The model is declared before the options, so it is ready when they are filled and is destroyed
// after the watches that refer to it.
KVCDSPPageIDTagProcessingView::KVCDSPPageIDTagProcessingView()
    : KVCDSPPageView("KVCDSPPageIDTagProcessingView"), options(std::make_unique<Options>()) {
  options->fromModel(model.manipulation);
  options->watch(model.manipulation);
}

// Detaches the page from its tables, which belong to the view and would otherwise keep a pointer
// to a destroyed delegate. The pointers are null if the layout never ran.
KVCDSPPageIDTagProcessingView::~KVCDSPPageIDTagProcessingView() {
  for (kit::TableView* table : {tableAdditions, tableMappings, tableDeletions})
    if (table) table->setDelegate(nullptr);
}

// Works before the view is loaded as well: reloadAll() skips tables that are still null, and
// viewDidLoad() calls it again later.
void KVCDSPPageIDTagProcessingView::setDspArgs(const wchar_t* text) {
  model.setDspArgs(text);
  reloadAll();
}

// Nothing is gathered from the controls here, because each change has already reached the model.
XStr KVCDSPPageIDTagProcessingView::dspArgs() const { return model.dspArgs(); }

// Refills the existing Options object rather than making a new one, since the controls are bound
// to its properties.
void KVCDSPPageIDTagProcessingView::reloadAll() {
  // The old watches go first, so that the refill does not run through them and watch() leaves a
  // single set.
  options->watches.clear();
  options->fromModel(model.manipulation);
  options->watch(model.manipulation);
  for (kit::TableView* table : {tableAdditions, tableMappings, tableDeletions})
    if (table) table->reloadData();
}

namespace {
// Tells the tables apart by address. The callers deal with tableDeletions themselves before they
// ask, so Other is just the fallback.
KVCDSPPageIDTagProcessing::Table Which(const KVCDSPPageIDTagProcessingView& page, kit::TableView& table) {
  if (&table == page.tableAdditions) return KVCDSPPageIDTagProcessing::Table::Additions;
  if (&table == page.tableMappings) return KVCDSPPageIDTagProcessing::Table::Map;
  return KVCDSPPageIDTagProcessing::Table::Other;
}
}  // namespace

int KVCDSPPageIDTagProcessingView::numberOfRows(kit::TableView& table) {
  // The last row of each table holds its add button(s).
  if (&table == tableDeletions) return static_cast<int>(model.deletions.numberOfRowsInTableView());
  return static_cast<int>(model.numberOfRowsInTableView(Which(*this, table)));
}

// A row the model does not let be selected is the footer; ordinary rows keep the default spec.
kit::RowSpec KVCDSPPageIDTagProcessingView::rowFor(kit::TableView& table, int row) {
  kit::RowSpec spec;
  if (&table == tableDeletions) {
    // The footer's add buttons sit under the table.
    if (!model.deletions.shouldSelectRow(row)) spec = {kit::RowSpec::Kind::Plain, "", 4};
  } else if (!model.shouldSelectRow(Which(*this, table), row)) {
    // A click on this row arrives in rowButtonClicked(), which has the model add an entry.
    spec = {kit::RowSpec::Kind::Button, &table == tableAdditions ? "+ add a tag" : "+ add a renaming"};
  }
  return spec;
}

// The "remove" column is answered first because it looks the same in all three tables. The
// deletion rules are then read directly, while the other two tables get their text from the model
// by column id.
kit::CellSpec KVCDSPPageIDTagProcessingView::cellFor(kit::TableView& table, const std::string& column, int row) {
  kit::CellSpec cell;
  if (column == "remove") {
    cell.kind = kit::CellSpec::Kind::Button;
    cell.text = "Remove";
    return cell;
  }
  if (&table == tableDeletions) {
    // The footer row has no rule behind it, so it must be turned away before rules() is indexed.
    if (!model.deletions.shouldSelectRow(row)) return cell;
    const TagDeletion& rule = *model.deletions.rules()[row];
    if (column == "kind") cell.text = KindTitle(rule.deletionType);
    // A rule that removes everything names no tag, so its field cell stays empty and cannot be
    // edited.
    if (column == "field" && rule.deletionType != TagDeletion::RemoveAll) {
      cell.kind = kit::CellSpec::Kind::Combo;
      cell.editable = true;
      cell.text = U(rule.fieldName);
      for (const XStr& name : model.tagNameList.tagNames()) cell.items.push_back(U(name));
      // A typed name the list lacks is shown as an item of its own.
      auto found = std::find(cell.items.begin(), cell.items.end(), cell.text);
      // The iterator returned by insert is used because growing the vector can invalidate the old
      // one. With 10 known names, an unlisted name lands at index 10 and is selected; a listed one
      // keeps its own index and nothing is added.
      if (found == cell.items.end()) found = cell.items.insert(cell.items.end(), cell.text);
      cell.selectedItem = static_cast<int>(found - cell.items.begin());
    }
    return cell;
  }
  // A cell for which the model has no value stays blank and read-only.
  if (std::optional<XStr> value = model.objectValueForTableColumn(Which(*this, table), W(column).p, row)) {
    cell.text = U(*value);
    cell.editable = true;
  }
  return cell;
}

// Deletion rules accept text in the "field" column alone, and never for the footer row; the other
// tables pass the text and column id to the model.
void KVCDSPPageIDTagProcessingView::textCommitted(kit::TableView& table, const std::string& column, int row,
                                                  const std::string& text) {
  if (&table == tableDeletions) {
    if (column == "field" && model.deletions.shouldSelectRow(row)) {
      // The cell view is made just for this call, to apply the text through its comboAction(), and
      // is dropped afterwards.
      std::unique_ptr<KVCIDTagDeletionView> cell = model.deletions.viewForTableColumn(
          KVCDSPPageIDTagProcessing_Deletions::Column, row);
      if (cell) cell->comboAction(W(text).p);
    }
    return;
  }
  model.setObjectValue(Which(*this, table), W(text).p, W(column).p, row);
}

// Treats a picked item like typed text. The index can be used on tagNames() directly because
// cellFor() lists those names first and in the same order: with 10 names, 0 to 9 are applied and
// 10 is ignored.
void KVCDSPPageIDTagProcessingView::comboSelected(kit::TableView& table, const std::string& column, int row, int index) {
  if (&table != tableDeletions || index < 0) return;
  const std::vector<XStr>& names = model.tagNameList.tagNames();
  // The last item past the list is the rule's own typed name: nothing changes.
  if (static_cast<size_t>(index) < names.size()) textCommitted(table, column, row, U(names[index]));
}

// Removes the row's entry, then reloads the table, because the rows after it have moved up.
void KVCDSPPageIDTagProcessingView::buttonClicked(kit::TableView& table, const std::string& column, int row) {
  if (column != "remove") return;
  if (&table == tableDeletions) {
    std::unique_ptr<KVCIDTagDeletionView> cell =
        model.deletions.viewForTableColumn(KVCDSPPageIDTagProcessing_Deletions::Column, row);
    if (cell) cell->removeButton();
  } else {
    // Null text with the column "remove" is how a removal is passed to the model.
    model.setObjectValue(Which(*this, table), nullptr, L"remove", row);
  }
  table.reloadData();
}

// The deletions table has no button row; its rules are added by the buttons under it, which reload
// it themselves.
void KVCDSPPageIDTagProcessingView::rowButtonClicked(kit::TableView& table, int row) {
  if (&table == tableDeletions) return;
  // Null for both text and column marks a click on the add row, as opposed to an edit or a
  // removal.
  model.setObjectValue(Which(*this, table), nullptr, nullptr, row);
  table.reloadData();
}

bool KVCDSPPageIDTagProcessingView::shouldSelectRow(kit::TableView& table, int row) {
  if (&table == tableDeletions) return model.deletions.shouldSelectRow(row);
  return model.shouldSelectRow(Which(*this, table), row);
}
