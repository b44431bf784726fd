#pragma once

#include <memory>

#include "app/sync_ui/OBConfigureSyncPage.h"

class KVCDynamicNamingPanel;

// The "Naming" page: the naming template editor over the sync's "Naming". The template
// is stored on every change the editor reports, never when the page is merely shown.
class OBConfigureSyncNamingView : public OBConfigureSyncPage {
 public:
  static constexpr char kTitle[] = "Naming";

  OBConfigureSyncNamingView();
  ~OBConfigureSyncNamingView() override;

  KVCDynamicNamingPanel* panel() const { return m_panel.get(); }
  // The editor's notice: "Naming" = its template.
  void onPatternChange();

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  std::unique_ptr<KVCDynamicNamingPanel> m_panel;
};
