/*
 * Lists the distinct values one metadata column has among the indexed files of the sync's library
 * folders, and stores which of them are included. When the page first appears it asks for
 * indexing, and tryInit polls with a timer until the indexer is idle; then it collects the value
 * hashes, sorts their texts and sets ready, which switches the table from its placeholder row to
 * the real ones. The settings hold a mode per column (include or exclude by default) plus the
 * hashes of the exceptions to it. Edits change m_state first, and the exception list is then
 * rebuilt from it.
 */
#include "app/sync_ui/OBFilterMeta.h"

#include <algorithm>
#include <mutex>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/Timer.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace kit = ob::kit;

namespace {

// The poll while the indexer is busy: short enough that the list follows the end of
// indexing at once, long enough to cost nothing.
constexpr double kPollSeconds = 0.1;

void BuildLayout(OBFilterMeta& owner) {
  auto view = OBFilterMeta::CheckListLayout("Checked values are synced; a file must pass every tab.",
                                            OBFilterMeta::kValueColumn, owner.table, owner.btnExcludeAll,
                                            owner.btnIncludeAll);
  owner.table->setIdentifier("values");
  owner.btnExcludeAll->setAction([&owner] { owner.onExcludeAll(); });
  owner.btnIncludeAll->setAction([&owner] { owner.onIncludeAll(); });
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<OBFilterMeta>("OBFilterMeta", BuildLayout);

// Folds just a to z; other letters, accented ones included, keep their case and compare as they
// are.
wchar_t FoldAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Column 2 turns "filteredhashes%d" into "filteredhashes2". Callers that take .p from the result
// use it within the same full expression, because the temporary XStr dies at its end.
XStr SettingName(const wchar_t* format, int column) { return XStr::PrintFStatic(format, column); }

}  // namespace

OBFilterMeta::OBFilterMeta() : OBConfigureSyncPage("OBFilterMeta") {
  (void)registered;
  setIdxInFilter(0);
}

OBFilterMeta::~OBFilterMeta() {
  // The timer's callback captures this page, so it has to stop before the page goes.
  if (m_timer) m_timer->invalidate();
  if (table) table->setDelegate(nullptr);
}

NTag& OBFilterMeta::settings() { return *host()->settings(); }

// Pick the column before the page first appears: tryInit reads the rows for the column set at that
// time, while a save goes to the column set when it runs. Without an engine, or with a column
// outside MetaFields, the title is empty.
void OBFilterMeta::setIdxInFilter(int column) {
  idxInFilter_ = column;
  std::string name;
  if (g_Engine && column >= 0 && column < g_Engine->MetaFields.Count()) {
    XStr field(g_Engine->MetaFields.GetText(column));
    name = field.GetUTF8();
  }
  setTitle(name);
}

void OBFilterMeta::viewDidLoad() {
  table->setDelegate(this);
  table->reloadData();
}

// Runs its body on the first appearance only, so coming back to the tab keeps the list. The scan
// is requested before tryInit, which reads the index straight away if it finds the indexer idle.
void OBFilterMeta::viewWillAppear() {
  if (m_initOnce) return;
  m_initOnce = true;
  // Folders added on the general page are scanned before the list is read.
  if (host()) host()->triggerIndexing();
  tryInit();
}

// Builds the checklist that this page and the audio types page share. The three pointers are set
// for the caller but belong to the returned view, so they are valid only as long as it lives.
std::unique_ptr<kit::View> OBFilterMeta::CheckListLayout(const std::string& note, const std::string& textColumn,
                                                         KVCTableView*& table, kit::Button*& excludeAll,
                                                         kit::Button*& includeAll) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setSpacing(8);
  auto* label = view->add<kit::Label>(note);
  label->setWraps(true);
  label->setExpands(true, false);
  table = static_cast<KVCTableView*>(view->addView(std::make_unique<KVCTableView>(), 1));
  table->addColumn({kCheckColumn, "", 28, 28, 28});
  table->addColumn({textColumn, "", 400});
  table->setHeaderVisible(false);
  table->setAllowsMultipleSelection(true);
  auto buttons = std::make_unique<kit::View>(kit::Layout::Horizontal);
  excludeAll = buttons->add<kit::Button>("Exclude All");
  includeAll = buttons->add<kit::Button>("Include All");
  buttons->addStretch();
  view->addView(std::move(buttons));
  return view;
}

// With no folders the answer is false for every path, which leaves the value list empty. A null
// path also counts as outside.
bool OBFilterMeta::IsUnderLibraryFolder(const wchar_t* path, const XStrList& folders) {
  if (!path) return false;
  for (int64_t i = 0; i < folders.Count(); ++i) {
    const wchar_t* folder = folders.GetText(i);
    // An empty entry (a stray separator) would take in every file of the index.
    if (!folder || !*folder) continue;
    if (XPath::IsInFolder(path, folder)) return true;
  }
  return false;
}

