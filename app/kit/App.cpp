#include "app/kit/App.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/kit/KitPrivate.h"
#include "app/kit/Menu.h"
#include "foundation/os/XMainThread.h"

namespace ob::kit {

TestHooks& testHooks() {
  static TestHooks* hooks = new TestHooks;
  return *hooks;
}

Window*& lastKeyWindow() {
  static Window* window = nullptr;
  return window;
}

namespace {

App* g_app = nullptr;
// Written by the signal handler, read by the event loop.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int signal) {
  const char byte = static_cast<char>(signal);
  // Nothing else is safe in a signal handler; the event loop does the rest.
  const ssize_t written = write(g_signalPipe[1], &byte, 1);
  (void)written;
}

// Feeds the main thread's work into the event loop, in the order it was posted.
class QtDispatcher : public QObject, public XMainThreadDispatcher {
 public:
  void Post(std::function<void()> work) override {
    QMetaObject::invokeMethod(
        this, [work = std::move(work)] { guarded(work); }, Qt::QueuedConnection);
  }
  void PostDelayed(uint32_t milliseconds, std::function<void()> work) override {
    // The timer is made on the main thread, where it runs.
    QMetaObject::invokeMethod(
        this,
        [this, milliseconds, work = std::move(work)] {
          QTimer::singleShot(milliseconds, this, [work] { guarded(work); });
        },
        Qt::QueuedConnection);
  }
};

// The last stop of every event: an exception that escaped the kit's own guards (a table
// asking its delegate while it paints, say) is reported here, and the loop goes on.
class KitApplication : public QApplication {
 public:
  KitApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      reportUncaughtException(std::current_exception());
    }
    return true;
  }
};

std::string FileNameFor(const std::string& title, std::map<std::string, int>& used) {
  std::string name;
  for (char c : title) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "window";
  const int count = ++used[name];
  if (count > 1) name += "-" + std::to_string(count);
  return name + ".png";
}

}  // namespace

struct App::Impl {
  explicit Impl(int& argc) : argc(argc) {}
  int& argc;
  std::unique_ptr<QApplication> qapp;
  std::unique_ptr<QtDispatcher> dispatcher;
  AppDelegate* delegate = nullptr;
  std::function<void(std::exception_ptr)> uncaughtHandler;
  std::unique_ptr<Menu> mainMenu;
  int exitCode = 0;
  bool running = false;
  bool terminateRequested = false;
  QSocketNotifier* signalNotifier = nullptr;
  struct sigaction previousTerm {};
  struct sigaction previousInt {};
  Image icon;
  std::string screenshotFolder;
  int settleMs = 700;

  void startScreenshots(App& app);
  void closeOpenWindows();
};

App::App(int& argc, char** argv) : d_(std::make_unique<Impl>(argc)) {
  if (g_app) {
    std::fprintf(stderr, "ob::kit::App: only one application object may exist\n");
    std::abort();
  }
  g_app = this;
  d_->qapp = std::make_unique<KitApplication>(d_->argc, argv);
  // Closing the last window ends the application only while run() runs it.
  d_->qapp->setQuitOnLastWindowClosed(false);
  d_->dispatcher = std::make_unique<QtDispatcher>();
  XMainThread::SetDispatcher(d_->dispatcher.get());
}

App::~App() {
  XMainThread::SetDispatcher(nullptr);
  if (d_->signalNotifier) {
    sigaction(SIGTERM, &d_->previousTerm, nullptr);
    sigaction(SIGINT, &d_->previousInt, nullptr);
    delete d_->signalNotifier;
    close(g_signalPipe[0]);
    close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
  }
  d_->mainMenu.reset();
  d_->dispatcher.reset();
  d_->qapp.reset();
  g_app = nullptr;
}

App* App::shared() { return g_app; }

bool App::canStart(std::string& why) {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && value[0];
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
  why = "there is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "QT_QPA_PLATFORM=offscreen runs without one";
  return false;
}

void App::setDelegate(AppDelegate* delegate) { d_->delegate = delegate; }
AppDelegate* App::delegate() const { return d_->delegate; }

void App::setApplicationName(const std::string& name) {
  // Only the name: a display name set as well is added to every window's title on some
  // platforms ("Orbisync: Add New Sync \u2014 Orbisync"), and the titles name the
  // application already.
  QApplication::setApplicationName(toQt(name));
}

void App::setApplicationIcon(const Image& icon) {
  d_->icon = icon;
  QApplication::setWindowIcon(icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(qimageOf(icon))));
}

Image App::applicationIcon() const { return d_->icon; }

int App::run() {
  d_->running = true;
  d_->qapp->setQuitOnLastWindowClosed(
      d_->delegate ? d_->delegate->applicationShouldTerminateAfterLastWindowClosed(*this) : true);
  // Launching finishes inside the event loop, so that terminate() works from there too.
  QTimer::singleShot(0, d_->qapp.get(), [this] {
    guarded([this] {
      if (d_->delegate) d_->delegate->applicationDidFinishLaunching(*this);
    });
    if (!d_->screenshotFolder.empty()) d_->startScreenshots(*this);
  });
  const int code = d_->terminateRequested ? d_->exitCode : d_->qapp->exec();
  d_->running = false;
  if (!d_->terminateRequested) d_->exitCode = code;
  d_->qapp->setQuitOnLastWindowClosed(false);
  if (d_->delegate) d_->delegate->applicationWillTerminate(*this);
  d_->closeOpenWindows();
  return d_->exitCode;
}

