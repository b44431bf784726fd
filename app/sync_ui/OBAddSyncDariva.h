#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/Property.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

class OBAddSyncDariva;
namespace ob::kit {
class ProgressIndicator;
}

// The pending pairing of the phone app's panel: what the pairing service tells the panel.
// Both callbacks come on the main thread.
class pairingImpl : public clsAcceptPairing {
 public:
  // The app said HELLO and Settings hold its identity and secrets.
  void OnPairingAccepted() override;
  // A pairing device was made on a new address of this computer: its code is the one to
  // show.
  void OnPassCodeChanged(const std::string& passCode) override;

  OBAddSyncDariva* m_owner = nullptr;
};

// The add-sync step of the dariva2000 app. While it is shown, this computer accepts a
// pairing: the panel shows the pass code the user types into the app, and when the app's
// HELLO arrives the configure view of the new sync opens with the app's identity and the
// pairing's secrets already in its settings. Cancelling (or Escape) ends the pairing and
// goes back to the wizard's first step.
//
// The pass code tells anyone who sees it where to reach this computer's pairing device;
// it is shown here and nowhere else (no log, no title).
class OBAddSyncDariva : public ob::kit::ViewController, public KVCPanel {
  // First, so that it is made before the rest of the panel and goes last: the computer
  // accepts a pairing exactly as long as the panel exists.
  pairingImpl m_pairing;

 public:
  OBAddSyncDariva();
  ~OBAddSyncDariva() override;

  // The pass code shown; empty while this computer has no address in a local network
  // (yet). It follows the pairing devices while the panel is open.
  ob::kit::Property<std::string> strPassCode;
  // The line under the code: what the panel is waiting for.
  ob::kit::Property<std::string> status;
  // Outlet, set by the layout.
  ob::kit::ProgressIndicator* progressIndicator = nullptr;

  void setStrPassCode(const std::string& passCode);
  // The app paired: the configure view of the new sync becomes current.
  void pairingAccepted();
  // The settings the pairing filled (empty until the app paired).
  NTag& pairingSettings() { return m_pairing.Settings; }
  void onCancel();

  // KVCPanel
  std::optional<std::string> panelName() override { return title(); }
  bool panelSizeToHost() override { return true; }
  void panelAttachedToHost(KVCPanelHostBase& host) override;
  void panelCancel() override { onCancel(); }

 protected:
  void viewDidLoad() override;

 private:
  std::weak_ptr<KVCPanelHostBase> host_;
  ob::kit::Subscription statusFollowsCode_;
};
