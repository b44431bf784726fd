#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/Image.h"
#include "app/kit/Property.h"
#include "app/kit/TableView.h"
#include "app/kit/ViewController.h"
#include "foundation/text/XStr.h"

class KVDSPDesc;
struct KVDSPSpec;

namespace ob::kit {
class Menu;
class MenuItem;
class SegmentedControl;
class Window;
}  // namespace ob::kit

// Edits one DSP chain: a row per effect with its logo and name, an add menu of the
// catalogue's effects, each effect's settings sheet, remove and clear, reordering by
// drag and drop, and chains saved and loaded as "dspeffect" files. The host hands the
// chain in as a DSP string and hears of every change the user makes through onChange.
class KVCDSPListPane : public ob::kit::ViewController, public ob::kit::TableViewDelegate {
public:
  // The private drag types: the dragged rows, and the pane the drag began in.
  static constexpr const char* kRowsType = "application/x-orbisync-dsp-rows";
  static constexpr const char* kPaneType = "application/x-orbisync-dsp-pane";
  // A "dspeffect" file holds a DSP string; far more than any chain needs is refused.
  static constexpr size_t kMaxFileBytes = 1 << 20;

  KVCDSPListPane();
  ~KVCDSPListPane() override;

  void setDspEffectsString(const wchar_t* text);
  // The chain as the user confirmed it: an effect just added whose sheet is still open
  // shows in the table but is not part of it until that sheet's OK.
  XStr dspEffectsString() const;
  std::vector<KVDSPSpec> dspEffects() const;
  void setDspEffects(const std::vector<KVDSPSpec>& chain);
  // The host's target and action: called after every change the user makes.
  std::function<void()> onChange;
  void setHeaderText(const std::string& text) { headerText = text; }
  ob::kit::Property<std::string> headerText{"DSP Effects"};

  // --- user commands ---
  void onAdd();
  // Appends the effect and opens its settings sheet; the host hears of it after OK, and
  // a Cancel (or a sheet closed by the quit of the program) takes it out again.
  void onAddThisDSP(const std::shared_ptr<KVDSPDesc>& entry);
  bool removeAtRow(int row);
  void onRemoveSelected();
  void configureByRow(int row);
  void onMore();
  void onDSPClear();
  void onDSPSave();
  void onDSPLoad();
  // What Save and Load do with the chosen file; false with a message for the user.
  bool saveToFile(const std::string& path, std::string& error) const;
  bool loadFromFile(const std::string& path, std::string& error);

  // The chain of a "dspeffect" file's bytes: UTF-16 little-endian text without a byte
  // order mark holding a DSP string. Nothing, with the reason, for a file that is not
  // one (odd length, broken UTF-16, a NUL, no first effect).
  static std::optional<std::vector<KVDSPSpec>> chainFromFileBytes(const uint8_t* bytes, size_t size,
                                                                  std::string& error);
  static std::vector<uint8_t> fileBytesForChain(const std::vector<KVDSPSpec>& chain);

  // The add menu (made on first use; items enabled by the chain rules each time it
  // shows) and the more menu.
  ob::kit::Menu& addMenu();
  ob::kit::Menu& moreMenu();
  void updateAddMenu();
  void updateButtons();

  // --- the table ---
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void selectionDidChange(ob::kit::TableView& table) override;
  void doubleClicked(ob::kit::TableView& table, int row) override;
  bool startEditingByEnterKey(ob::kit::TableView& table) override;
  bool handleDeleteKey(ob::kit::TableView& table) override;
  bool handleNewCommand(ob::kit::TableView& table) override;
  void buttonClicked(ob::kit::TableView& table, const std::string& column, int row) override;
  bool writeRows(ob::kit::TableView& table, const std::vector<int>& rows, ob::kit::DragData& data) override;
  bool validateDrop(ob::kit::TableView& table, const ob::kit::DragData& data, int row,
                    ob::kit::DropPosition position) override;
  bool acceptDrop(ob::kit::TableView& table, const ob::kit::DragData& data, int row,
                  ob::kit::DropPosition position) override;

  const std::string& viewIdentifier() const { return viewID; }
  ob::kit::TableView* tableDSPs = nullptr;
  ob::kit::SegmentedControl* buttons = nullptr;
  // The sheet now open, for tests and for the handler; null when none.
  std::shared_ptr<class KVCDSPSettingsDialog> openDialog;

protected:
  void viewDidLoad() override;

private:
  // Opens the sheet; false when none opened (no window, or an effect without settings).
  bool configureThisDSP(const std::shared_ptr<KVDSPSpec>& spec, bool isNew);
  std::vector<KVDSPSpec> confirmedValues() const;
  // Takes the row out of the chain and the table, without telling the host.
  bool eraseRow(int row);
  void changed();
  ob::kit::Window* window() const;

  std::vector<std::shared_ptr<KVDSPSpec>> chain;
  // The added effect whose first sheet is open, until its OK.
  std::shared_ptr<KVDSPSpec> unconfirmed;
  std::string viewID;
  std::unique_ptr<ob::kit::Menu> menuAdd;
  std::unique_ptr<ob::kit::Menu> menuMore;
  std::map<std::string, ob::kit::Image> logoCache;
  // Answers of panels and sheets that arrive after the pane is gone are dropped.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  friend struct ListPaneLayout;
};