// Reads the data as 64-bit values of eight bytes, lowest byte first: 01 02 followed by six zero
// bytes gives 513. A rest shorter than eight bytes is ignored, so 20 bytes give two values. A
// setting that is absent gives an empty list.
std::vector<int64_t> OBFilterMeta::ReadHashes(NTag& settings, const wchar_t* name) {
  std::vector<int64_t> values;
  STInternalTag* item = settings.FindTag(name);
  if (!item || !item->Data.data) return values;
  const uint8_t* data = item->Data.data;
  const uint64_t size = item->Data.used;
  for (uint64_t at = 0; at + 8 <= size; at += 8) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[at + static_cast<uint64_t>(i)];
    values.push_back(static_cast<int64_t>(v));
  }
  return values;
}

// Writes the byte order ReadHashes expects, by shifting, so the result does not depend on the
// machine: 513 becomes 01 02 and six zero bytes. The old tag is deleted first so that its data
// cannot remain beside the new.
void OBFilterMeta::WriteHashes(NTag& settings, const wchar_t* name, const std::vector<int64_t>& values) {
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 8);
  for (int64_t value : values)
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
  settings.DeleteTag(name);
  settings.AddTagData(name, bytes.data(), bytes.size());
}

// Gives false both ways for texts that differ only in ASCII case, so "Rock" and "ROCK" end up next
// to each other and the stable sort keeps them in the order they were found.
bool OBFilterMeta::FoldedLess(const XStr& a, const XStr& b) {
  const wchar_t* x = a.p ? a.p : L"";
  const wchar_t* y = b.p ? b.p : L"";
  for (;; ++x, ++y) {
    const wchar_t cx = FoldAscii(*x);
    const wchar_t cy = FoldAscii(*y);
    if (cx != cy) return static_cast<uint32_t>(cx) < static_cast<uint32_t>(cy);
    if (cx == 0) return false;
  }
}

void OBFilterMeta::tryInit() {
  if (!g_Engine) return;
  clsLibraryIndexer& indexer = g_Engine->Indexer();
  // While the indexer works nothing is read and ready stays as it is; the repeating timer is made
  // once and restarted if it was stopped.
  if (indexer.IsBusy()) {
    if (!m_timer)
      m_timer = kit::Timer::scheduled(kPollSeconds, true, [this] { onTimer(); });
    else if (!m_timer->isValid())
      m_timer->start();
    return;
  }
  // The timer's own call may end here: it is stopped, and dropped only when the next
  // poll cannot come from it any more (a timer must not destroy itself while it fires).
  if (m_timer) m_timer->invalidate();

  const XStr libPaths = settings().GetTag(L"LibPaths");
  const XStrList folders(libPaths.p, L"\r");
  const int column = idxInFilter_;
  struct Entry {
    XStr text;
    int32_t position;
  };
  std::vector<Entry> entries;
  UniqueMetaHASH.clear();
  positions_.clear();
  if (column >= 0 && column < clsLibraryIndexer::kColumns) {
    for (int bucket = 0; bucket < clsLibraryIndexer::kLists; ++bucket) {
      // Taken anew for each list and held while its records are read, so the lists cannot be
      // changed under the loop by a thread that takes the same lock, and other threads get a
      // chance between lists.
      std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
      for (const STFileInDB& record : indexer.FileLists()[static_cast<size_t>(bucket)]) {
        const XStr path = indexer.FileNameFromHash(record.PathHash);
        if (!IsUnderLibraryFolder(path.p, folders)) continue;
        for (int slot = 0; slot < STFileInDB::kValues; ++slot) {
          const int64_t hash = record.Meta[column][slot];
          // Zero marks a slot without a value. Hashes 7, 0, 9, 7 give 7 position 0 and 9 position
          // 1; the zero and the second 7 are skipped.
          if (hash == 0 || positions_.count(hash)) continue;
          const int32_t position = static_cast<int32_t>(UniqueMetaHASH.size());
          UniqueMetaHASH.push_back(hash);
          positions_.emplace(hash, position);
          XStr text = indexer.MetaValueFromHash(hash, column);
          // A hash without text gets no row but keeps its position, so positions index
          // UniqueMetaHASH and not the rows. Sorting changes the row order, and the stored
          // position still leads to the right hash.
          if (!text.IsEmpty()) entries.push_back({std::move(text), position});
        }
      }
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return FoldedLess(a.text, b.text); });

  const std::vector<int64_t> stored = ReadHashes(settings(), SettingName(L"filteredhashes%d", column).p);
  bIsExcludedAll = XStr2Number::Str_Int64(settings().GetTag(SettingName(L"filterexcludeall%d", column).p).p) != 0;
  m_state.clear();
  m_state.reserve(entries.size());
  for (Entry& entry : entries) {
    const int64_t hash = UniqueMetaHASH[static_cast<size_t>(entry.position)];
    // The stored hashes are exceptions to the mode. With 9 stored, include-by-default shows
    // everything checked but 9, and exclude-by-default shows 9 alone checked.
    const bool listed = std::find(stored.begin(), stored.end(), hash) != stored.end();
    m_state.push_back({std::move(entry.text), bIsExcludedAll ? listed : !listed, entry.position});
  }
  // Set before the reload, because numberOfRows, rowFor and cellFor choose between placeholder and
  // values by it.
  ready = true;
  if (table) table->reloadData();
}

