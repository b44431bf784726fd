// The entry of the application module (orbisync-app.so), which the program loads only
// when it runs as the application: the windowing toolkit and everything above the
// converter live here, so a conversion never maps them. Only this C function crosses
// between the program and the module; each has its own C++ runtime.
#include <cstdio>
#include <exception>

#include "app/shell/AppDelegate.h"
#include "app/shell/OrbisyncApplication.h"
#include "app/sync_ui/OBMainView.h"

extern "C" __attribute__((visibility("default"))) int OrbisyncApplicationMain(int argc, char** argv) {
  try {
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::releasePanels = [] { OBMainView::releaseInstance(); };
    return OrbisyncApplicationRun(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orbisync: the application stopped: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "orbisync: the application stopped on an unknown error\n");
  }
  return 1;
}
