#pragma once

#include <functional>
#include <memory>

#include "app/kit/WindowController.h"

class KVCDSPPage;
class KVDSPDesc;
struct KVDSPSpec;

// The sheet that sets up one effect of a chain: it hosts the effect's settings page
// and, on OK, replaces the settings text of the chain's entry; Cancel leaves the entry
// as it was.
class KVCDSPSettingsDialog : public ob::kit::WindowController {
public:
  KVCDSPSettingsDialog();
  ~KVCDSPSettingsDialog() override;

  // The chain's entry (changed in place on OK) and the effect's catalogue entry; both
  // set before the sheet opens. The dialog keeps the entry alive while it is open.
  std::shared_ptr<KVDSPSpec> spec;
  std::shared_ptr<KVDSPDesc> theDSP;

  // Opens the sheet on the parent window; handler gets 1 after OK, 0 after Cancel. For
  // an effect without a page no sheet opens, the handler is never called and the
  // answer is false.
  bool beginDialogWithParent(ob::kit::Window& parent, std::function<void(int code)> handler);
  void onOK();
  void cancelOperation();
  void endDialog(int code);

  KVCDSPPage* page() const { return mPage.get(); }

protected:
  std::unique_ptr<ob::kit::Window> loadWindow() override;
  bool windowCancel(ob::kit::Window& window) override;

private:
  void pageViewChanged();
  std::unique_ptr<KVCDSPPage> mPage;
  ob::kit::View* pageHost = nullptr;
  ob::kit::View* buttonRow = nullptr;
};
