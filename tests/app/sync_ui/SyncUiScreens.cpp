// Opens the sync list over two syncs, one of them running, and writes a screenshot of
// the window into the folder given, then quits: the picture the screenshot test looks at
// (under a virtual display) and a person can open.
//
//   sync_ui_screens <folder>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "app/sync_ui/OBMainView.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "app/modules/BuiltinModules.h"
#include "sync/clsSyncManager.h"

namespace {

void WriteSyncs(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const wchar_t* names[] = {L"Kitchen speaker", L"Car stick"};
  const wchar_t* ids[] = {L"1111", L"2222"};
  for (int i = 0; i < 2; ++i) {
    NTag settings;
    settings.SetTag(L"Type", L"2");
    settings.SetTag(L"uniqueid", ids[i]);
    settings.SetTag(L"ShownName", names[i]);
    settings.SetTag(L"WhenSync", L"1");
    // A folder that does not exist: nothing runs by itself.
    settings.SetTag(L"ShareLocation", L"/nonexistent/orbisync-screens");
    XMemBuffer blob;
    settings.ToRawData(blob);
    const uint32_t n = static_cast<uint32_t>(blob.used);
    char size[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 24)};
    out.write(size, 4);
    out.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sync_ui_screens <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string profile = folder + "/profile";
  std::filesystem::create_directories(profile + "/Orbisync");
  setenv("_APPDATA_OVERRIDE", profile.c_str(), 1);
  setenv("XCLASS_XREGISTRY_LOCATION", (profile + "/XRegistry").c_str(), 1);
  XPath::SetProgramDataFolder(L"Orbisync");
  WriteSyncs(profile + "/Orbisync/Syncs.bin");
  // No network for a picture.
  VersionCheck::SetServer("https://127.0.0.1:1", "");
  InstallBuiltinModules();
  ob::kit::App app(argc, argv);
  ob::kit::UserDefaults::standard().setFile("");
  app.setApplicationName("Orbisync");
  app.setApplicationIcon(ob::kit::Resources::image("AppIcon"));
  clsSyncManager engine;
  {
    // The second sync as in the middle of a run.
    clsASync& running = *engine.Syncs[1];
    running.RunPhase = clsASync::kPhaseSyncing;
    running.Percent = 42;
    running.Remaining = 17;
    running.Running = true;
  }
  AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::releasePanels = [] { OBMainView::releaseInstance(); };
  AppDelegate delegate;
  app.setDelegate(&delegate);
  app.takeScreenshotsAndQuit(folder);
  const int code = app.run();
  engine.Syncs[1]->Running = false;
  return code;
}
