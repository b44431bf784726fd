#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/KVCTableView.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class NTag;
namespace ob::kit {
class Button;
class Timer;
class View;
}  // namespace ob::kit

// A tab of the source filtering view for one meta column of the library index (Artist,
// Album...): every value the index holds in that column for files under the sync's
// library folders, each with a check box. The choice is stored as a mode,
// "filterexcludeall<N>" (0: every value passes but the listed ones; 1: none passes but
// the listed ones), and the list of exceptions, "filteredhashes<N>": the values' index
// hashes, 8 bytes little-endian each. The rows load when the page first appears; while
// the indexer is busy the page shows a waiting row and polls every 0.1 s.
class OBFilterMeta : public OBConfigureSyncPage, public KVCTableViewDelegate {
 public:
  struct Row {
    XStr text;
    bool included = true;
    // Where the value's hash is in UniqueMetaHASH.
    int32_t hashIndex = -1;
  };

  // The identifiers of the table's columns.
  static constexpr char kCheckColumn[] = "check";
  static constexpr char kValueColumn[] = "value";
  // What the waiting row says.
  static constexpr char kIndexingText[] = "Indexing the music library\u2026";

  OBFilterMeta();
  ~OBFilterMeta() override;

  std::vector<Row> m_state;
  bool bIsExcludedAll = false;
  // The distinct hashes met while loading, in the order they were met.
  std::vector<int64_t> UniqueMetaHASH;
  std::unique_ptr<ob::kit::Timer> m_timer;
  bool m_initOnce = false;
  bool ready = false;
  // The meta column, 0 to 7; also names the tab (the engine's name of the column).
  int idxInFilter() const { return idxInFilter_; }
  void setIdxInFilter(int column);

  // Outlets, set by the layout.
  KVCTableView* table = nullptr;
  ob::kit::Button* btnExcludeAll = nullptr;
  ob::kit::Button* btnIncludeAll = nullptr;

  // The first appearance asks the index to scan the library folders, then loads.
  void viewWillAppear();
  void tryInit();
  void onTimer() { tryInit(); }
  // A click on a row's check box.
  void onCheck(int row, bool on);
  void updateCheckBox(int row, bool state);
  void toggleAll(bool value);
  void onExcludeAll() { setExcludeAll(true); }
  void onIncludeAll() { setExcludeAll(false); }
  void setExcludeAll(bool value);
  void saveListState();

  // The helpers the album chooser shares: whether an indexed path lies under one of the
  // folders (by whole components, with case, as the sync run's library filter), and
  // lists of 64-bit values kept as binary items, 8 bytes little-endian each (a trailing
  // partial value is ignored).
  static bool IsUnderLibraryFolder(const wchar_t* path, const XStrList& folders);
  static std::vector<int64_t> ReadHashes(NTag& settings, const wchar_t* name);
  // Deletes every item of that name and adds one holding the values (empty for none).
  static void WriteHashes(NTag& settings, const wchar_t* name, const std::vector<int64_t>& values);
  // Code-point order with ASCII letters folded to one case.
  static bool FoldedLess(const XStr& a, const XStr& b);
  // The layout the filter tabs share: a note, a table of a check-box column ("check")
  // and a text column, and the exclude-all and include-all buttons below it.
  static std::unique_ptr<ob::kit::View> CheckListLayout(const std::string& note, const std::string& textColumn,
                                                        KVCTableView*& table, ob::kit::Button*& excludeAll,
                                                        ob::kit::Button*& includeAll);

  // KVCTableViewDelegate
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::RowSpec rowFor(ob::kit::TableView& table, int row) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  bool shouldSelectRow(ob::kit::TableView& table, int row) override { return ready; }
  void checkBoxToggled(ob::kit::TableView& table, const std::string& column, int row, bool checked) override;
  bool toggleRowCheckboxes(KVCTableView& table, const std::vector<int>& rows) override;

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
  int idxInFilter_ = 0;
  // Hash to its position in UniqueMetaHASH: each record's values are looked up here.
  std::map<int64_t, int32_t> positions_;
};
