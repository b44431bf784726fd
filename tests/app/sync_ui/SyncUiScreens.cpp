// Opens the sync list over three syncs, one of them running and one whose phone app
// unpaired (with the question whether to remove it); beside it a window for each
// step of the add-sync wizard (the first step, the removable disks, the FTP address, its
// connection test and its login, the phone app's pairing before and after its code came)
// and the configure view of the first sync on its pages; writes a screenshot of every
// window into the folder given, then quits: the pictures the screenshot test looks at
// (under a virtual display) and a person can open.
//
//   sync_ui_screens <folder>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/TextField.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBAddSyncDariva.h"
#include "app/sync_ui/OBAddSyncFTP.h"
#include "app/sync_ui/OBAddSyncFTPCredentials.h"
#include "app/sync_ui/OBAddSyncFTPProgress.h"
#include "app/sync_ui/OBAddSyncRemovable.h"
#include "app/codec_ui/KVCEncoderPageLAME.h"
#include "app/sync_ui/KVCDynamicNamingDialogV2.h"
#include "app/sync_ui/KVOptionsFileName.h"
#include "app/sync_ui/OBConfigureSyncEncodingView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/codec_ui/KVCDSPListPane.h"
#include "app/codec_ui/KVCDSPPage.h"
#include "app/codec_ui/KVCDSPSettingsDialog.h"
#include "app/codec_ui/KVDSPDesc.h"
#include "app/sync_ui/OBConfigureSyncGeneralView.h"
#include "app/sync_ui/OBConfigureSyncProcessingView.h"
#include "app/sync_ui/OBMainView.h"
#include "fixtures/FakeVolumeSource.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XMainThread.h"
#include "app/modules/BuiltinModules.h"
#include "sync/clsASync.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/pairing/PairingPassCode.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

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
    settings.SetTag(L"Copy1To1", L".mp3;.ogg;.oga;.opus");
    settings.SetTag(L"BitDepth", L"16");
    settings.SetTag(L"Frequency", L"48000");
    settings.SetTag(L"Channel", L"2");
    settings.SetTag(L"Naming", L"[album artist]/[album]/[track] [title]");
    settings.SetTag(L"DSPSettings", L"-dspeffect1=\"Resample=-frequency={qt}48000{qt}\" "
                                    L"-dspeffect2=\"ReplayGain= -albummode={qt}0{qt} -r128lufs={qt}-18{qt} -maxtgain=25\" "
                                    L"-dspeffect3=\"Fade=-inlengthms={qt}1000{qt} -outlengthms={qt}6000{qt} -nofadeout\"");
    XMemBuffer blob;
    settings.ToRawData(blob);
    const uint32_t n = static_cast<uint32_t>(blob.used);
    char size[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 24)};
    out.write(size, 4);
    out.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
  }
  // A phone sync whose app unpaired: shown as such, its removal asked about.
  NTag phone;
  phone.SetTag(L"Type", L"3");
  phone.SetTag(L"uniqueid", L"3333");
  phone.SetTag(L"ShownName", L"Kim\u2019s old phone");
  phone.SetTag(L"WhenSync", L"1");
  phone.SetTag(L"dariva2000_ClientID", L"screens-old-phone");
  phone.SetTag(clsASync::kUnpairRequested, L"1");
  XMemBuffer blob;
  phone.ToRawData(blob);
  const uint32_t n = static_cast<uint32_t>(blob.used);
  char size[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                  static_cast<char>(n >> 24)};
  out.write(size, 4);
  out.write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
}

