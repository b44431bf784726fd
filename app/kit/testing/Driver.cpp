/*
 * Lets tests work the kit without a user: it queues answers for alerts and file panels, sends
 * clicks and keys to windows, and records what would have gone to the desktop. Its state is
 * process-wide, held in testHooks(), DesktopCalls() and g_desktopAvailable, so leftovers of one
 * test reach the next unless reset() runs between them. install() has to come before desktop calls
 * are made, since it puts the recording opener into Workspace.
 */
#include "app/kit/testing/Driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/kit/App.h"
#include "app/kit/Button.h"
#include "app/kit/KitPrivate.h"
#include "app/kit/Window.h"
#include "app/kit/Workspace.h"

namespace ob::kit::testing {

namespace {

std::vector<std::string>& DesktopCalls() {
  static std::vector<std::string> calls;
  return calls;
}

// What the recording opener answers. With false, a test can follow the failure path, such as the
// message of Workspace::openURLOrShowAddress.
bool g_desktopAvailable = true;

QtMessageHandler g_previousHandler = nullptr;

// The offscreen platform says at every window that it cannot raise it or pass on size
// hints: true, and of no interest to a test.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  if (g_previousHandler) g_previousHandler(type, context, message);
}

// Walks depth first and adds a button before those nested in it, so the order of the views decides
// which of several buttons with the same title is found first.
void CollectButtons(View& view, std::vector<Button*>& out) {
  for (View* child : view.subviews()) {
    if (auto* button = dynamic_cast<Button*>(child)) out.push_back(button);
    CollectButtons(*child, out);
  }
}

}  // namespace

void Driver::install() {
  // The guard matters when install() runs again: QuietHandler would otherwise be saved as its own
  // predecessor and call itself without end on the first message it passes on.
  if (!g_previousHandler) g_previousHandler = qInstallMessageHandler(QuietHandler);
  TestHooks& hooks = testHooks();
  hooks.active = true;
  // ADD_FAILURE is not fatal: the test is marked as failed but runs on.
  hooks.fail = [](const std::string& problem) { ADD_FAILURE() << problem; };
  Workspace::setOpenerForTesting([](const std::string& verb, const std::vector<std::string>& targets) {
    std::string call = verb;
    // Targets are joined with spaces: "reveal" with "/a" and "/b" is recorded as "reveal /a /b".
    for (const std::string& target : targets) call += " " + target;
    DesktopCalls().push_back(call);
    return g_desktopAvailable;
  });
}

void Driver::answerNextAlert(const std::string& button, bool suppress) {
  testHooks().alertAnswers.push_back({button, suppress});
}

void Driver::answerNextAlertWithKey(const std::string& key) {
  TestHooks::AlertAnswer answer;
  answer.key = key;
  testHooks().alertAnswers.push_back(answer);
}

void Driver::answerNextFilePanel(std::vector<std::string> paths) {
  testHooks().filePanelAnswers.push_back(std::move(paths));
}

void Driver::showNextFilePanel() { ++testHooks().realFilePanels; }

// Meant for Qt's own modal dialogs, which are found through QApplication and not through a kit
// Window. False means that no visible modal widget or no matching child was there, so the call can
// be repeated until the dialog is up; a key that does not parse also fails the test.
bool Driver::pressKeyInModal(const std::string& key, const std::string& childClass) {
  int code = 0;
  uint32_t modifiers = 0;
  if (!KeyEvent::parse(key, code, modifiers)) {
    ADD_FAILURE() << "not a key: " << key;
    return false;
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible()) return false;
  QWidget* target = nullptr;
  for (QWidget* child : modal->findChildren<QWidget*>()) {
    // inherits() compares Qt class names along the base classes, so "QLineEdit" also matches its
    // subclasses.
    if (child->isVisible() && child->inherits(childClass.c_str())) {
      target = child;
      break;
    }
  }
  if (!target) return false;
  Qt::KeyboardModifiers qtModifiers;
  if (modifiers & KeyEvent::Shift) qtModifiers |= Qt::ShiftModifier;
  if (modifiers & KeyEvent::Control) qtModifiers |= Qt::ControlModifier;
  if (modifiers & KeyEvent::Alt) qtModifiers |= Qt::AltModifier;
  if (modifiers & KeyEvent::Meta) qtModifiers |= Qt::MetaModifier;
  target->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(target, static_cast<Qt::Key>(code), qtModifiers);
  return true;
}

// Above zero after a test, this shows that an expected alert or panel did not use its answer. The
// count kept by showNextFilePanel is not included.
size_t Driver::unusedAnswers() { return testHooks().alertAnswers.size() + testHooks().filePanelAnswers.size(); }

