#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/TableView.h"
#include "app/sync_ui/OBConfigureSyncPage.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class NTag;
class KVCPanel;
namespace ob::kit {
class Button;
class Label;
class Menu;
class SegmentedControl;
class TextField;
class View;
}  // namespace ob::kit

// The first page of the configure view: the sync's name, whether it is enabled, its
// library folders and its location, and the housekeeping commands (remove the sync,
// clear the library index, the logs, the next run's one-shot option). Name, state,
// folders and location go into the settings copy; clearing the index and the next-run
// option act at once, whether or not the configure view later commits.
class WLLogViewer;

class OBConfigureSyncGeneralView : public OBConfigureSyncPage, public ob::kit::TableViewDelegate {
 public:
  static constexpr char kTitle[] = "General & Music Library";
  // The values of "NextSync-<id>".
  static constexpr int kNextSyncCheck = 4;
  static constexpr int kNextSyncAll = 8;
  static constexpr int kNextSyncRemoveAll = 16;

  OBConfigureSyncGeneralView();
  ~OBConfigureSyncGeneralView() override;

  // The library folders, in the user's order.
  XStrList lstLibPaths;
  bool bSyncEnabled = true;
  std::string strShownName;
  std::string strLocation;

  // Outlets, set by the layout.
  ob::kit::TextField* editDisplayedName = nullptr;
  ob::kit::Button* checkEnabled = nullptr;
  ob::kit::Label* labelLocation = nullptr;
  ob::kit::Label* labelNotice = nullptr;
  ob::kit::TableView* tableFolders = nullptr;
  ob::kit::SegmentedControl* btnPlusMinus = nullptr;
  ob::kit::Button* btnOptions = nullptr;
  std::unique_ptr<ob::kit::Menu> menuOptions;

  XStr uniqueid();

  // Name and state.
  void onShownNameEdit();
  void onSyncEnabled();

  // Location.
  void setDeviceText();
  void onChangeLocation();
  // The removable-disk panel's answer in edit mode: the chosen volume's path.
  void onEditRemovableLocation(const std::string& volumePath);
  // The folder chosen as the destination: refused when it is a library folder, asked
  // about when it holds or lies in one, then useNewLocation.
  void didChooseNewLocation(const std::string& folder);
  void useNewLocation(const std::string& folder);

  // Folders. Items are paths, or file URLs ("file:///..."); other URLs are skipped.
  void onBtnPlusMinus(int segment);
  void onAddFolder();
  void addTheseFolders(const std::vector<std::string>& items);
  // Folders (paths or file URLs) added at the row: one that is the destination is refused,
  // one that holds it or lies inside it is asked about first.
  void addTheseFolders(const std::vector<std::string>& items, int index);
  void addCheckedFolders(const std::vector<std::string>& items, int index);
  bool removeFolderByIdx(int index);
  void onRemoveSelectedFolder();
  void refreshSettingsFolders();
  bool showFolderByIdx(int index);
  void onTableShowInFinder();
  void onTableRemove();
  // Drops of file names: accepted only between rows (above row), never onto one.
  bool validateDrop(const std::vector<std::string>& items, int row, bool ontoRow) const;
  bool acceptDrop(const std::vector<std::string>& items, int row);
  // The rule of the folder list: duplicates and folders inside another listed folder
  // drop out, the first entry of each folder staying as the user wrote it. True when
  // the list changed.
  static bool NormaliseFolders(XStrList& folders);
  // "~" for the home folder, "Music" for a folder inside it, other paths as they are.
  static std::string DisplayForm(const XStr& path);

  // Commands of the options menu.
  void onOptions(ob::kit::View& sender);
  void onRemoveSync();
  void onRescanDatabase();
  // The log, or the folder of detailed logs, in the desktop's programs; where none is set
  // up, in a window of the application's own (logWindow).
  void onViewLog();
  void onBrowseDetailedLogs();
  std::weak_ptr<WLLogViewer> logWindow;
  int nextSyncOption();
  void setNextSyncOption(int option);
  // What a click on a next-run option of the menu does: the option that is set already
  // is cleared; "Delete all files from the destination" is set only after the user
  // confirms it (the destination named, No the default).
  void chooseNextSyncOption(int option);
  // The sync and its destination as the question names them.
  std::string destinationDescription();
  // What follows the display form of a library folder that does not exist.
  static constexpr char kMissingFolderMark[] = " \u2014 folder not found";
  static bool LibraryFolderExists(const std::string& path);
  void onNextSync1() { setNextSyncOption(kNextSyncCheck); }
  void onNextSync2() { setNextSyncOption(kNextSyncAll); }
  void onNextSync3() { setNextSyncOption(kNextSyncRemoveAll); }

  // TableViewDelegate
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void selectionDidChange(ob::kit::TableView& table) override;
  void doubleClicked(ob::kit::TableView& table, int row) override;
  bool startEditingByEnterKey(ob::kit::TableView& table) override;
  bool handleDeleteKey(ob::kit::TableView& table) override;
  bool handleNewCommand(ob::kit::TableView& table) override;

 protected:
  void viewDidLoad() override;

 private:
  NTag& settings();
  std::unique_ptr<ob::kit::Menu> MakeOptionsMenu();
  std::unique_ptr<ob::kit::Menu> MakeTableMenu();
};
