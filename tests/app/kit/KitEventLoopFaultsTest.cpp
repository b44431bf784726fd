// What the event loop does with work that ends in an exception, the application's own key
// equivalents, and the keys of alerts as the alert boxes take them, headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/kit/Alert.h"
#include "app/kit/App.h"
#include "app/kit/Controls.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Timer.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "foundation/os/XMainThread.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// Collects what the application's handler is handed; the handler is taken away again
// when the test ends.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::App::shared()->setUncaughtExceptionHandler([this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& caught) {
        reported.push_back(caught.what());
      } catch (...) {
        reported.push_back("(not a standard exception)");
      }
    });
  }
  void TearDown() override { kit::App::shared()->setUncaughtExceptionHandler(nullptr); }
  std::vector<std::string> reported;
};

TEST_F(Faults, EveryKindOfWorkReportsItsExceptionAndTheLoopGoesOn) {
  kit::Window window;
  auto* failing = window.contentView().add<kit::Button>("Fail");
  failing->setAction([] { throw std::runtime_error("button"); });
  int pressedAfter = 0;
  auto* working = window.contentView().add<kit::Button>("Work");
  working->setAction([&] { ++pressedAfter; });
  window.makeKeyAndOrderFront();

  // A button's action.
  ASSERT_TRUE(Driver::pressButton(window, "Fail"));
  // Work posted to the main thread, at once and after a delay.
  XPostToMainThread([] { throw std::runtime_error("posted"); });
  XPerformAfterDelay(0.01, [] { throw std::runtime_error("delayed"); });
  // A timer's function, each time it fires; it keeps firing.
  int fired = 0;
  auto timer = kit::Timer::scheduled(0.01, true, [&] {
    if (++fired <= 2) throw std::logic_error("timer");
  });
  ASSERT_TRUE(Driver::waitUntil([&] { return fired >= 3; }));
  timer->invalidate();
  ASSERT_TRUE(Driver::waitUntil([&] { return reported.size() >= 5; }));
  // The delayed work and the timer may come in either order.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"button", "delayed", "posted", "timer", "timer"}));

  // The window still answers.
  ASSERT_TRUE(Driver::pressButton(window, "Work"));
  EXPECT_EQ(pressedAfter, 1);
  XPostToMainThread([&] { ++pressedAfter; });
  ASSERT_TRUE(Driver::waitUntil([&] { return pressedAfter == 2; }));
  window.close();
}

// A window delegate whose key handling fails.
class FailingKeys : public kit::WindowDelegate {
 public:
  bool windowPerformKeyEquivalent(kit::Window&, const kit::KeyEvent& event) override {
    if (event.key == 'K') throw std::runtime_error("key");
    return false;
  }
};

TEST_F(Faults, AKeyWhoseHandlingFailsIsReportedAndTaken) {
  kit::Window window;
  FailingKeys delegate;
  window.setDelegate(&delegate);
  window.makeKeyAndOrderFront();
  Driver::pressKey(window, "Ctrl+K");
  EXPECT_EQ(reported, (std::vector<std::string>{"key"}));
  window.setDelegate(nullptr);
  window.close();
}

// The application's delegate, which takes Ctrl+Q.
class KeyedDelegate : public kit::AppDelegate {
 public:
  std::vector<std::string> keys;
  bool applicationPerformKeyEquivalent(kit::App&, const kit::KeyEvent& event) override {
    keys.push_back(event.describe());
    return event.isCmdKeyDown() && event.key == 'Q';
  }
};

TEST(KitAppKeys, KeysNoWindowTookReachTheApplication) {
  KeyedDelegate delegate;
  kit::AppDelegate* before = kit::App::shared()->delegate();
  kit::App::shared()->setDelegate(&delegate);
  kit::Window window;
  int buttonPressed = 0;
  auto* button = window.contentView().add<kit::Button>("Open");
  button->setKeyEquivalent("Ctrl+O");
  button->setAction([&] { ++buttonPressed; });
  window.makeKeyAndOrderFront();
  // A button's own key stays the button's; a plain key or Escape never goes further.
  Driver::pressKey(window, "Ctrl+O");
  EXPECT_EQ(buttonPressed, 1);
  Driver::pressKey(window, "Escape");
  Driver::pressKey(window, "Ctrl+Q");
  EXPECT_EQ(delegate.keys, (std::vector<std::string>{"Ctrl+Q"}));
  kit::App::shared()->setDelegate(before);
  window.close();
}

