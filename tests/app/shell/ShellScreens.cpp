// Opens each shared panel of the shell in a window of its own and writes a screenshot of
// every window into the folder given, then quits: the pictures the screenshot test looks
// at (under a virtual display) and a person can open.
//
//   shell_screens <folder>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/shell/KVCErrorHandler.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/KVPleaseWaitDialog.h"
#include "app/shell/KVScanPictureDialog2.h"
#include "app/shell/SheetFallback.h"
#include "app/shell/WLFileListDialog.h"
#include "app/shell/WLMessageView.h"

namespace {

class CancellableWait : public KVPleaseWaitDialog {
 public:
  CancellableWait() { setTitle("One moment please"); }
  bool showCancel() override { return true; }
};

class Screens : public ob::kit::AppDelegate {
 public:
  void applicationDidFinishLaunching(ob::kit::App&) override {
    auto message = std::make_shared<WLMessageView>(
        "Orbisync is running. 2 syncs are set up: \u201cKitchen speaker\u201d and \u201cCar stick\u201d.");
    message->setTitle("Orbisync");
    Show(message);
    auto wait = std::make_shared<CancellableWait>();
    wait->message = "Reading the library, one moment please...";
    Show(wait);
    auto back = std::make_shared<WLMessageView>("back");
    hosts_.push_back(KVCPanelHostBase::newWindow());
    auto list = WLFileListDialog::startWithURLs(
        {"/home/user/Music/Mara Lind/Harbour Lights/01 Tide.flac",
         "/home/user/Music/Mara Lind/Harbour Lights/02 Lantern.flac",
         "/home/user/Music/Oskar Vale/Night Trains/01 Platform Nine.mp3"},
        hosts_.back(), back);
    list->setTitle("Files");
    hosts_.back()->panelNameChanged();
    Place(*hosts_.back());

    KVCExceptionReport report;
    report.name = "std::runtime_error";
    report.reason = "The library index \u201cMusic\u201d ends in the middle of a record";
    report.userInfo = "file = /home/user/.local/share/Orbisync/Index-1.bin\noffset = 40960";
    report.callStackSymbols = {"orbisync-app.so(clsLibraryIndexer::Load()+0x1a4) [0x7f3a2c41b2e4]",
                               "orbisync-app.so(clsSyncManager::clsSyncManager()+0x2f0) [0x7f3a2c3e0a10]",
                               "orbisync(main+0x8c) [0x55d0c2a1f0ac]"};
    errorWindow_ = KVCErrorHandler::handleErrorText(report.text());
    errorWindow_->window().setFrame({660, 420, 600, 360});

    scanDialog_ = std::make_shared<KVScanPictureDialog2>();
    scanDialog_->showWindow();
    scanDialog_->window().setFrame({340, 240, 480, 260});
  }

 private:
  void Show(std::shared_ptr<KVCPanel> panel) {
    hosts_.push_back(KVCPanelHostBase::newWindow());
    hosts_.back()->setCurrentPanel(std::move(panel));
    Place(*hosts_.back());
  }
  // Apart from each other on a 1280 by 800 screen, so that the screen's picture shows
  // them all.
  void Place(KVCPanelHostBase& host) {
    static const ob::kit::Rect kFrames[] = {{10, 10, 600, 360}, {660, 10, 600, 360}, {10, 420, 600, 360}};
    host.window().setFrame(kFrames[placed_++ % 3]);
  }
  std::vector<std::shared_ptr<KVCPanelHostBase>> hosts_;
  std::shared_ptr<KVCErrorHandler> errorWindow_;
  std::shared_ptr<KVScanPictureDialog2> scanDialog_;
  int placed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_screens <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // The album-art dialog lists scanners: SANE's test backend stands in for them, and no
  // network backend of the machine's configuration looks for scanners on the network.
  if (!std::getenv("SANE_CONFIG_DIR")) {
    const std::string sane = folder + "/sane";
    std::filesystem::create_directories(sane);
    std::ofstream(sane + "/dll.conf") << "test\n";
    std::ofstream(sane + "/test.conf") << "number_of_devices 1\n";
    setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
  }
  ob::kit::App app(argc, argv);
  ob::kit::UserDefaults::standard().setFile("");
  app.setApplicationName("Orbisync");
  app.setApplicationIcon(ob::kit::Resources::image("AppIcon"));
  Screens screens;
  app.setDelegate(&screens);
  app.takeScreenshotsAndQuit(folder);
  return app.run();
}
