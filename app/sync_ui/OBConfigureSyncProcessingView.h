#pragma once

#include <memory>

#include "app/sync_ui/OBConfigureSyncPage.h"

class KVCDSPListPane;

// The "Processing" page of the configure view: the DSP chain editor over the sync's
// "DSPSettings", stored again after every change the user makes in it.
class OBConfigureSyncProcessingView : public OBConfigureSyncPage {
public:
  static constexpr char kTitle[] = "Processing";

  OBConfigureSyncProcessingView();
  ~OBConfigureSyncProcessingView() override;

  KVCDSPListPane* dspList() const { return m_dspList.get(); }
  // The editor's change notice: the chain goes to the settings copy.
  void dspChanged();

protected:
  void loadView() override;
  void viewDidLoad() override;

private:
  std::unique_ptr<KVCDSPListPane> m_dspList;
  ob::kit::View* boxEffects = nullptr;
};
