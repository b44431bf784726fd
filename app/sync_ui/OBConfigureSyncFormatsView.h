#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/KVCTableView.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "foundation/text/XStr.h"

class NTag;
namespace ob::kit {
class Button;
class Menu;
class PopUpButton;
}  // namespace ob::kit

// The "Audio Formats" page: for each source format whether its files are copied unchanged
// or converted, and the largest bit depth, sample rate and channel count a file may have
// to be copied. It writes "Copy1To1" (the copied formats' extensions, one flat
// ";"-separated list), "BitDepth", "Frequency" and "Channel". The engine copies a file
// when its extension is in the list and it is within all three limits; anything else is
// converted with the encoders of the encoding page.
class OBConfigureSyncFormatsView : public OBConfigureSyncPage, public KVCTableViewDelegate {
 public:
  static constexpr char kTitle[] = "Audio Formats";
  static constexpr char kCopyColumn[] = "copy";
  static constexpr char kFormatColumn[] = "format";

  // One row of the table: a source format of the engine's list.
  struct Format {
    XStr name;
    XStr extensions;  // ";"-separated, as the engine lists them
    bool copy = false;
    bool lossy = false;
  };

  OBConfigureSyncFormatsView();
  ~OBConfigureSyncFormatsView() override;

  // The rows, in natural order of their names.
  std::vector<Format> m_formats;
  // The selected entries of the three pop-ups.
  int idxSampleRate = 0;
  int idxBitDepth = 0;
  int idxChannels = 0;

  // The pop-ups' titles, in index order.
  static std::vector<std::string> labelSampleRates();
  static std::vector<std::string> labelBitDepths();
  static std::vector<std::string> labelChannels();
  // The sample rates the pop-up offers, in its order.
  static const std::vector<int>& sampleRates();

  // Outlets, set by the layout.
  KVCTableView* tableFormats = nullptr;
  ob::kit::PopUpButton* popSampleRate = nullptr;
  ob::kit::PopUpButton* popBitDepth = nullptr;
  ob::kit::PopUpButton* popChannels = nullptr;
  ob::kit::Button* btnOptions = nullptr;
  // The options button's menu: copy all, copy lossy and convert lossless, convert all.
  std::unique_ptr<ob::kit::Menu> listMenu;

  void setupCombos();
  void setupFormats();
  // The pop-ups' actions (the index fields already hold the pick).
  void onComboSampleRate();
  void onComboBitDepth();
  void onComboChannels();
  // A row's check box was clicked: the row's copy flag becomes on, and the list is
  // stored again whether or not that changed it.
  void onFormatToggle(int row, bool on);
  // Shows a row's check box in that state (a row not shown yet draws from the rows).
  void toggleCheckView(int row, bool on);
  void onMenu(ob::kit::View& sender);
  // Sets every lossy row to copyLossy and every lossless row to copyLossless.
  void toggleLossy(bool copyLossy, bool copyLossless);
  void onMenuCopyAll();
  void onMenuCopyLossy();
  void onMenuEncodeAll();
  void saveFormats();

  // KVCTableViewDelegate
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void checkBoxToggled(ob::kit::TableView& table, const std::string& column, int row, bool checked) override;
  std::optional<std::string> checkboxColumnIdentifier(KVCTableView& table) override;
  bool toggleRowCheckboxes(KVCTableView& table, const std::vector<int>& rows) override;

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
};
