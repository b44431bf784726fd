#pragma once

#include <memory>
#include <string>

#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class TextField;
}

// The add-sync step of an FTP server: takes the server's address ("ftp://host/folder",
// the scheme may be left out) and checks its form before the connection test
// (OBAddSyncFTPProgress) runs.
class OBAddSyncFTP : public ob::kit::ViewController, public KVCPanel {
 public:
  OBAddSyncFTP();
  ~OBAddSyncFTP() override;

  // Outlet, set by the layout.
  ob::kit::TextField* editAddress = nullptr;

  // Empty when the address can be tried, else why not ("Invalid address", "Not an FTP
  // address").
  static std::string CheckAddress(const std::string& address);

  void onForward();
  void onBack();

  // KVCPanel
  std::optional<std::string> panelName() override { return std::string("Orbisync"); }
  bool panelSizeToHost() override { return true; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelDidBecomeVisible() override;
  void panelCancel() override { onBack(); }

 private:
  std::weak_ptr<KVCPanelHostBase> host_;
};
