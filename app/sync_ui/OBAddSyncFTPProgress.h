#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/Property.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

class NTag;
class KillSwitchHolder;
namespace RQ {
class aborter;
struct urlParts;
}  // namespace RQ
namespace ob::kit {
class Button;
class ProgressIndicator;
}

// Tests an FTP address: logs in and lists the folder on a background thread while a
// spinner runs; the window stays usable and Cancel (or Escape) ends the attempt. On
// success the new sync's settings are made from the address and the sync configuration
// opens; a refused login asks for the user and password (OBAddSyncFTPCredentials).
//
// Every test asks the server for TLS. A server without it is named in a warning before
// its password goes into the settings; a server whose certificate does not verify (a
// self-signed one) is shown with the certificate's SHA-256 fingerprint, and only when
// the user trusts it is the test run again pinned to it ("FTP_CertSHA256").
class OBAddSyncFTPProgress : public ob::kit::ViewController, public KVCPanel {
 public:
  // What one test found.
  struct Outcome {
    std::string error;  // empty: logged in and listed the folder
    bool badCredentials = false;
    // A certificate that did not verify: its fingerprint (lower-case hex).
    std::string refusedCertificate;
    // Logged in, but the folder of the address is not there: its path.
    std::string missingFolder;
    bool tls = false;  // the login went over TLS
  };

  // The longest the test waits for the server at a time: a server that stops answering
  // must not keep the wizard waiting for the client's usual minute.
  static constexpr double kTestTimeoutSeconds = 20;

  OBAddSyncFTPProgress();
  ~OBAddSyncFTPProgress() override;

  std::string address;
  std::optional<std::string> ftpUser;
  std::optional<std::string> ftpPassword;
  std::string pinnedCertificate;
  // Makes the folder of the address (and those above it) on the server before listing
  // it: the user's answer to a folder that was not there.
  bool createFolder = false;

  ob::kit::Property<std::string> message;
  // Outlet, set by the layout.
  ob::kit::ProgressIndicator* progressIndicator = nullptr;
  ob::kit::Button* btnCancel = nullptr;

  // The address's parts, with the typed user and password in place of the address's
  // own; throws std::runtime_error "Invalid address" when it does not parse.
  RQ::urlParts makeLink() const;
  // The test itself (any thread): connects with the parts, lists their path. The
  // aborter (may be null) ends it early.
  static Outcome Test(const RQ::urlParts& link, const std::string& pinnedCertificate, RQ::aborter* aborter,
                      bool createFolder = false);
  // The settings of the new sync (not yet given an id or defaults).
  void makeSettings(NTag& settings, bool tls) const;
  // "ab:cd:..." in upper case, as certificate viewers show fingerprints.
  static std::string FormatFingerprint(const std::string& hex);

  bool dismissed() const { return dismissed_; }
  bool isTesting() const { return testing_; }
  void onDone(const Outcome& outcome);
  void onOK(bool tls);
  void onBadCredentials(const std::string& text);
  void onDismiss();

  // KVCPanel
  std::optional<std::string> panelName() override { return title(); }
  bool panelSizeToHost() override { return true; }
  bool panelIsWorking() override { return testing_; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelCancel() override;

 protected:
  void viewDidLoad() override;

 private:
  void start();
  std::shared_ptr<KVCPanel> self();
  void showSheet(const std::string& text, bool thenCancel);
  void askToTrust(const std::string& fingerprint);
  void askToCreateFolder(const std::string& folder);
  void warnNoTls();
  // A new test of this address and login (with the changes the caller makes first).
  std::shared_ptr<OBAddSyncFTPProgress> retry();

  std::weak_ptr<KVCPanelHostBase> host_;
  std::shared_ptr<RQ::aborter> aborter_;
  std::unique_ptr<KillSwitchHolder> alive_;
  bool dismissed_ = false;
  bool testing_ = false;
};
