#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/WindowController.h"
#include "app/sync_ui/KVCDynamicNamingDialogV2_Context.h"

class KVCDynamicNamingPanel;
namespace ob::kit {
class View;
}

// The naming template editor in a sheet with OK and Cancel: the caller sets the template
// (and the context), shows it with beginSheet and on code 1 takes curPattern() back.
// The sheet ends once; a second OK or Cancel is ignored.
class KVCDynamicNamingDialogV2 : public ob::kit::WindowController {
 public:
  KVCDynamicNamingDialogV2();
  KVCDynamicNamingDialogV2(std::shared_ptr<KVCDynamicNamingDialogV2_Context> context, bool folderPicker);
  ~KVCDynamicNamingDialogV2() override;

  // The window's title when set (before the window loads).
  std::string windowTitle;
  ob::kit::View* content = nullptr;  // where the panel sits, set by the layout

  KVCDynamicNamingPanel& panel() { return *panel_; }
  const std::shared_ptr<KVCDynamicNamingDialogV2_Context>& context() const;
  std::string curPattern() const;
  void setCurPattern(const std::string& pattern);
  void fixBaseLocationURL();
  std::string baseLocation() const;
  void setBaseLocation(const std::string& location);
  std::optional<std::string> baseLocationURL() const;
  void setBaseLocationURL(std::optional<std::string> url);

  void onOK() { endDialog(1); }
  void onCancel() { endDialog(0); }
  void endDialog(int code);
  bool didEndDialog() const { return didEndDialog_; }

 protected:
  std::unique_ptr<ob::kit::Window> loadWindow() override;
  void windowDidLoad() override;

 private:
  bool didEndDialog_ = false;
  std::unique_ptr<KVCDynamicNamingPanel> panel_;
};
