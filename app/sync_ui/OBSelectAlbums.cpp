/*
 * Fills a table with the distinct album and album-artist pairs found in the library index and lets
 * the user tick them and edit a folder template. loadAlbums does the main work: it polls until
 * indexing ends, collects keys and row texts from the index, sorts the rows, ticks those whose
 * keys are stored, and sets ready. The table then draws from m_state through the delegate methods,
 * and check box changes go back into the same vector. Nothing reaches the settings until onOK
 * calls apply; both ways out end in panelCancel, which puts the configure view back.
 */
#include "app/sync_ui/OBSelectAlbums.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/Timer.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBFilterMeta.h"
#include "app/sync_ui/OBNamingSheet.h"
#include "foundation/containers/XStrList.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

// The poll while the indexer is busy (as the filter pages do).
constexpr double kPollSeconds = 0.1;

// Creates the controls and fills the owner's outlets. The outlets are plain pointers into the view
// tree, which setView hands to the owner at the end. The button actions hold the owner by
// reference, so it has to outlive them.
void BuildLayout(OBSelectAlbums& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(16);
  view->setSpacing(8);
  auto* heading = view->add<kit::Label>("Albums of the \u201cChosen Albums\u201d selection");
  heading->setBold(true);
  owner.table = static_cast<KVCTableView*>(view->addView(std::make_unique<KVCTableView>(), 1));
  owner.table->addColumn({OBSelectAlbums::kCheckColumn, "", 28, 28, 28});
  owner.table->addColumn({OBSelectAlbums::kAlbumColumn, "Album", 480});
  owner.table->setHeaderVisible(false);
  owner.table->setAllowsMultipleSelection(true);
  owner.table->setIdentifier("albums");

  auto folder = std::make_unique<kit::View>(kit::Layout::Horizontal);
  folder->setSpacing(8);
  folder->add<kit::Label>("Folder:");
  owner.labelNaming = folder->add<kit::Label>();
  owner.labelNaming->setWraps(true);
  owner.labelNaming->setExpands(true, false);
  owner.labelNaming->setIdentifier("naming");
  owner.btnNaming = folder->add<kit::Button>("Edit\u2026");
  owner.btnNaming->setAction([&owner] { owner.onNaming(); });
  view->addView(std::move(folder));

  auto buttons = std::make_unique<kit::View>(kit::Layout::Horizontal);
  buttons->addStretch();
  owner.btnCancel = buttons->add<kit::Button>("Cancel");
  owner.btnCancel->setAction([&owner] { owner.cancelOperation(); });
  owner.btnOK = buttons->add<kit::Button>("OK");
  owner.btnOK->setKeyEquivalent("Return");
  owner.btnOK->setAction([&owner] { owner.onOK(); });
  view->addView(std::move(buttons));
  view->resize({640, 480});
  owner.setView(std::move(view));
}

// Runs during static initialisation, so the layout is known under this name before a panel is
// built; the constructor gives its base class the same name.
const bool registered = kit::Resources::registerLayout<OBSelectAlbums>("OBSelectAlbums", BuildLayout);

// The column's index, or -1 without an engine or a match. The search stops at kColumns because
// callers use the result as an index into a record's Meta.
int ColumnNamed(const wchar_t* name) {
  int found = -1;
  if (!g_Engine) return found;
  // The last match counts.
  for (int64_t i = 0; i < g_Engine->MetaFields.Count() && i < clsLibraryIndexer::kColumns; ++i)
    if (XStr::CompareStatic(g_Engine->MetaFields.GetText(i), name, 0, true) == 0) found = static_cast<int>(i);
  return found;
}

// The row of an album. The index stores an album's text with its album artist (or,
// outside compilations, its artist) and " - " in front already, and a missing album
// artist as "[no Album Artist]": the album artist is put in front only when it is a real
// value the text does not begin with, so that a row reads "A - X", never "A - A - X" or
// "[no Album Artist] - A - X".
XStr RowText(const XStr& album, const XStr& artist, int artistColumn) {
  if (artist.IsEmpty()) return album;
  XStr placeholder(L"[no ");
  placeholder += g_Engine->MetaFields.GetText(artistColumn);
  placeholder += L"]";
  if (XStr::CompareStatic(artist.p, placeholder.p, 0, true) == 0) return album;
  XStr prefix = artist;
  prefix += L" - ";
  if (XStr::CompareStatic(album.p, prefix.p, -1, false) == 0) return album;
  prefix += album;
  return prefix;
}

}  // namespace