void OBFilterMeta::onCheck(int row, bool on) {
  if (row < 0 || static_cast<size_t>(row) >= m_state.size()) return;
  if (m_state[static_cast<size_t>(row)].included == on) return;
  m_state[static_cast<size_t>(row)].included = on;
  saveListState();
}

void OBFilterMeta::updateCheckBox(int row, bool state) {
  (void)state;  // the row's flag holds it; the cell is asked again
  if (table && table->liveCell(kCheckColumn, row)) table->reloadDataForRow(row);
}

// Changes the rows but not the mode. With three values included by default, toggleAll(false)
// stores three exceptions, and a value that enters the library later still shows as checked;
// setExcludeAll(true) would store none and show it unchecked.
void OBFilterMeta::toggleAll(bool value) {
  if (!ready) return;
  bool changed = false;
  for (size_t row = 0; row < m_state.size(); ++row) {
    if (m_state[row].included == value) continue;
    m_state[row].included = value;
    updateCheckBox(static_cast<int>(row), value);
    changed = true;
  }
  if (changed) saveListState();
}

// Does nothing before the rows are loaded, as an empty m_state would replace the stored exceptions
// with an empty list. Afterwards the list is rebuilt from the rows alone, so a stored hash whose
// value has no row is not carried over.
void OBFilterMeta::saveListState() {
  // The engine reads eight columns; a page of any other column stores nothing.
  if (!ready || idxInFilter_ < 0 || idxInFilter_ > 7) return;
  std::vector<int64_t> exceptions;
  for (const Row& row : m_state) {
    if (row.hashIndex < 0 || static_cast<size_t>(row.hashIndex) >= UniqueMetaHASH.size()) continue;
    // Mode 0 lists the excluded values, mode 1 the included ones.
    if (row.included == bIsExcludedAll) exceptions.push_back(UniqueMetaHASH[static_cast<size_t>(row.hashIndex)]);
  }
  WriteHashes(settings(), SettingName(L"filteredhashes%d", idxInFilter_).p, exceptions);
}

// Switches the default of the column and drops the individual exceptions, also when the mode stays
// the same: with 9 excluded under include-by-default, setExcludeAll(false) includes 9 again.
void OBFilterMeta::setExcludeAll(bool value) {
  if (idxInFilter_ < 0 || idxInFilter_ > 7) return;
  if (value != bIsExcludedAll) {
    bIsExcludedAll = value;
    settings().SetTag(SettingName(L"filterexcludeall%d", idxInFilter_).p, value ? L"1" : L"0");
  }
  if (ready) {
    for (size_t row = 0; row < m_state.size(); ++row) {
      m_state[row].included = !value;
      updateCheckBox(static_cast<int>(row), !value);
    }
  }
  // Exclude-all leaves nothing included, include-all nothing excluded.
  WriteHashes(settings(), SettingName(L"filteredhashes%d", idxInFilter_).p, {});
}

// Until the values are read the single row is the placeholder that rowFor fills with the indexing
// text.
int OBFilterMeta::numberOfRows(kit::TableView&) { return ready ? static_cast<int>(m_state.size()) : 1; }

kit::RowSpec OBFilterMeta::rowFor(kit::TableView&, int) {
  if (ready) return {};
  return {kit::RowSpec::Kind::Plain, kIndexingText, 0};
}

kit::CellSpec OBFilterMeta::cellFor(kit::TableView&, const std::string& column, int row) {
  kit::CellSpec cell;
  if (!ready || row < 0 || static_cast<size_t>(row) >= m_state.size()) return cell;
  const Row& r = m_state[static_cast<size_t>(row)];
  if (column == kCheckColumn) {
    cell.kind = kit::CellSpec::Kind::CheckBox;
    cell.checked = r.included;
  } else {
    XStr text = r.text;
    cell.text = text.GetUTF8();
  }
  return cell;
}

void OBFilterMeta::checkBoxToggled(kit::TableView&, const std::string& column, int row, bool checked) {
  if (column == kCheckColumn) onCheck(row, checked);
}

// Flips the state of the rows one by one, so a mixed selection stays mixed, and saves once at the
// end. During indexing the call changes nothing, as the placeholder has no state to flip.
bool OBFilterMeta::toggleRowCheckboxes(KVCTableView&, const std::vector<int>& rows) {
  if (!ready) return true;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= m_state.size()) continue;
    m_state[static_cast<size_t>(row)].included = !m_state[static_cast<size_t>(row)].included;
    updateCheckBox(row, m_state[static_cast<size_t>(row)].included);
  }
  saveListState();
  return true;
}
