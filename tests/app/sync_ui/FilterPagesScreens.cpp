// Opens the configure view of a sync over a small generated library on its source
// filtering page (the audio types, date and artist tabs) and its smart playlists page,
// and the album chooser, each in a window of its own; writes a screenshot of every
// window into the folder given, then quits: the pictures the screenshot test looks at
// (under a virtual display) and a person can open.
//
//   sync_filter_screens <folder>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/TabView.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "app/sync_ui/OBConfigureSyncFilteringView.h"
#include "app/sync_ui/OBConfigureSyncPlaylistsView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "app/sync_ui/OBSelectAlbums.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "sync/clsASync.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"

namespace {

// Makes text one shell word. Inside single quotes the shell takes everything literally except the
// quote itself, so each ' closes the word, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'. Every path and tag in the commands below goes through here, since they hold spaces.
std::string Q(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A few albums of short tones, tagged.
bool MakeLibrary(const std::string& music, const std::string& scratch) {
  // The tone lies in the scratch folder, outside the music folder, so the library holds only the
  // mp3 files made from it.
  const std::string wav = scratch + "/tone.wav";
  // A missing sox also ends here, because the shell then returns a nonzero status.
  if (std::system(("sox -n -r 44100 -c 2 -b 16 " + Q(wav) + " synth 0.2 sine 440").c_str()) != 0) return false;
  // Each row is artist, album, title, genre. Artist and title also become folder and file names,
  // so neither may contain a slash: the last row gives Dana/Evening.mp3.
  const char* albums[][4] = {{"Ann Arbor", "Xylophone Days", "Morning", "Jazz"},
                             {"Bo Diddley Jr.", "Yellow Roads", "Noon", "Blues"},
                             {"Cy Coleman Trio", "Zero Hour", "Night", "Jazz"},
                             {"Dana", "Quiet Rooms", "Evening", "Ambient"}};
  for (const auto& a : albums) {
    const std::string folder = music + "/" + a[0];
    std::filesystem::create_directories(folder);
    // The artist is written a second time as TPE2, the album artist frame.
    const std::string command = "lame --quiet --ta " + Q(a[0]) + " --tl " + Q(a[1]) + " --tt " + Q(a[2]) +
                                " --tg " + Q(a[3]) + " --tv TPE2=" + Q(a[0]) + " " + Q(wav) + " " +
                                Q(folder + "/" + a[2] + ".mp3");
    if (std::system(command.c_str()) != 0) return false;
  }
  return true;
}

// Writes a sync list of one record: a four-byte length, then the tag's raw data. It has to be on
// disk before main constructs the engine, because Screens reads Syncs[0] without checking that the
// list has an entry.
void WriteSync(const std::string& path, const std::string& music) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  NTag settings;
  settings.SetTag(L"Type", L"2");
  settings.SetTag(L"uniqueid", L"1111");
  settings.SetTag(L"ShownName", L"Kitchen speaker");
  settings.SetTag(L"WhenSync", L"1");
  settings.SetTag(L"ShareLocation", L"/nonexistent/orbisync-screens");
  settings.SetTag(L"Removeable_DriveShowName", L"Local: /nonexistent/orbisync-screens");
  settings.SetTag(L"LibPaths", XStr::FromUTF8(music.c_str()).p);
  // The two extensions are separated by a carriage return.
  settings.SetTag(L"extexcluded", L".wav\r.aiff");
  settings.SetTag(L"DateFilter", L"0,30");
  settings.SetTag(L"SPLNewAlbums", L"1");
  settings.SetTag(L"SPLNewAlbumCount", L"10");
  settings.SetTag(L"SPLChosenAlbums", L"1");
  XMemBuffer blob;
  settings.ToRawData(blob);
  // The length goes out lowest byte first, whatever the byte order of the machine: 300 is written
  // as 2C 01 00 00.
  const uint32_t n = static_cast<uint32_t>(blob.used);
  char size[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                  static_cast<char>(n >> 24)};
  out.write(size, 4);
  out.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
}

class Screens : public AppDelegate {
 public:
  void applicationDidFinishLaunching(ob::kit::App& app) override {
    AppDelegate::applicationDidFinishLaunching(app);
    NTag settings;
    {
      // The list lock is taken before the sync's own, and both are released at the end of this
      // block. The windows then work from the copy, so none is opened while a lock is held.
      std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
      std::lock_guard<std::recursive_mutex> own(g_Engine->Syncs[0]->Lock);
      settings.CopyFrom(g_Engine->Syncs[0]->Settings);
    }
    // Source filtering on three of its tabs, then the smart playlists page, then the
    // album chooser opened from it.
    const int tabs[] = {0, 1, 2};
    // Counts the windows so that Open can stagger them: the first is placed at 60,50 and the fifth
    // at 220,170.
    int placed = 0;
    for (int tab : tabs) {
      auto [host, view] = Open(settings, ++placed);
      view->selectPage(5);
      // activePage() gives the page just selected, so selectPage has to come first. If the cast
      // fails, the window stays on the tab it opened with and no error is reported.
      if (auto* filtering = dynamic_cast<OBConfigureSyncFilteringView*>(view->activePage()))
        filtering->tabs->selectTab(tab);
    }
    {
      auto [host, view] = Open(settings, ++placed);
      view->selectPage(6);
    }
    {
      auto [host, view] = Open(settings, ++placed);
      view->selectPage(6);
      if (auto* page = dynamic_cast<OBConfigureSyncPlaylistsView*>(view->activePage())) page->onChooseAlbums();
    }
  }
  void applicationWillTerminate(ob::kit::App& app) override {
    // A picture changes no sync: the configure views' windows close without their commit.
    for (const std::shared_ptr<KVCPanelHostBase>& host : KVCPanelHostBase::allInstances())
      if (auto view = std::dynamic_pointer_cast<OBConfigureSyncView>(host->currentPanel())) view->dropEdits();
    // The edits are dropped before the hosts are let go, and both happen before the base class
    // terminates.
    hosts_.clear();
    AppDelegate::applicationWillTerminate(app);
  }