OBSelectAlbums::OBSelectAlbums(std::shared_ptr<OBConfigureSyncView> configureView)
    : ViewController("OBSelectAlbums"), host(std::move(configureView)) {
  (void)registered;
  setTitle("Orbisync: Choose albums");
}

// The timer's callback holds a bare this and the table holds this object as its delegate, so both
// are cut off before the members go.
OBSelectAlbums::~OBSelectAlbums() {
  if (m_timer) m_timer->invalidate();
  if (table) table->setDelegate(nullptr);
}

void OBSelectAlbums::viewDidLoad() {
  table->setDelegate(this);
  NTag& settings = *host->settings();
  naming = settings.GetTag(L"SPLChosenAlbumFolder");
  // The default is filled in only here in memory; the settings receive it when OK is pressed.
  if (naming.IsEmpty()) naming = XStr::FromUTF8(kDefaultFolder);
  showNaming();
  // Folders added on the general page are in the index before the list is read.
  host->triggerIndexing();
  loadAlbums();
}

void OBSelectAlbums::showNaming() {
  labelNaming->setRichText(OBNamingSheet::coloured(naming));
  XStr plain = naming;
  labelNaming->setToolTip(plain.GetUTF8());
}

// Runs once from viewDidLoad and again on each timer tick. As long as it returns early, ready
// stays false, the table shows its waiting row and onOK skips apply.
void OBSelectAlbums::loadAlbums() {
  if (host->isIndexing()) {
    if (!m_timer)
      m_timer = kit::Timer::scheduled(kPollSeconds, true, [this] { onTimer(); });
    else if (!m_timer->isValid())
      m_timer->start();
    return;
  }
  // A timer must not destroy itself while it fires: it stops here and goes with the panel.
  if (m_timer) m_timer->invalidate();
  if (!g_Engine) return;

  const int albumColumn = ColumnNamed(L"album");
  const int artistColumn = ColumnNamed(L"album artist");
  // Without both columns no album can be named: the waiting row stays.
  if (albumColumn < 0 || artistColumn < 0) return;

  NTag& settings = *host->settings();
  const XStr libPaths = settings.GetTag(L"LibPaths");
  const XStrList folders(libPaths.p, L"\r");
  AlbumNAlbumArtistCombinedHASHs.clear();
  // Keys already met, across all buckets: ten tracks of one album by one artist give a single row.
  std::set<int64_t> known;
  std::vector<rec_t> rows;
  clsLibraryIndexer& indexer = g_Engine->Indexer();
  for (int bucket = 0; bucket < clsLibraryIndexer::kLists; ++bucket) {
    // Taken anew for each bucket, so it is released between lists. The record references point
    // into the locked list and must not be kept beyond this scope.
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    for (const STFileInDB& record : indexer.FileLists()[static_cast<size_t>(bucket)]) {
      const XStr path = indexer.FileNameFromHash(record.PathHash);
      if (!OBFilterMeta::IsUnderLibraryFolder(path.p, folders)) continue;
      // Only the first album artist counts, while every album slot is read: a file with albums X
      // and Y and artists A and B gives the pairs X with A and Y with A. Without an artist this is
      // 0 and the key is the album hash alone.
      const int64_t artist = record.Meta[artistColumn][0];
      for (int slot = 0; slot < STFileInDB::kValues; ++slot) {
        const int64_t album = record.Meta[albumColumn][slot];
        if (album == 0) continue;
        // The engine forms the same key, wrapping on overflow.
        const int64_t key = static_cast<int64_t>(static_cast<uint64_t>(album) + static_cast<uint64_t>(artist));
        if (!known.insert(key).second) continue;
        const int32_t index = static_cast<int32_t>(AlbumNAlbumArtistCombinedHASHs.size());
        // The key is added before its text is looked up, so a key without text keeps its place but
        // gets no row. If the second of three keys has no text, the rows carry keyIndex 0 and 2.
        AlbumNAlbumArtistCombinedHASHs.push_back(key);
        const XStr albumText = indexer.MetaValueFromHash(album, albumColumn);
        if (albumText.IsEmpty()) continue;
        const XStr artistText = artist != 0 ? indexer.MetaValueFromHash(artist, artistColumn) : XStr();
        rows.push_back({RowText(albumText, artistText, artistColumn), false, index});
      }
    }
  }
  // Sorting moves the rows but not the keys, so from here on a row reaches its key only through
  // keyIndex, not through its row number.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const rec_t& a, const rec_t& b) { return OBFilterMeta::FoldedLess(a.text, b.text); });
  std::vector<int64_t> chosen = OBFilterMeta::ReadHashes(settings, L"AlbumHashChoosen");
  // The binary search below needs the stored keys in ascending order.
  std::sort(chosen.begin(), chosen.end());
  for (rec_t& row : rows)
    row.checked = std::binary_search(chosen.begin(), chosen.end(),
                                     AlbumNAlbumArtistCombinedHASHs[static_cast<size_t>(row.keyIndex)]);
  m_state = std::move(rows);
  // Must be set before the reload, since numberOfRows and cellFor look at it to choose between the
  // waiting row and the albums.
  ready = true;
  table->reloadData();
}

