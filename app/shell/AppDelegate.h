#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/App.h"
#include "platform/VolumeSource.h"

class KVCPanel;
class KVCPanelHostBase;
namespace ob::kit {
class Menu;
class MenuItem;
}  // namespace ob::kit

// The application's delegate: opens the main window (the panel host) when launching has
// finished. Until the sync list exists, the window shows what the engine runs.
class AppDelegate : public ob::kit::AppDelegate {
 public:
  void applicationDidFinishLaunching(ob::kit::App& app) override;
  void applicationWillTerminate(ob::kit::App& app) override;
  // Ctrl+Q anywhere in the application: "terminate:".
  bool applicationPerformKeyEquivalent(ob::kit::App& app, const ob::kit::KeyEvent& event) override;
  // "terminate:" ("Quit Orbisync") ends the event loop; the application then shuts down
  // as after any end of its loop: the pairing service, the engine's last save, the end.
  bool performAction(const std::string& action, ob::kit::MenuItem* sender) override;
  std::optional<bool> validateAction(const std::string& action, ob::kit::MenuItem& item) override;

  const std::shared_ptr<KVCPanelHostBase>& mainHost() const { return host_; }
  // Shows the main window: brought to the front when it exists, else made with the sync
  // list (or, with no sync yet, the panel that adds one) as its first panel.
  void showOB();
  // Tells, once, that the engine found "Syncs.bin" damaged and where its bytes were kept
  // (the launch does it after the main window is there).
  void showSyncsDamageNotice();

  // The panels the window starts with, set by the application module (the sync views
  // live above this library). Unset, a message panel stands in.
  static inline std::function<std::shared_ptr<KVCPanel>()> syncListPanel;
  static inline std::function<std::shared_ptr<KVCPanel>()> addSyncPanel;
  // The panel of the first start, while no sync exists: adding a sync with no way back
  // to a list that would be empty. Unset: addSyncPanel.
  static inline std::function<std::shared_ptr<KVCPanel>()> firstRunPanel;
  // Run when the application ends, after the window has gone.
  static inline std::function<void()> releasePanels;

  // The menus the delegate fills each time they open: "sync" lists the syncs (rebuilt
  // every time), "encode" the core counts (filled once, its checkmark set every time).
  static void menuNeedsUpdate(ob::kit::Menu& menu, const std::string& identifier);
  static void prepSyncMenu(ob::kit::Menu& menu);
  static void prepEncodeMenu(ob::kit::Menu& menu);
  // A volume was mounted (on the main thread): a removable, writable one goes to the
  // engine while a sync to a removable disk exists, which starts the syncs whose device
  // marker it carries. Answers whether the volume was handed over.
  static bool onDeviceMount(const platform::VolumeSource::Volume& volume);
  // Asks for a run of that sync when it exists and is enabled.
  static void startSyncByIndex(int index);
  // Enabled only while the index names an enabled sync.
  static bool validateSyncItem(const ob::kit::MenuItem& item);
  // The hardware threads the core menu offers (tests set it).
  static inline unsigned hardwareThreadsOverride = 0;
  // The first panel's message for the syncs the engine holds now.
  static std::string DescribeSyncs();

 private:
  std::shared_ptr<KVCPanelHostBase> host_;
};
