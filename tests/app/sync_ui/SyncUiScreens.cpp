// Opens the sync list over two syncs, one of them running, and the configure view of the
// first on its general page, its advanced page and a page still to come, each in a window
// of its own; writes a screenshot of every window into the folder given, then quits: the
// pictures the screenshot test looks at (under a virtual display) and a person can open.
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
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "app/modules/BuiltinModules.h"
#include "sync/clsASync.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"

namespace {

void WriteSyncs(const std::string& path, const std::string& home) {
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
    settings.SetTag(L"Removeable_DriveShowName", L"Local: /nonexistent/orbisync-screens");
    settings.SetTag(L"LibPaths", XStr::FromUTF8((home + "/Music\r" + home + "/Audiobooks\r/srv/media/Concerts").c_str()).p);
    settings.SetTag(L"ReSync", L"168");
    settings.SetTag(L"SyncBetweenHours", L"1");
    settings.SetTag(L"OnlyBetweenHoursFrom", L"100");
    settings.SetTag(L"OnlyBetweenHoursTo", L"600");
    settings.SetTag(L"ThrottleKBs", L"480 KB/s");
    settings.SetTag(L"WriteUntil", L"50MB free space remains");
    settings.SetTag(L"AdditionalExt", L".cue;.log");
    settings.SetTag(L"ArtSize", L"500x500 pixels");
    settings.SetTag(L"DelMissingFiles", L"1");
    XMemBuffer blob;
    settings.ToRawData(blob);
    const uint32_t n = static_cast<uint32_t>(blob.used);
    char size[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 24)};
    out.write(size, 4);
    out.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
  }
}

// The application's delegate, and then the configure view of the first sync on three of
// its pages, each in a window of its own.
class Screens : public AppDelegate {
 public:
  void applicationDidFinishLaunching(ob::kit::App& app) override {
    AppDelegate::applicationDidFinishLaunching(app);
    NTag settings;
    {
      std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
      std::lock_guard<std::recursive_mutex> own(g_Engine->Syncs[0]->Lock);
      settings.CopyFrom(g_Engine->Syncs[0]->Settings);
    }
    const int pages[] = {0, 7, 2};
    int placed = 0;
    for (int page : pages) {
      auto host = KVCPanelHostBase::newWindow();
      auto view = OBConfigureSyncView::configureSync(settings);
      host->setCurrentPanel(view);
      view->selectPage(page);
      host->window().setFrame({40 + 60 * ++placed, 30 + 40 * placed, 820, 600});
      hosts_.push_back(host);
    }
  }
  void applicationWillTerminate(ob::kit::App& app) override {
    // The views go without a commit: a picture changes no sync.
    hosts_.clear();
    AppDelegate::applicationWillTerminate(app);
  }

 private:
  std::vector<std::shared_ptr<KVCPanelHostBase>> hosts_;
};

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
  const std::string home = folder + "/home";
  std::filesystem::create_directories(home + "/Music");
  std::filesystem::create_directories(home + "/Audiobooks");
  setenv("HOME", home.c_str(), 1);
  WriteSyncs(profile + "/Orbisync/Syncs.bin", home);
  clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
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
  Screens delegate;
  app.setDelegate(&delegate);
  app.takeScreenshotsAndQuit(folder);
  const int code = app.run();
  engine.Syncs[1]->Running = false;
  return code;
}
