#include "app/shell/OrbisyncApplication.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/kit/Alert.h"
#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/UserDefaults.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppStartup.h"
#include "app/shell/KVCErrorHandler.h"
#include "foundation/os/XMainThread.h"
#include "foundation/settings/AppLog.h"
#include "foundation/settings/ProductInfo.h"
#include "sync/clsASync.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clDeviceMountMonitor.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

namespace {

// How long the end of the program waits for background work that is still talking to a
// server; its own time-outs are longer, and the user has asked to quit.
constexpr double kBackgroundWorkWaitSeconds = 3.0;

// "--screenshots <folder>" or "--screenshots=<folder>"; empty when not given.
std::string ScreenshotFolder(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) return argv[i + 1];
    if (std::strncmp(argv[i], "--screenshots=", 14) == 0) return argv[i] + 14;
  }
  return {};
}

// Whether windows reach a screen: not on the platforms that draw nowhere.
bool DrawsOnScreen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) return true;
  return std::strncmp(platform, "offscreen", 9) != 0 && std::strncmp(platform, "minimal", 7) != 0;
}

// A start that cannot go on says why on standard error and, with a display, in an alert
// (a start from a menu has no terminal to show the line).
void ReportRefusedStart(int argc, char** argv, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ProductInfo::Name(), message.c_str());
  std::fflush(stderr);
  if (!DrawsOnScreen()) return;
  int argcForToolkit = argc;
  ob::kit::App app(argcForToolkit, argv);
  app.setApplicationName(ProductInfo::Name());
  ob::kit::Alert alert;
  alert.messageText = message;
  alert.style = ob::kit::Alert::Style::Critical;
  alert.addButton("OK");
  alert.runModal();
}

}  // namespace

int OrbisyncApplicationRun(int argc, char** argv) {
  std::string why;
  if (!ob::kit::App::canStart(why)) {
    std::fprintf(stderr, "%s: %s.\n", ProductInfo::Name(), why.c_str());
    return 1;
  }

  // A write to a closed socket or pipe then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  AppStartup::RaiseOpenFilesLimit();
  const std::string profile = AppStartup::PrepareProfileFolder();
  AppStartup::RepairProfileFolder(profile);
  // Held until the process ends, however it ends.
  if (AppStartup::AcquireSingleInstanceLock(profile) < 0) {
    const int error = errno;
    const std::string message = error == EWOULDBLOCK ? std::string(AppStartup::kProfileInUse)
                                                     : "The profile's lock file " + profile + "lock cannot be opened (" +
                                                           std::strerror(error) + ").";
    ReportRefusedStart(argc, argv, message);
    return -1;
  }
  AppStartup::PublishSettingsLocation(profile);

  // The destinations are in place before the engine starts the syncs' threads: a sync
  // that is due at once must find its destination.
  InstallBuiltinModules();
  clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);

  // "AppLog.txt" is this start's log: every start that holds the profile begins one (the
  // last start's becomes "AppLog-previous.txt"), also a start with nothing else to log.
  AppLog::startup(XStr::FromUTF8(ProductInfo::Name()).p, XStr::FromUTF8(ProductInfo::Version()).p);

  // The engine's constructor keeps it in g_Engine and starts its threads.
  new clsSyncManager();

  int argcForToolkit = argc;
  ob::kit::App app(argcForToolkit, argv);
  app.setApplicationName(ProductInfo::Name());
  app.setApplicationIcon(ob::kit::Resources::image("AppIcon"));
  ob::kit::UserDefaults::standard().setFile(profile + "UserDefaults.json");
  // A fault in the work of a window is reported in the error report window, and the
  // application goes on: the engine and its syncs are not the window's to end.
  app.setUncaughtExceptionHandler([](std::exception_ptr error) { KVCErrorHandler::handleUncaughtException(error); });

  // The pairing service's replies that need the engine run on the main thread.
  clsPairingDiscovery::SetMainThreadPoster([](std::function<void()> work) { XPostToMainThread(work); });

  AppDelegate delegate;
  app.setDelegate(&delegate);
  // Removable volumes mounted from now on go to the delegate on the main thread.
  auto mounts = std::make_unique<clDeviceMountMonitor>(*g_Engine, [](const platform::VolumeSource::Volume& volume) {
    XPostToMainThread([volume] { AppDelegate::onDeviceMount(volume); });
  });
  mounts->Start();
  app.handleTerminationSignals();
  if (const std::string folder = ScreenshotFolder(argc, argv); !folder.empty()) app.takeScreenshotsAndQuit(folder);
  const int code = app.run();

  // Shutdown, also after SIGTERM and SIGINT: the pairing service, the mount monitor,
  // then the engine, which saves the syncs once more and joins its threads.
  clsPairingDiscovery::Shutdown();
  mounts->Stop();
  mounts.reset();
  if (clsSyncManager* engine = g_Engine) {
    engine->SaveOnDestroy = true;
    delete engine;
  }
  g_Engine = nullptr;
  // Work still running in the background (the update check, a tag suggestion) has its
  // own time-outs; the process ends only after it, or after giving up on it.
  // Past the wait the process ends without the libraries' exit handlers, which would
  // free tables that work still reads; the syncs are saved by now.
  if (!XWaitForBackgroundWork(kBackgroundWorkWaitSeconds)) {
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