// A folder chooser shown as a sheet: Ctrl+Q typed into its name field or its list (the
// parts that have the focus) reaches the application, and the chooser is cancelled, so
// that nobody waits for it any more.
TEST(KitAppKeys, CtrlQInAnOpenFolderChooserReachesTheApplicationAndCancelsIt) {
  for (const std::string part : {"QLineEdit", "QTreeView"}) {
    SCOPED_TRACE(part);
    KeyedDelegate delegate;
    kit::AppDelegate* before = kit::App::shared()->delegate();
    kit::App::shared()->setDelegate(&delegate);
    kit::Window window;
    window.makeKeyAndOrderFront();
    auto panel = std::make_shared<kit::FilePanel>(kit::FilePanel::Kind::Open);
    panel->canChooseFiles = false;
    panel->canChooseDirectories = true;
    int answers = 0;
    std::vector<std::string> chosen = {"not answered"};
    Driver::showNextFilePanel();
    panel->beginSheet(window, [&](std::vector<std::string> paths) {
      ++answers;
      chosen = std::move(paths);
    });
    bool typed = false;
    EXPECT_TRUE(Driver::waitUntil([&] { return (typed = Driver::pressKeyInModal("Ctrl+Q", part)); }));
    if (typed) {
      ASSERT_TRUE(Driver::waitUntil([&] { return answers == 1; }));
      EXPECT_EQ(delegate.keys, (std::vector<std::string>{"Ctrl+Q"}));
      EXPECT_TRUE(chosen.empty());
    }
    kit::App::shared()->setDelegate(before);
    window.close();
    Driver::processEvents();
  }
}

TEST(KitAlertKeys, EscapeGivesTheSafeAnswerAndReturnTheDefault) {
  struct Case {
    std::vector<std::string> buttons;
    std::string escapeButton;  // set on the alert
    std::string key;
    int answer;  // index of the button pressed
  };
  const Case cases[] = {
      // The question of removing something: "No" first (the default), "Yes" second.
      {{"No", "Yes"}, "", "Escape", 0},
      {{"No", "Yes"}, "", "Return", 0},
      // "Yes" first: Escape still says no.
      {{"Yes", "No"}, "", "Escape", 1},
      {{"Yes", "No"}, "", "Return", 0},
      // "Cancel" wins over "No".
      {{"Save", "No", "Cancel"}, "", "Escape", 2},
      {{"Cancel", "Trust This Certificate"}, "", "Escape", 0},
      // Where "No" is the harmful answer, the alert names the safe one.
      {{"Yes", "No"}, "Yes", "Escape", 0},
      // One button takes Escape too.
      {{"OK"}, "", "Escape", 0},
      {{}, "", "Escape", 0},
  };
  for (const Case& c : cases) {
    std::string buttons;
    for (const auto& b : c.buttons) buttons += b + " ";
    SCOPED_TRACE(buttons + c.key);
    kit::Alert alert;
    alert.messageText = "Remove 'Local: /media/music'? (note already synced files are left on device)";
    for (const auto& b : c.buttons) alert.addButton(b);
    alert.escapeButton = c.escapeButton;
    Driver::answerNextAlertWithKey(c.key);
    EXPECT_EQ(alert.runModal(), kit::Alert::kFirstButton + c.answer);
    if (c.key == "Escape") EXPECT_EQ(alert.escapeButtonIndex(), c.answer);
  }
  // A sheet answers the same way, later.
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  kit::Alert alert;
  alert.messageText = "Clear All DSPs?";
  alert.addButton("Yes");
  alert.addButton("No");
  int answer = 0;
  Driver::answerNextAlertWithKey("Escape");
  alert.beginSheet(parent, [&](int code) { answer = code; });
  Driver::processEvents();
  EXPECT_EQ(answer, kit::Alert::kFirstButton + 1);
  // Neither "Cancel" nor "No": Escape presses nothing.
  kit::Alert open;
  open.addButton("Replace");
  open.addButton("Keep Both");
  EXPECT_EQ(open.escapeButtonIndex(), -1);
  Driver::takeAlertsShown();
  parent.close();
}

}  // namespace
