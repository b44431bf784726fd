// The entry of the application module (orbisync-app.so), which the program loads only
// when it runs as the application: the windowing toolkit and everything above the
// converter live here, so a conversion never maps them. Only this C function crosses
// between the program and the module; each has its own C++ runtime.
#include <cstdio>
#include <exception>

#include "app/codec_ui/KVEncoderInstance.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/OrbisyncApplication.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"

extern "C" __attribute__((visibility("default"))) int OrbisyncApplicationMain(int argc, char** argv) {
  try {
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::addSyncPanel = [] { return std::static_pointer_cast<KVCPanel>(std::make_shared<OBAddSync1>()); };
    AppDelegate::firstRunPanel = [] { return std::static_pointer_cast<KVCPanel>(OBAddSync1::firstLaunch()); };
    OBAddSync1::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::releasePanels = [] { OBMainView::releaseInstance(); };
    OBMainView::configureSync = &OBConfigureSyncView::showForList;
    // "[k_bitrate]" in output names: the chosen encoder's estimate, not the source's rate.
    KVEncoderInstance::installNamingEstimates();
    // The wizard's last step is the configure view of the new sync.
    OBAddSync1::newSyncPanel = [](NTag& settings) {
      return std::static_pointer_cast<KVCPanel>(OBConfigureSyncView::newSync(settings));
    };
    OBAddSync1::newLocalFolderPanel = [](const std::string& folder) {
      return std::static_pointer_cast<KVCPanel>(OBConfigureSyncView::newLocalFolder(folder));
    };
    return OrbisyncApplicationRun(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orbisync: the application stopped: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "orbisync: the application stopped on an unknown error\n");
  }
  return 1;
}
