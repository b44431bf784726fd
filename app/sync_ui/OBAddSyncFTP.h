#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class Label;
class TextField;
}

// The add-sync step of an FTP server: takes the server's address ("ftp://host/folder",
// the scheme may be left out) and checks its form before the connection test
// (OBAddSyncFTPProgress) runs. When a later step comes back here, the user name and
// password typed there (or in the address) stay for that server: the next test logs in
// with them, until the address names another server or a user of its own.
class OBAddSyncFTP : public ob::kit::ViewController, public KVCPanel {
 public:
  OBAddSyncFTP();
  ~OBAddSyncFTP() override;

  // Outlets, set by the layout.
  ob::kit::TextField* editAddress = nullptr;
  ob::kit::Label* labelCredentials = nullptr;

  // The login a later step came back with, for the server of the address given.
  void keepCredentials(const std::string& address, const std::string& user, const std::string& password);
  void forgetCredentials();
  // The kept login (unset while none is kept).
  const std::optional<std::string>& keptUser() const { return keptUser_; }
  // Whether the next test would log in with the kept login: the address names the same
  // server and no other user or password of its own.
  bool usesKeptCredentials(const std::string& address) const;

  // Empty when the address can be tried, else why not ("Invalid address", "Not an FTP
  // address").
  static std::string CheckAddress(const std::string& address);

  void onForward();
  void onBack();

  // KVCPanel
  std::optional<std::string> panelName() override { return title(); }
  bool panelSizeToHost() override { return true; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelDidBecomeVisible() override;
  void panelCancel() override { onBack(); }

 private:
  std::weak_ptr<KVCPanelHostBase> host_;
  std::optional<std::string> keptUser_;
  std::optional<std::string> keptPassword_;
  std::string keptServer_;
};
