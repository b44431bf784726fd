#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/WindowController.h"

namespace ob::kit {

class App;
class Menu;
class MenuItem;
struct KeyEvent;

// What the application asks of the object that runs it. It is also the last responder
// to named actions (after the key window's controller).
class AppDelegate : public ActionResponder {
 public:
  // Runs once the event loop is about to start: open the first window here.
  virtual void applicationDidFinishLaunching(App& app) {}
  // Runs when the event loop has ended, before run() returns; windows are still there.
  virtual void applicationWillTerminate(App& app) {}
  // Whether closing the last window ends the application (default: yes).
  virtual bool applicationShouldTerminateAfterLastWindowClosed(App& app) { return true; }
  // A key press with modifiers that no view, window delegate or button of the key window
  // took: the application's own key equivalents (quitting, say). True ends its handling.
  virtual bool applicationPerformKeyEquivalent(App& app, const KeyEvent& event) { return false; }
};

// The application object: one per process, made on the main thread before any window.
// It starts the toolkit (the platform comes from QT_QPA_PLATFORM or the desktop), runs
// the event loop, dispatches the work that other threads hand to the main thread
// (XPostToMainThread and friends), routes named actions, and ends the loop when asked:
// terminate(), closing the last window, or SIGTERM / SIGINT (caught through the event
// loop, never handled inside the signal handler).
//
//   ob::kit::App app(argc, argv);
//   app.setDelegate(&delegate);      // opens the first window when launching finishes
//   app.handleTerminationSignals();
//   int code = app.run();            // the delegate's applicationWillTerminate has run
class App {
 public:
  App(int& argc, char** argv);
  ~App();
  // Whether the toolkit can start here: a display (DISPLAY or WAYLAND_DISPLAY) or a
  // platform named by QT_QPA_PLATFORM. Without one, making an App would end the process;
  // why says what is missing.
  static bool canStart(std::string& why);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The one application object, or null.
  static App* shared();

  void setDelegate(AppDelegate* delegate);
  AppDelegate* delegate() const;
  // The name windows and the desktop show for the application.
  void setApplicationName(const std::string& name);
  // The icon the desktop shows for the application's windows.
  void setApplicationIcon(const Image& icon);
  Image applicationIcon() const;

  // Finishes launching (the delegate's applicationDidFinishLaunching), runs the event
  // loop until terminate(), then tells the delegate, closes the windows still open and
  // answers the exit code.
  int run();
  // Ends the event loop after the current event, with that exit code.
  void terminate(int code = 0);
  // Whether terminate() was asked: the loop ends (or run() returns at once).
  bool isTerminating() const;
  bool isRunning() const;
  // SIGTERM and SIGINT end the event loop (exit code 0) instead of the process.
  void handleTerminationSignals();
  // Work of the event loop (a button's or a menu item's action, work posted to the main
  // thread, a timer, the handling of an event) that ends in an exception hands it to the
  // handler, and the loop goes on with the next event. Without a handler the exception
  // goes on up, out of run() or processEvents(). Main thread.
  void setUncaughtExceptionHandler(std::function<void(std::exception_ptr error)> handler);

  // The main menu: its items' submenus become the menu bar of every window that shows
  // it (Window::setShowsMainMenu).
  void setMainMenu(std::unique_ptr<Menu> menu);
  Menu* mainMenu() const;
  // Sends a named action to the key window's controller, then to the delegate; false
  // when neither took it.
  bool sendAction(const std::string& action, MenuItem* sender);
  // Whether the action is enabled for the item (the first responder that knows it
  // decides; unknown actions are disabled).
  bool validateAction(const std::string& action, MenuItem& item);
  // The window with the keyboard focus, or null.
  Window* keyWindow() const;

  // After the first window has been shown and drawn, and the event loop has been idle
  // for a moment, writes a PNG of every visible window (and "screen.png", the whole screen
  // as the display shows it) into the folder, then ends the application. Each PNG carries its window's title as the
  // text "Title". For screenshots in tests and the demo.
  void takeScreenshotsAndQuit(const std::string& folder, int settleMilliseconds = 700);
  // The platform the toolkit runs on: "xcb", "wayland", "offscreen"...
  static std::string platformName();

  // Runs the event loop for a while (tests): pending events, posted work and timers.
  static void processEvents(int milliseconds = 0);

 private:
  friend void reportUncaughtException(std::exception_ptr error);
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace ob::kit
