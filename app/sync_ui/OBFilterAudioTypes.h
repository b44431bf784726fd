#pragma once

#include <string>
#include <vector>

#include "app/kit/Image.h"
#include "app/shell/KVCTableView.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "foundation/text/XStr.h"

class NTag;
namespace ob::kit {
class Button;
}

// The "Audio Types" tab of the source filtering view: one row per file type the decoders
// read, checked when files of that type are synced. The unchecked types are stored in
// "extexcluded", their extensions joined by a carriage return in row order.
class OBFilterAudioTypes : public OBConfigureSyncPage, public KVCTableViewDelegate {
 public:
  struct Row {
    bool included = true;
    XStr text;
    // With its leading dot, as the engine's list of decoder extensions holds it.
    XStr extension;
    ob::kit::Image image;
  };
  static constexpr char kCheckColumn[] = "check";
  static constexpr char kTypeColumn[] = "type";

  OBFilterAudioTypes();
  ~OBFilterAudioTypes() override;

  std::vector<Row> m_state;
  KVCTableView* table = nullptr;
  ob::kit::Button* btnExcludeAll = nullptr;
  ob::kit::Button* btnIncludeAll = nullptr;

  void toggleFormat(int row, bool on);
  void updateCheck(int row, bool value);
  void setAll(bool value);
  void onExcludeAll() { setAll(false); }
  void onIncludeAll() { setAll(true); }
  void saveSettings();

  // KVCTableViewDelegate
  int numberOfRows(ob::kit::TableView& table) override { return static_cast<int>(m_state.size()); }
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void checkBoxToggled(ob::kit::TableView& table, const std::string& column, int row, bool checked) override;
  bool toggleRowCheckboxes(KVCTableView& table, const std::vector<int>& rows) override;

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
};
