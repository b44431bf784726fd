#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/Property.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class Label;
class TextField;
}  // namespace ob::kit

// Asks for the user name and password the FTP server wants, then tests the connection
// again. The server's refusal is shown above the fields from the second try on. The
// password field shows dots.
class OBAddSyncFTPCredentials : public ob::kit::ViewController, public KVCPanel {
 public:
  OBAddSyncFTPCredentials();
  ~OBAddSyncFTPCredentials() override;

  std::string address;
  std::string prompt;
  // Unset until the user typed them once.
  std::optional<std::string> ftpUser;
  std::optional<std::string> ftpPassword;
  // A certificate the user already chose to trust for this server.
  std::string pinnedCertificate;

  // Bound to the fields.
  ob::kit::Property<std::string> user;
  ob::kit::Property<std::string> password;

  // Outlets, set by the layout.
  ob::kit::Label* labelPrompt = nullptr;
  ob::kit::Label* labelServer = nullptr;
  ob::kit::TextField* editUser = nullptr;
  ob::kit::TextField* editPassword = nullptr;

  void onNext();
  void onBack();

  // KVCPanel
  std::optional<std::string> panelName() override { return title(); }
  bool panelSizeToHost() override { return true; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelDidBecomeVisible() override;
  void panelCancel() override { onBack(); }

 protected:
  void viewDidLoad() override;

 private:
  std::weak_ptr<KVCPanelHostBase> host_;
};