 private:
  // Builds a new host and view for each call, so the pages shown do not disturb one another. The
  // caller may ignore the returned host, because hosts_ holds a reference too.
  std::pair<std::shared_ptr<KVCPanelHostBase>, std::shared_ptr<OBConfigureSyncView>> Open(const NTag& settings,
                                                                                           int placed) {
    auto host = KVCPanelHostBase::newWindow();
    auto view = OBConfigureSyncView::configureSync(settings);
    host->setCurrentPanel(view);
    host->window().setFrame({20 + 40 * placed, 20 + 30 * placed, 820, 600});
    hosts_.push_back(host);
    return {host, view};
  }
  // Keeps the windows' hosts alive after the blocks that opened them end; cleared in
  // applicationWillTerminate.
  std::vector<std::shared_ptr<KVCPanelHostBase>> hosts_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sync_filter_screens <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string profile = folder + "/profile";
  // WriteSync's stream creates no folders, so the one that will hold Syncs.bin is made here.
  std::filesystem::create_directories(profile + "/Orbisync");
  // The profile, registry and home folders are redirected into the output folder before the engine
  // or the application exists, so neither starts from the user's own. The last argument, 1,
  // replaces a value already in the environment.
  setenv("_APPDATA_OVERRIDE", profile.c_str(), 1);
  setenv("XCLASS_XREGISTRY_LOCATION", (profile + "/XRegistry").c_str(), 1);
  XPath::SetProgramDataFolder(L"Orbisync");
  const std::string home = folder + "/home";
  const std::string music = home + "/Music";
  std::filesystem::create_directories(music);
  setenv("HOME", home.c_str(), 1);
  if (!MakeLibrary(music, folder)) {
    std::fprintf(stderr, "sync_filter_screens: sox or lame failed to make the library\n");
    return 1;
  }
  WriteSync(profile + "/Orbisync/Syncs.bin", music);
  clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
  // The address is the machine's own loopback, so a version check does not go out to the network.
  VersionCheck::SetServer("https://127.0.0.1:1", "");
  InstallBuiltinModules();
  ob::kit::App app(argc, argv);
  ob::kit::UserDefaults::standard().setFile("");
  app.setApplicationName("Orbisync");
  app.setApplicationIcon(ob::kit::Resources::image("AppIcon"));
  // Constructed after app and before delegate, so it is destroyed between them in reverse order
  // and outlives the delegate that uses it. The loop below waits at most 600 times 50 ms, about 30
  // seconds, and then goes on even if the indexer is still busy.
  clsSyncManager engine;
  // The pictures show the indexed library, not the waiting row.
  for (int i = 0; i < 600 && engine.Indexer().IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Both hooks are set before run(), so they are in place when the delegate's launch and
  // termination code is called.
  AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
  AppDelegate::releasePanels = [] { OBMainView::releaseInstance(); };
  Screens delegate;
  app.setDelegate(&delegate);
  app.takeScreenshotsAndQuit(folder, 1200);
  return app.run();
}