std::vector<std::string> Driver::takeAlertsShown() {
  std::vector<std::string> shown = std::move(testHooks().alertsShown);
  // A moved-from vector has no guaranteed content; clearing it makes sure the next call returns
  // just the alerts shown since this one.
  testHooks().alertsShown.clear();
  return shown;
}

Menu* Driver::lastPoppedUpMenu() { return testHooks().lastPoppedUpMenu; }

Driver::PopUpPlace Driver::lastPopUpPlace() {
  const TestHooks& hooks = testHooks();
  // A menu popped up at the mouse is answered with a default place, whatever view and point the
  // hooks hold.
  if (hooks.lastPopUpAtMouse) return {};
  return {hooks.lastPopUpView, hooks.lastPopUpPoint};
}

void Driver::setDesktopAvailable(bool available) { g_desktopAvailable = available; }

std::vector<std::string> Driver::takeDesktopCalls() {
  std::vector<std::string> calls = std::move(DesktopCalls());
  DesktopCalls().clear();
  return calls;
}

// Clears queued answers and records but leaves what install() set up: the hooks stay active, and
// the opener and message handler stay in place.
void Driver::reset() {
  TestHooks& hooks = testHooks();
  hooks.alertAnswers.clear();
  hooks.filePanelAnswers.clear();
  hooks.realFilePanels = 0;
  hooks.alertsShown.clear();
  hooks.filePanelsShown.clear();
  hooks.lastPoppedUpMenu = nullptr;
  hooks.lastPopUpView = nullptr;
  hooks.lastPopUpPoint = {};
  hooks.lastPopUpAtMouse = false;
  DesktopCalls().clear();
  g_desktopAvailable = true;
}

// Content view buttons are tried before title bar ones, and disabled or hidden ones are passed
// over: of two "OK" buttons with the first disabled, the second is pressed. performClick is called
// directly, without a mouse event.
bool Driver::pressButton(Window& window, const std::string& title) {
  std::vector<Button*> buttons;
  CollectButtons(window.contentView(), buttons);
  CollectButtons(window.titleBar(), buttons);
  for (Button* button : buttons) {
    if (button->title() != title || !button->isEnabled() || !button->isVisible()) continue;
    button->performClick();
    return true;
  }
  return false;
}

// Picks the button as pressButton does, but sends mouse events to the middle of its widget, so
// Qt's own event handling is exercised. True says that the click was sent, not that an action ran.
bool Driver::clickButton(Window& window, const std::string& title) {
  std::vector<Button*> buttons;
  CollectButtons(window.contentView(), buttons);
  CollectButtons(window.titleBar(), buttons);
  for (Button* button : buttons) {
    if (button->title() != title || !button->isEnabled() || !button->isVisible()) continue;
    QWidget* widget = button->impl().widget;
    if (!widget) return false;
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    return true;
  }
  return false;
}

bool Driver::pressButtonInSheet(Window& parent, const std::string& title) {
  Window* sheet = parent.attachedSheet();
  return sheet && pressButton(*sheet, title);
}

void Driver::pressKey(Window& window, const std::string& key) {
  int code = 0;
  uint32_t modifiers = 0;
  if (!KeyEvent::parse(key, code, modifiers)) {
    ADD_FAILURE() << "not a key: " << key;
    return;
  }
  Qt::KeyboardModifiers qtModifiers;
  if (modifiers & KeyEvent::Shift) qtModifiers |= Qt::ShiftModifier;
  if (modifiers & KeyEvent::Control) qtModifiers |= Qt::ControlModifier;
  if (modifiers & KeyEvent::Alt) qtModifiers |= Qt::AltModifier;
  if (modifiers & KeyEvent::Meta) qtModifiers |= Qt::MetaModifier;
  QWidget* target = window.impl().widget;
  if (!target) return;
  // focusWidget() also names the child that last had the focus while the window is inactive;
  // without one, the window's own widget gets the key.
  if (QWidget* focus = target->focusWidget()) target = focus;
  QTest::keyClick(target, static_cast<Qt::Key>(code), qtModifiers);
}

void Driver::typeText(View& view, const std::string& text) {
  if (QWidget* widget = view.impl().widget) QTest::keyClicks(widget, toQt(text));
}

void Driver::processEvents(int milliseconds) { App::processEvents(milliseconds); }

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0 and without processing events. Events run in slices of 10 ms between tests, so a wait can
// overrun its timeout by a slice or by the time a handler takes.
bool Driver::waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMilliseconds) return false;
    App::processEvents(10);
  }
  return true;
}

}  // namespace ob::kit::testing
