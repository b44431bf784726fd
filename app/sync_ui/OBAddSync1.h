#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

class NTag;
namespace ob::kit {
class Button;
class RadioGroup;
}  // namespace ob::kit

// The first step of adding a sync: the kind of destination (a removable disk, a folder,
// an FTP server, the phone app). Forward hands over to the step for that kind; the choice
// is remembered for next time ("newSync.type" in the user defaults).
class OBAddSync1 : public ob::kit::ViewController, public KVCPanel {
 public:
  // The choices, in the order of the radio buttons; a choice's number is its tag.
  enum Choice : int { kRemovableDisk = 0, kLocalFolder = 1, kFTP = 2, kDariva = 3 };
  static constexpr char kDefaultsKey[] = "newSync.type";
  // The title of the wizard's window on every one of its pages.
  static constexpr char kWizardTitle[] = "Orbisync: Add New Sync";

  OBAddSync1();
  ~OBAddSync1() override;

  // Where a new sync goes next: the sync configuration, opened as a new sync with the
  // settings a wizard step prepared, or for a local folder. The configuration view lives
  // in its own files; the application sets these. Unset, a message says it is missing.
  static inline std::function<std::shared_ptr<KVCPanel>(NTag& settings)> newSyncPanel;
  static inline std::function<std::shared_ptr<KVCPanel>(const std::string& folder)> newLocalFolderPanel;
  // The sync list, where Back and Escape go; unset: the host's root panel.
  static inline std::function<std::shared_ptr<KVCPanel>()> syncListPanel;

  // Shows the configuration of a new sync in the host (or a message panel that leads
  // back to returnTo when the configuration is not there).
  static void showNewSync(KVCPanelHostBase& host, NTag& settings, std::shared_ptr<KVCPanel> returnTo);
  // A message panel with a Back button that leads to returnTo.
  static std::shared_ptr<KVCPanel> messagePanel(const std::string& text, std::shared_ptr<KVCPanel> returnTo);

  // The first panel of the first start: no sync exists, so there is no list to go back
  // to (canGoBack off).
  static std::shared_ptr<OBAddSync1> firstLaunch();

  // Outlets, set by the layout.
  ob::kit::RadioGroup* radios = nullptr;
  ob::kit::Button* btnForward = nullptr;
  ob::kit::Button* btnBack = nullptr;

  // Off: no Back button, and Escape stays on this step.
  bool canGoBack() const { return canGoBack_; }
  void setCanGoBack(bool canGoBack);

  // The choice now shown (-1: none).
  int chosenTag() const;
  void onRadio(int tag);
  void onForward();
  void onBack();
  void handleRemovableDisk();
  void handleLocalFolder();
  // A folder inside the new sync's library gets a warning first, and goes on only when
  // the user keeps it.
  void handleLocalFolder(const std::string& folder);
  void handleFTP();
  void handleDariva();

  // KVCPanel
  std::optional<std::string> panelName() override { return std::string("Orbisync: Add New Sync"); }
  // The sync list's frame: going from the list to the first step keeps the window.
  std::string panelSizeClass() override { return "Orbisync.main"; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelCancel() override { onBack(); }

 protected:
  void viewDidLoad() override;

 private:
  std::shared_ptr<KVCPanelHostBase> host() const { return host_.lock(); }
  std::shared_ptr<KVCPanel> self();
  void continueWithLocalFolder(const std::string& folder);
  std::weak_ptr<KVCPanelHostBase> host_;
  bool canGoBack_ = true;
};
