#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/Property.h"
#include "app/kit/TableView.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"
#include "platform/VolumeSource.h"

class NTag;
class KillSwitchHolder;
namespace ob::kit {
class Button;
}

// The add-sync step of a removable disk: lists the removable, writable volumes (live, as
// they come and go) and turns the chosen one into a new sync of "Type" 1, whose device
// marker it writes onto the volume. A volume that already carries a marker is either
// refused (its sync exists here) or offered for import.
//
// The same panel made by editExistingSync picks another volume for an existing sync and
// hands it to whoever asked (onEditDone) without touching any volume.
class OBAddSyncRemovable : public ob::kit::ViewController, public KVCPanel, public ob::kit::TableViewDelegate {
 public:
  // Where the volumes come from; null: the system's mount table (tests set a fake).
  static inline platform::VolumeSource* volumeSource = nullptr;

  OBAddSyncRemovable();
  ~OBAddSyncRemovable() override;
  // The panel that picks another volume for an existing sync.
  static std::shared_ptr<OBAddSyncRemovable> editExistingSync();

  // Outlets, set by the layout.
  ob::kit::TableView* table = nullptr;
  ob::kit::Button* btnNext = nullptr;

  // A row is selected: Next (or OK) is enabled.
  ob::kit::Property<bool> ready{false};
  // Edit mode: the volume chosen, and who is told (then the panel goes back).
  bool editing() const { return editing_; }
  std::string editSelectedURL;
  std::function<void(OBAddSyncRemovable&)> onEditDone;

  // The volumes listed, in the table's order.
  const std::vector<platform::VolumeSource::Volume>& volumes() const { return volumes_; }
  void reloadVolumes();
  void onNext();
  void onBack();
  void onEditOK();
  void setupWithURL(const platform::VolumeSource::Volume& volume);

  // KVCPanel
  std::optional<std::string> panelName() override { return title(); }
  std::string panelSizeClass() override { return "Orbisync.chooseRemovable"; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelWillClose() override;
  void panelCancel() override { onBack(); }

  // TableViewDelegate
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  void selectionDidChange(ob::kit::TableView& table) override;
  void doubleClicked(ob::kit::TableView& table, int row) override;

 protected:
  void viewDidLoad() override;

 private:
  explicit OBAddSyncRemovable(bool editing);
  platform::VolumeSource& source();
  void startWatching();
  void stopWatching();
  void editDone(const std::string& path);
  // Writes the marker and moves on; on failure the panel stays with a message.
  void writeMarkerAndContinue(std::shared_ptr<NTag> settings, const std::string& path);
  void continueWith(NTag& settings);
  void showSheet(const std::string& text);

  bool editing_ = false;
  bool shownOnce_ = false;
  std::vector<platform::VolumeSource::Volume> volumes_;
  std::weak_ptr<KVCPanelHostBase> host_;
  std::unique_ptr<platform::VolumeSource> ownSource_;
  std::unique_ptr<KillSwitchHolder> alive_;
  std::thread watcher_;
  std::shared_ptr<std::atomic<bool>> stopping_;
};
