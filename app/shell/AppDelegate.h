#pragma once

#include <memory>
#include <string>

#include "app/kit/App.h"

class KVCPanelHostBase;

// The application's delegate: opens the main window (the panel host) when launching has
// finished. Until the sync list exists, the window shows what the engine runs.
class AppDelegate : public ob::kit::AppDelegate {
 public:
  void applicationDidFinishLaunching(ob::kit::App& app) override;
  void applicationWillTerminate(ob::kit::App& app) override;

  const std::shared_ptr<KVCPanelHostBase>& mainHost() const { return host_; }
  // The first panel's message for the syncs the engine holds now.
  static std::string DescribeSyncs();

 private:
  std::shared_ptr<KVCPanelHostBase> host_;
};
