#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"
#include "app/shell/KVCTableView.h"
#include "foundation/text/XStr.h"

class OBConfigureSyncView;
namespace ob::kit {
class Button;
class Label;
class Timer;
}  // namespace ob::kit

// The panel in which the user picks the albums of a sync's "Chosen Albums" selection and
// the folder template of that selection: every album of the library index under the
// sync's library folders, as "album artist - album", with a check box. An album is named
// by its key, the sum (wrapping) of the index hashes of its album text and of the file's
// first album artist. OK stores the checked keys in "AlbumHashChoosen" (8 bytes
// little-endian each) and the template in "SPLChosenAlbumFolder"; Escape stores nothing.
// Both go back to the configure view. While the indexer is busy the list shows a waiting
// row and polls every 0.1 s.
class OBSelectAlbums : public ob::kit::ViewController, public KVCPanel, public KVCTableViewDelegate {
 public:
  static constexpr char kDefaultFolder[] =
      "!Albums/[MAXLENGTH]100,[IFVALUE]album artist,[album artist] - ,[][album][]/[MAXLENGTH]100,[track] "
      "[IFVALUE]album artist,,[artist] []- [title][]";
  static constexpr char kCheckColumn[] = "check";
  static constexpr char kAlbumColumn[] = "album";

  struct rec_t {
    XStr text;
    bool checked = false;
    // Where the row's key is in AlbumNAlbumArtistCombinedHASHs.
    int32_t keyIndex = -1;
  };

  explicit OBSelectAlbums(std::shared_ptr<OBConfigureSyncView> host);
  ~OBSelectAlbums() override;

  // The album keys in the order they were found.
  std::vector<int64_t> AlbumNAlbumArtistCombinedHASHs;
  std::vector<rec_t> m_state;
  std::unique_ptr<ob::kit::Timer> m_timer;
  bool ready = false;
  std::shared_ptr<OBConfigureSyncView> host;
  // The template being edited; stored only by OK.
  XStr naming;

  // Outlets, set by the layout.
  KVCTableView* table = nullptr;
  ob::kit::Button* btnNaming = nullptr;
  ob::kit::Label* labelNaming = nullptr;
  ob::kit::Button* btnOK = nullptr;
  ob::kit::Button* btnCancel = nullptr;

  void loadAlbums();
  void onTimer() { loadAlbums(); }
  void onCheckBox(int row, bool on);
  void onNaming();
  void apply();
  void onOK();
  // Escape: back without storing.
  void cancelOperation() { panelCancel(); }

  // KVCPanel
  std::optional<std::string> panelName() override { return "Orbisync: Choose albums"; }
  bool panelSizeToHost() override { return true; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelWillClose() override;
  void panelCancel() override;
  // Closing the window or quitting with the chooser open: the configure view under it
  // keeps its edits as its OK would; the albums ticked here without OK are not kept.
  void panelWindowWillClose() override;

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
  void showNaming();
  std::weak_ptr<KVCPanelHostBase> panelHost_;
  // The naming editor's answer may come after the panel is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