// A port on 127.0.0.1 that takes connections and never answers: the FTP test in the
// picture stays at its spinner.
int SilentListener(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

void CollectFields(ob::kit::View& view, std::vector<ob::kit::TextField*>& out) {
  for (ob::kit::View* child : view.subviews()) {
    if (auto* field = dynamic_cast<ob::kit::TextField*>(child)) out.push_back(field);
    CollectFields(*child, out);
  }
}

// A window of its own showing the panel (the hosts stay open until the program ends).
std::vector<std::shared_ptr<KVCPanelHostBase>>& Hosts() {
  static std::vector<std::shared_ptr<KVCPanelHostBase>> hosts;
  return hosts;
}

void ShowInWindow(std::shared_ptr<KVCPanel> panel, int x, int y) {
  auto host = KVCPanelHostBase::newWindow();
  host->setCurrentPanel(std::move(panel));
  host->mainWindow().setFrameOrigin({x, y});
  host->mainWindow().makeKeyAndOrderFront();
  Hosts().push_back(host);
}

// The application's delegate, and then the configure view of the first sync on three of
// its pages, each in a window of its own.
class Screens : public AppDelegate {
 public:
  void applicationDidFinishLaunching(ob::kit::App& app) override {
    AppDelegate::applicationDidFinishLaunching(app);
    // The list's first pass at once: the question about the unpaired phone's sync is in
    // the picture of the main window.
    OBMainView::instance()->onTimer();
    NTag settings;
    {
      std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
      std::lock_guard<std::recursive_mutex> own(g_Engine->Syncs[0]->Lock);
      settings.CopyFrom(g_Engine->Syncs[0]->Settings);
    }
    const int pages[] = {0, 7, 1, 4, 3};
    int placed = 0;
    for (int page : pages) {
      auto host = KVCPanelHostBase::newWindow();
      auto view = OBConfigureSyncView::configureSync(settings);
      host->setCurrentPanel(view);
      view->selectPage(page);
      host->window().setFrame({40 + 60 * ++placed, 30 + 40 * placed, 820, 600});
      hosts_.push_back(host);
    }
    {
      // A changed effect chain: the notice beside OK and its offer to store every file
      // again.
      NTag changed;
      changed.CopyFrom(settings);
      auto host = KVCPanelHostBase::newWindow();
      auto view = OBConfigureSyncView::configureSync(changed);
      host->setCurrentPanel(view);
      view->selectPage(3);
      view->settings()->SetTag(L"DSPSettings", L"-dspeffect1=\"Resample=-frequency={qt}44100{qt}\"");
      view->updateStoredLaterNotice();
      host->window().setFrame({40 + 60 * ++placed, 30 + 40 * placed, 820, 600});
      hosts_.push_back(host);
      // A Maximum Length sheet over it whose length is out of range, after OK: the
      // refusal over the sheet.
      auto* processing = dynamic_cast<OBConfigureSyncProcessingView*>(view->activePage());
      if (KVCDSPListPane* pane = processing ? processing->dspList() : nullptr) {
        host->window().makeKeyAndOrderFront();
        pane->onAddThisDSP(KVDSPDesc::findDSP(L"Maximum Length"));
        if (pane->openDialog && pane->openDialog->page()) {
          std::vector<ob::kit::TextField*> fields;
          CollectFields(pane->openDialog->page()->pageView(), fields);
          if (!fields.empty()) fields.front()->setText("90000000000");
          pane->openDialog->onOK();
        }
      }
    }
    {
      // The unpaired phone's sync: off, and why.
      NTag phone;
      {
        std::lock_guard<std::recursive_mutex> guard(g_Engine->ListLock);
        std::lock_guard<std::recursive_mutex> own(g_Engine->Syncs[2]->Lock);
        phone.CopyFrom(g_Engine->Syncs[2]->Settings);
      }
      auto host = KVCPanelHostBase::newWindow();
      host->setCurrentPanel(OBConfigureSyncView::configureSync(phone));
      host->window().setFrame({40 + 60 * ++placed, 30 + 40 * placed, 820, 600});
      hosts_.push_back(host);
    }
    {
      // The library folder chosen as the sync's location: refused.
      auto host = KVCPanelHostBase::newWindow();
      auto view = OBConfigureSyncView::configureSync(settings);
      host->setCurrentPanel(view);
      host->window().setFrame({40 + 60 * ++placed, 30 + 40 * placed, 820, 600});
      hosts_.push_back(host);
      host->window().makeKeyAndOrderFront();
      if (auto* general = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage()))
        general->didChooseNewLocation(std::string(getenv("HOME")) + "/Music");
    }
    // The file-name options over the first configure window, the naming editor's dialog
    // over the second.
    fileNameOptions_ = KVOptionsFileName::runForKVC(hosts_[0]->window());
    namingDialog_ = std::make_shared<KVCDynamicNamingDialogV2>();
    namingDialog_->windowTitle = "New Albums Naming";
    namingDialog_->setCurPattern("[IFCOMP]Various Artists[][IF!COMP][album artist][]/[album]/[title]");
    namingDialog_->beginSheet(hosts_[1]->window(), [](int) {});
    // The Encoding page with each encoder's settings page: the lossy ones under the
    // lossy choice, the lossless ones under the lossless choice (mp3 above them).
    const std::pair<const wchar_t*, const wchar_t*> encoders[] = {
        {L"mp3 (Lame)", L"-V=\"2\""},
        {L"Opus", L"-bitrate=\"128\""},
        {L"Ogg Vorbis", L"-q=\"0.43\" -downmix=\"2\""},
        {L"Apple AAC", L"-cli_cmd=\"-f mp4f -d aac -b 256000 {qt}[infile]{qt} {qt}[outfile]{qt}\""},
        {L"m4a FDK (AAC)", L"-cli_cmd=\"-m 4 -p 5 --ignorelength -S -o {qt}[outfile]{qt} -\""},
        {L"FLAC", L"-compression-level-5 -verify"},
        {L"Apple Lossless", L"-v"},
        {L"AIFF", L"-bits=\"24\" -freq=\"96000\""},
        {L"Wave", L"-bits=\"float\""},
        {L"Monkey's Audio", L"-c=\"3000\""},
        {L"WavPack", L"-c -b=\"320\" -h -verify"},
    };
    for (const auto& [encoder, text] : encoders) {
      NTag copy;
      copy.CopyFrom(settings);
      if (OBConfigureSyncEncodingView::IsLosslessEncoder(encoder)) {
        copy.SetTag(L"LossyEnc", L"mp3 (Lame)");
        copy.SetTag(L"LossyEncSettings", L"-V=\"2\"");
        copy.SetTag(L"LosslessEnc", encoder);
        copy.SetTag(L"LosslessEncSettings", text);
      } else {
        copy.SetTag(L"LossyEnc", encoder);
        copy.SetTag(L"LossyEncSettings", text);
      }
      auto host = KVCPanelHostBase::newWindow();
      auto view = OBConfigureSyncView::configureSync(copy);
      host->setCurrentPanel(view);
      view->selectPage(2);
      host->window().setFrame({40 + 20 * ++placed, 30 + 20 * placed, 820, 640});
      hosts_.push_back(host);
      // The mp3 page's advanced sheet over the first of them.
      if (XStr(encoder) == L"mp3 (Lame)") {
        host->window().makeKeyAndOrderFront();
        auto* encoding = dynamic_cast<OBConfigureSyncEncodingView*>(view->activePage());
        if (auto* lame = encoding ? dynamic_cast<KVCEncoderPageLAME*>(encoding->pageLossy()) : nullptr)
          lame->onAdvanced();
      }
    }
  }
  void applicationWillTerminate(ob::kit::App& app) override {
    // The views go without a commit: a picture changes no sync (closing a configure
    // view's window would hand its copy on, as its OK does).
    for (const std::shared_ptr<KVCPanelHostBase>& host : KVCPanelHostBase::allInstances())
      if (auto view = std::dynamic_pointer_cast<OBConfigureSyncView>(host->currentPanel())) view->dropEdits();
    fileNameOptions_.reset();
    namingDialog_.reset();
    hosts_.clear();
    AppDelegate::applicationWillTerminate(app);
  }

 private:
  std::vector<std::shared_ptr<KVCPanelHostBase>> hosts_;
  std::shared_ptr<KVOptionsFileName> fileNameOptions_;
  std::shared_ptr<KVCDynamicNamingDialogV2> namingDialog_;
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
  clsPairingDiscovery::SetInterfaceLister([] { return std::vector<RQ::addressInfo>{}; });
  clsPairingDiscovery::SetMainThreadPoster([](std::function<void()> work) { XPostToMainThread(work); });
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

  // The wizard's steps, each in a window of its own.
  FakeVolumeSource volumes;
  std::filesystem::create_directories(folder + "/media/STICK");
  std::filesystem::create_directories(folder + "/media/CARD");
  auto stick = FakeVolumeSource::Make(folder + "/media/STICK", "STICK");
  stick.totalBytes = 16ull << 30;
  stick.freeBytes = 11ull << 30;
  auto card = FakeVolumeSource::Make(folder + "/media/CARD", "CARD");
  card.totalBytes = 64ull << 30;
  card.freeBytes = 900ull << 20;
  volumes.Set({stick, card});
  OBAddSyncRemovable::volumeSource = &volumes;
  int silentPort = 0;
  const int silent = SilentListener(silentPort);
  XPostToMainThread([&] {
    ShowInWindow(std::make_shared<OBAddSync1>(), 40, 40);
    auto removable = std::make_shared<OBAddSyncRemovable>();
    ShowInWindow(removable, 80, 80);
    removable->table->selectRow(0);
    auto ftp = std::make_shared<OBAddSyncFTP>();
    ShowInWindow(ftp, 120, 120);
    ftp->editAddress->setText("ftp://music.example.org/Music");
    auto progress = std::make_shared<OBAddSyncFTPProgress>();
    progress->address = "ftp://kim:secret@127.0.0.1:" + std::to_string(silentPort) + "/Music";
    ShowInWindow(progress, 160, 160);
    auto login = std::make_shared<OBAddSyncFTPCredentials>();
    login->address = "ftp://127.0.0.1:2121/Music";
    login->ftpUser = "kim";
    login->ftpPassword = "wrong";
    login->prompt = "Login authentication failed.";
    ShowInWindow(login, 200, 200);
    login->password = "not shown";
    // The pairing panel: no device (this picture publishes none), then a code as one
    // brings it.
    ShowInWindow(std::make_shared<OBAddSyncDariva>(), 240, 240);
    auto pairing = std::make_shared<OBAddSyncDariva>();
    ShowInWindow(pairing, 280, 280);
    pairing->setStrPassCode(PairingPassCode::Make("192.168.1.20:57324"));
    // What the pairing panel opens once the app paired: a new sync of the app.
    NTag paired;
    paired.AddTag(L"ShownName", L"Kim's phone");
    paired.AddTag(L"Type", L"3");
    paired.AddTag(L"dariva2000_ClientID", L"screens-phone");
    paired.AddTag(L"dariva2000_ClientSecret", L"not shown");
    paired.AddTag(L"dariva2000_ServerSecret", L"not shown");
    clsASync::EnsureUniqueID(paired);
    clsASync::SetDefaultSettings(paired);
    auto configure = OBConfigureSyncView::newSync(paired);
    ShowInWindow(configure, 320, 320);
    configure->hostWindow()->window().setFrame({320, 320, 820, 600});
  });
  app.takeScreenshotsAndQuit(folder);
  const int code = app.run();
  clsPairingDiscovery::Shutdown();
  Hosts().clear();
  OBAddSyncRemovable::volumeSource = nullptr;
  if (silent >= 0) close(silent);
  engine.Syncs[1]->Running = false;
  return code;
}
