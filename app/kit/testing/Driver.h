#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/Geometry.h"

namespace ob::kit {
class Menu;
class View;
class Window;
}  // namespace ob::kit

// Drives windows in tests: headless (the offscreen platform), through the views' public
// actions, with the modal parts answered from queues so that nothing ever waits for a
// person. Each window test program has one App, made by TestMain.cpp before the tests run.
//
//   Driver::answerNextAlert("Delete");              // the next alert is answered so
//   host->removeSelected();                         // ... which shows that alert
//   Driver::pressButtonInSheet(host->window(), "OK");
namespace ob::kit::testing {

class Driver {
 public:
  // Takes the modal parts over (TestMain does this): alerts, file panels and pop-up
  // menus no longer show, and every open or reveal goes to a recorder instead of the
  // desktop. An alert or file panel with no answer queued fails the running test.
  static void install();

  // The next alert (modal or sheet) is answered by pressing the button with this title.
  static void answerNextAlert(const std::string& button, bool suppress = false);
  // The next alert is answered by pressing the key on it ("Escape", "Return"), as it is
  // shown to a person: the button the key presses answers. A key that presses no button
  // fails the test.
  static void answerNextAlertWithKey(const std::string& key);
  // The next file panel answers these paths (none: cancelled).
  static void answerNextFilePanel(std::vector<std::string> paths);
  // The next file panel opened as a sheet shows as the user sees it, with no answer
  // queued; it is answered by what is typed into it (pressKeyInModal).
  static void showNextFilePanel();
  // The modal part shown for real (a file panel), or false when none is: the key typed
  // into its first visible child of the class given ("QLineEdit", "QTreeView"), the one
  // a person would have typed into.
  static bool pressKeyInModal(const std::string& key, const std::string& childClass);
  // Answers queued and not yet used; a test that ends with some left over queued too many.
  static size_t unusedAnswers();
  // The message texts of the alerts shown since the last call, oldest first.
  static std::vector<std::string> takeAlertsShown();
  // The menu popped up last (its items can then be picked with performAction), or null.
  static Menu* lastPoppedUpMenu();
  // Where it opened: the view it opened at and the point in that view's coordinates (a
  // pull-down menu: the view's bottom left corner), or no view when it opened at the mouse
  // pointer.
  struct PopUpPlace {
    View* view = nullptr;
    Point at;
  };
  static PopUpPlace lastPopUpPlace();
  // What was opened or revealed ("openURL https://...", "reveal /a /b"), since the last
  // call.
  static std::vector<std::string> takeDesktopCalls();
  // Whether the desktop can open things (default: yes); without, every open and reveal
  // is still recorded but answers that nothing could be started, as on a system where no
  // browser or file manager is set up. reset() sets it back.
  static void setDesktopAvailable(bool available);
  // Clears queues and records between tests.
  static void reset();

  // Presses the enabled, shown button with this title in the window (its title bar
  // strip included); false when there is none.
  static bool pressButton(Window& window, const std::string& title);
  // The same in the sheet shown over the window; false without a sheet.
  static bool pressButtonInSheet(Window& parent, const std::string& title);
  // Clicks the button with the mouse, as a person does: the press takes the keyboard
  // focus from the view that had it (a text field ends its edit then), the release acts.
  // False when there is no enabled, shown button with this title.
  static bool clickButton(Window& window, const std::string& title);
  // A key press as the keyboard gives it: to the view that has the focus in the window,
  // else to the window ("Escape", "Return", "Ctrl+N").
  static void pressKey(Window& window, const std::string& key);
  // Types the text into the view (a text field) as key presses.
  static void typeText(View& view, const std::string& text);

  // Runs the event loop: pending work at once, then for so many milliseconds.
  static void processEvents(int milliseconds = 0);
  // Runs the event loop until the condition holds; false after the time-out.
  static bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 10000);
};

}  // namespace ob::kit::testing
