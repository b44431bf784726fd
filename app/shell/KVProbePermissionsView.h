#pragma once

#include <memory>
#include <string>

#include "app/kit/Property.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class Button;
}

// Finds out whether the program may list the user's Documents and Desktop folders (the
// XDG user folders) and, when it may not, is shown as a panel that explains the problem
// and then goes on to the panel the caller wanted. A sandbox (Flatpak, Snap, AppArmor)
// or changed permissions keep a program from those folders without telling it; the
// library usually lives below them. The check box stops future prompts.
class KVProbePermissionsView : public ob::kit::ViewController, public KVCPanel {
 public:
  static constexpr char kSuppressSetting[] = "SuppressPermissionsPrompt";

  KVProbePermissionsView();

  // Whether the panel should be shown: never while "SuppressPermissionsPrompt" is
  // nonzero (then no folder is touched); otherwise when Documents or Desktop yields no
  // entry, be it unreadable or empty.
  static bool probeIfNeeded();
  // Whether a folder yields an entry other than "." and "..".
  static bool folderHasReadableEntry(const std::string& path);
  // The help page about these permissions.
  static std::string instructionsAddress();

  ob::kit::Property<bool> notAgain{false};
  ob::kit::Property<std::string> strMessage;
  std::shared_ptr<KVCPanel> panelContinueTo;
  // Outlets.
  ob::kit::Button* btnContinue = nullptr;
  ob::kit::Button* chkNotAgain = nullptr;

  void onViewInstructions();
  void onNotAgain();
  void onBtnContinue();

  void panelAttachedToHost(KVCPanelHostBase& host) override;

 protected:
  void viewDidLoad() override;

 private:
  std::weak_ptr<KVCPanelHostBase> m_host;
};
