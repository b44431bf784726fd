#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class ListView;
}

class KVCPanelHostBase;

// A panel that lists files (their paths), to save the list, show the files in the file
// manager or copy their paths; OK and Escape go back to the panel it was opened from.
// With no row selected, the actions take every file.
class WLFileListDialog : public ob::kit::ViewController, public KVCPanel {
 public:
  WLFileListDialog();

  // Makes the panel for the files and shows it in the host.
  static std::shared_ptr<WLFileListDialog> startWithURLs(const std::vector<std::string>& files,
                                                         std::shared_ptr<KVCPanelHostBase> host,
                                                         std::shared_ptr<KVCPanel> returnTo);

  const std::vector<std::string>& arrFileURLs() const { return files_; }
  // Stores the list and reloads the table.
  void setArrFileURLs(std::vector<std::string> files);
  // Outlet: the one-column list of paths.
  ob::kit::ListView* table = nullptr;

  void onOK();
  void onSaveList();
  void onRevealinFinder();
  void onCopyPath();

  // The selected rows (all when none is selected), their paths in row order, and their
  // list text.
  std::vector<int> selectedIndexes() const;
  std::vector<std::string> selectedURLs() const;
  std::string selectedURLsAsText() const;
  // The paths joined by "\n", empty ones skipped, no final line feed.
  static std::string mergeURLs(const std::vector<std::string>& files);

  bool panelSizeToHost() override { return true; }
  void panelCancel() override { onOK(); }
  void cancelOperation() { onOK(); }

 protected:
  void viewDidLoad() override;

 private:
  std::vector<std::string> files_;
};