void OBSelectAlbums::onCheckBox(int row, bool on) {
  if (row < 0 || static_cast<size_t>(row) >= m_state.size()) return;
  m_state[static_cast<size_t>(row)].checked = on;
}

void OBSelectAlbums::onNaming() {
  kit::Window* window = isViewLoaded() ? view().window() : nullptr;
  // The callback holds only a weak reference, so it does not keep the token alive, and it tests
  // the token before touching any member.
  std::weak_ptr<bool> alive = alive_;
  OBNamingSheet::edit(window, naming, [this, alive](const XStr& pattern) {
    if (alive.expired()) return;
    naming = pattern;
    showNaming();
  });
}

// Collects the keys of the checked rows in display order. Stored keys that have no row in the list
// are not carried over.
void OBSelectAlbums::apply() {
  NTag& settings = *host->settings();
  settings.SetTag(L"SPLChosenAlbumFolder", naming.p ? naming.p : L"");
  std::vector<int64_t> keys;
  for (const rec_t& row : m_state)
    if (row.checked && row.keyIndex >= 0 && static_cast<size_t>(row.keyIndex) < AlbumNAlbumArtistCombinedHASHs.size())
      keys.push_back(AlbumNAlbumArtistCombinedHASHs[static_cast<size_t>(row.keyIndex)]);
  OBFilterMeta::WriteHashes(settings, L"AlbumHashChoosen", keys);
}

void OBSelectAlbums::onOK() {
  // OK before the list is there keeps what was chosen: an empty list would drop it.
  if (ready) apply();
  panelCancel();
}

void OBSelectAlbums::panelAttachedToHost(KVCPanelHostBase& panelHost) {
  // Held weakly, so the panel does not keep its host alive; panelCancel does nothing once the host
  // is gone.
  panelHost_ = std::static_pointer_cast<KVCPanelHostBase>(panelHost.shared_from_this());
}

void OBSelectAlbums::panelWillClose() {
  // Stops the polling when the panel closes, without waiting for the destructor.
  if (m_timer) m_timer->invalidate();
}

void OBSelectAlbums::panelWindowWillClose() {
  if (host) host->panelWindowWillClose();
}

void OBSelectAlbums::panelCancel() {
  if (std::shared_ptr<KVCPanelHostBase> panelHost = panelHost_.lock()) panelHost->setCurrentPanel(host);
}

// While the list is not ready, the single row is the waiting text supplied by rowFor.
int OBSelectAlbums::numberOfRows(kit::TableView&) { return ready ? static_cast<int>(m_state.size()) : 1; }

kit::RowSpec OBSelectAlbums::rowFor(kit::TableView&, int) {
  if (ready) return {};
  return {kit::RowSpec::Kind::Plain, OBFilterMeta::kIndexingText, 0};
}

kit::CellSpec OBSelectAlbums::cellFor(kit::TableView&, const std::string& column, int row) {
  kit::CellSpec cell;
  if (!ready || row < 0 || static_cast<size_t>(row) >= m_state.size()) return cell;
  rec_t& r = m_state[static_cast<size_t>(row)];
  if (column == kCheckColumn) {
    cell.kind = kit::CellSpec::Kind::CheckBox;
    cell.checked = r.checked;
  } else {
    cell.text = r.text.GetUTF8();
  }
  return cell;
}

void OBSelectAlbums::checkBoxToggled(kit::TableView&, const std::string& column, int row, bool checked) {
  if (column == kCheckColumn) onCheckBox(row, checked);
}

// Inverts each row by itself instead of setting all alike: a checked and an unchecked row swap
// states. While the list is waiting, it returns true and changes nothing.
bool OBSelectAlbums::toggleRowCheckboxes(KVCTableView&, const std::vector<int>& rows) {
  if (!ready) return true;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= m_state.size()) continue;
    m_state[static_cast<size_t>(row)].checked = !m_state[static_cast<size_t>(row)].checked;
    // Only a cell that is shown is updated; none is made for it.
    if (table->liveCell(kCheckColumn, row)) table->reloadDataForRow(row);
  }
  return true;
}