void App::Impl::closeOpenWindows() {
  // Every window still open closes as if by its button (its controller lets go of
  // itself); the work that posts runs before the toolkit goes.
  const std::vector<Window*> windows = liveWindows();
  for (Window* window : windows) {
    const auto& live = liveWindows();
    if (std::find(live.begin(), live.end(), window) != live.end() && window->impl().open) window->close();
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void App::terminate(int code) {
  d_->exitCode = code;
  d_->terminateRequested = true;
  if (d_->running) d_->qapp->exit(code);
}

bool App::isTerminating() const { return d_->terminateRequested; }

bool App::isRunning() const { return d_->running; }

void App::handleTerminationSignals() {
  if (d_->signalNotifier) return;
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("orbisync: cannot watch for termination signals");
    return;
  }
  d_->signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(d_->signalNotifier, &QSocketNotifier::activated, d_->signalNotifier, [this] {
    char bytes[16];
    while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    terminate(0);
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &d_->previousTerm);
  sigaction(SIGINT, &action, &d_->previousInt);
}

void App::setUncaughtExceptionHandler(std::function<void(std::exception_ptr error)> handler) {
  d_->uncaughtHandler = std::move(handler);
}

void reportUncaughtException(std::exception_ptr error) {
  App* app = App::shared();
  const std::function<void(std::exception_ptr)> handler = app ? app->d_->uncaughtHandler : nullptr;
  if (!handler) std::rethrow_exception(error);
  try {
    handler(error);
  } catch (...) {
    // The report itself failed: nothing is left to show it with but the standard error.
    std::fprintf(stderr, "orbisync: an error could not be reported\n");
  }
}

void App::setMainMenu(std::unique_ptr<Menu> menu) {
  d_->mainMenu = std::move(menu);
  for (Window* window : liveWindows()) window->impl().rebuildMenuBar();
}

Menu* App::mainMenu() const { return d_->mainMenu.get(); }

namespace {

ActionResponder* KeyWindowResponder(const App& app) {
  Window* key = app.keyWindow();
  return key ? dynamic_cast<ActionResponder*>(key->delegate()) : nullptr;
}

}  // namespace

bool App::sendAction(const std::string& action, MenuItem* sender) {
  if (ActionResponder* responder = KeyWindowResponder(*this))
    if (responder->performAction(action, sender)) return true;
  return d_->delegate && d_->delegate->performAction(action, sender);
}

bool App::validateAction(const std::string& action, MenuItem& item) {
  if (ActionResponder* responder = KeyWindowResponder(*this))
    if (std::optional<bool> answer = responder->validateAction(action, item)) return *answer;
  if (d_->delegate)
    if (std::optional<bool> answer = d_->delegate->validateAction(action, item)) return *answer;
  return false;
}

Window* App::keyWindow() const {
  const QWidget* active = QApplication::activeWindow();
  for (Window* window : liveWindows())
    if (active && static_cast<const QWidget*>(window->impl().widget.data()) == active) return window;
  // Without a window system that says (offscreen), the window brought forward last.
  Window* last = lastKeyWindow();
  return last && last->isVisible() ? last : nullptr;
}

void App::takeScreenshotsAndQuit(const std::string& folder, int settleMilliseconds) {
  d_->screenshotFolder = folder;
  d_->settleMs = settleMilliseconds;
}

void App::Impl::startScreenshots(App& app) {
  // Waits for a window that the display shows, gives it time to draw, then takes the
  // pictures; a window that never shows ends the wait after a while.
  auto* poll = new QTimer(qapp.get());
  auto* waited = new QElapsedTimer;
  waited->start();
  QObject::connect(poll, &QTimer::timeout, poll, [this, &app, poll, waited] {
    bool shown = false;
    for (Window* window : liveWindows()) {
      QWidget* widget = window->impl().widget;
      if (widget && widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed()) shown = true;
    }
    if (!shown && waited->elapsed() < 15000) return;
    poll->stop();
    poll->deleteLater();
    delete waited;
    if (!shown) {
      std::fprintf(stderr, "orbisync: no window was shown; no screenshot was taken\n");
      app.terminate(1);
      return;
    }
    QTimer::singleShot(settleMs, qapp.get(), [this, &app] {
      QDir().mkpath(toQt(screenshotFolder));
      std::map<std::string, int> used;
      bool ok = true;
      for (Window* window : liveWindows()) {
        if (!window->isVisible()) continue;
        Image picture = window->snapshot();
        picture.setText("Title", window->title());
        const std::string path = screenshotFolder + "/" + FileNameFor(window->title(), used);
        if (picture.save(path)) {
          std::printf("Screenshot: %s\n", path.c_str());
        } else {
          std::fprintf(stderr, "orbisync: cannot write %s\n", path.c_str());
          ok = false;
        }
      }
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPixmap whole = screen->grabWindow(0);
        const std::string path = screenshotFolder + "/screen.png";
        if (!whole.isNull() && whole.save(toQt(path))) std::printf("Screenshot: %s\n", path.c_str());
      }
      std::fflush(stdout);
      app.terminate(ok ? 0 : 1);
    });
  });
  poll->start(100);
}

std::string App::platformName() { return fromQt(QGuiApplication::platformName()); }

void App::processEvents(int milliseconds) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (milliseconds <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace ob::kit
