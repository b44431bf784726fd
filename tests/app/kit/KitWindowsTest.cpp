// Windows, their controllers and sheets, keys, menus and the modal parts, headless.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/Alert.h"
#include "app/kit/App.h"
#include "app/kit/Controls.h"
#include "app/kit/FilePanel.h"
#include "app/kit/Menu.h"
#include "app/kit/TextFieldEditing.h"
#include "app/kit/Window.h"
#include "app/kit/WindowController.h"
#include "app/kit/testing/Driver.h"
#include "foundation/os/XMainThread.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// A window delegate that records what the window asks.
class Recorder : public kit::WindowDelegate {
 public:
  std::vector<std::string> calls;
  bool allowClose = true;
  bool takeKeys = false;
  bool windowPerformKeyEquivalent(kit::Window&, const kit::KeyEvent& event) override {
    calls.push_back("key " + event.describe());
    return takeKeys;
  }
  bool windowCancel(kit::Window&) override {
    calls.push_back("cancel");
    return true;
  }
  bool windowShouldClose(kit::Window&) override {
    calls.push_back("shouldClose");
    return allowClose;
  }
  void windowWillClose(kit::Window&) override { calls.push_back("willClose"); }
};

TEST(KitWindow, FrameContentAndLimits) {
  kit::Window window;
  window.setTitle("Frames");
  window.setFrame({40, 50, 400, 300});
  EXPECT_EQ(window.frame(), (kit::Rect{40, 50, 400, 300}));
  // Without a title bar strip the content is the whole frame.
  EXPECT_EQ(window.frameSizeForContentSize({100, 100}), (kit::Size{100, 100}));
  window.setShowsTitleInTitleBar(true);
  const kit::Size framed = window.frameSizeForContentSize({100, 100});
  EXPECT_EQ(framed.width, 100);
  EXPECT_GT(framed.height, 100);
  EXPECT_EQ(window.contentSizeForFrameSize(framed), (kit::Size{100, 100}));
  window.setMinSize({200, 150});
  window.setMaxSize({500, 400});
  window.setFrame({40, 50, 900, 100});
  EXPECT_EQ(window.frame().size(), (kit::Size{500, 150}));
  window.setMaxSize({kit::Window::kUnbounded, kit::Window::kUnbounded});
  EXPECT_EQ(window.maxSize(), (kit::Size{kit::Window::kUnbounded, kit::Window::kUnbounded}));
  EXPECT_FALSE(window.screenFrame().isEmpty());
}

TEST(KitWindow, EscapeGoesToTheDelegateAfterTheCancelButton) {
  kit::Window window;
  Recorder recorder;
  window.setDelegate(&recorder);
  auto* field = window.contentView().add<kit::TextField>();
  window.makeKeyAndOrderFront();
  field->focus();
  Driver::pressKey(window, "Escape");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"key Esc", "cancel"}));
  // A button with Escape as its key equivalent takes it first.
  recorder.calls.clear();
  int cancelled = 0;
  auto* cancel = window.contentView().add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([&] { ++cancelled; });
  Driver::pressKey(window, "Escape");
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"key Esc"}));
  // A delegate that takes a key equivalent ends its handling.
  recorder.calls.clear();
  recorder.takeKeys = true;
  Driver::pressKey(window, "Escape");
  EXPECT_EQ(cancelled, 1);
  window.setDelegate(nullptr);
  window.close();
}

TEST(KitWindow, ClosingAsksTheDelegateAndTellsItOnce) {
  kit::Window window;
  Recorder recorder;
  window.setDelegate(&recorder);
  window.makeKeyAndOrderFront();
  recorder.allowClose = false;
  window.performClose();
  EXPECT_TRUE(window.isVisible());
  recorder.allowClose = true;
  window.performClose();
  EXPECT_FALSE(window.isVisible());
  window.close();  // closed already: nothing more
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"shouldClose", "shouldClose", "willClose"}));
  // close() does not ask.
  recorder.calls.clear();
  window.makeKeyAndOrderFront();
  window.close();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"willClose"}));
  window.setDelegate(nullptr);
}

TEST(KitWindow, ProgressShowsInTheTitleOfEveryWindow) {
  kit::Window first;
  first.setTitle("Orbisync");
  kit::Window::setAppProgress(kit::AppProgress{0.5, false});
  kit::Window second;
  second.setTitle("Other");
  EXPECT_EQ(first.displayedTitle(), "Orbisync \u2014 50%");
  EXPECT_EQ(second.displayedTitle(), "Other \u2014 50%");
  kit::Window::setAppProgress(kit::AppProgress{0.5, true});
  EXPECT_EQ(first.displayedTitle(), "Orbisync \u2014 50% (paused)");
  kit::Window::setAppProgress(std::nullopt);
  EXPECT_EQ(first.displayedTitle(), "Orbisync");
  EXPECT_EQ(first.title(), "Orbisync");
}

// A dialog that asks for a name, shown as a sheet.
class NameSheet : public kit::WindowController {
 public:
  kit::TextField* field = nullptr;
  kit::Property<std::string> name;
  int closedCalls = 0;

 protected:
  std::unique_ptr<kit::Window> loadWindow() override {
    auto window = std::make_unique<kit::Window>();
    window->setTitle("Name");
    field = window->contentView().add<kit::TextField>();
    field->bindText(name);
    auto* ok = window->contentView().add<kit::Button>("OK");
    ok->setKeyEquivalent("Return");
    ok->setAction([this] { endSheet(1); });
    auto* cancel = window->contentView().add<kit::Button>("Cancel");
    cancel->setKeyEquivalent("Escape");
    cancel->setAction([this] { endSheet(0); });
    return window;
  }
  void windowDidClose() override { ++closedCalls; }
};

TEST(KitWindowController, ASheetReturnsItsCodeAndOKCommitsTheFieldBeingEdited) {
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  std::weak_ptr<NameSheet> watch;
  int code = -1;
  {
    auto sheet = std::make_shared<NameSheet>();
    watch = sheet;
    sheet->beginSheet(parent, [&](int answer) { code = answer; });
    ASSERT_EQ(parent.attachedSheet(), &sheet->window());
    sheet->field->focus();
    Driver::typeText(*sheet->field, "Kitchen");
  }
  // Nobody holds the controller but itself while its window is open.
  ASSERT_FALSE(watch.expired());
  EXPECT_TRUE(Driver::pressButtonInSheet(parent, "OK"));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(parent.attachedSheet(), nullptr);
  EXPECT_EQ(watch.lock()->name.get(), "Kitchen");
  // After the next pass of the event loop it has let go of itself.
  EXPECT_TRUE(Driver::waitUntil([&] { return watch.expired(); }));
}

TEST(KitWindowController, CancellingDoesNotCommitTheEdit) {
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  auto sheet = std::make_shared<NameSheet>();
  int code = -1;
  sheet->beginSheet(parent, [&](int answer) { code = answer; });
  sheet->field->focus();
  Driver::typeText(*sheet->field, "Hall");
  Driver::pressKey(sheet->window(), "Escape");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sheet->name.get(), "");
  Driver::processEvents();
  EXPECT_EQ(sheet->closedCalls, 1);
}

// A settings sheet of two number fields (0 to 100) and a text field, OK and Cancel.
class LevelsSheet : public kit::WindowController {
 public:
  kit::TextField* low = nullptr;
  kit::TextField* high = nullptr;
  kit::TextField* label = nullptr;
  kit::Property<double> lowValue{10};
  kit::Property<double> highValue{90};
  kit::Property<std::string> labelText{"Hall"};
  int closedCalls = 0;

 protected:
  std::unique_ptr<kit::Window> loadWindow() override {
    auto window = std::make_unique<kit::Window>();
    window->setTitle("Levels");
    kit::View& content = window->contentView();
    for (auto [field, value] : {std::pair{&low, &lowValue}, std::pair{&high, &highValue}}) {
      *field = content.add<kit::TextField>();
      (*field)->setFormatter(std::make_shared<kit::NumberFormatter>(0, 0.0, 100.0));
      (*field)->bindValue(*value);
    }
    label = content.add<kit::TextField>();
    label->bindText(labelText);
    auto* cancel = content.add<kit::Button>("Cancel");
    cancel->setKeyEquivalent("Escape");
    cancel->setAction([this] { endSheet(0); });
    auto* ok = content.add<kit::Button>("OK");
    ok->setKeyEquivalent("Return");
    ok->setAction([this] { endSheet(1); });
    return window;
  }
  void windowDidClose() override { ++closedCalls; }
};

enum class Confirm { MouseOnOK, TabThenOK, Return };

// What is typed in every field is kept, however OK is reached: by a mouse click (which
// takes the focus from the field first), by Tab and then OK, or by Return in the field.
TEST(KitFieldCommit, EveryFieldKeepsWhatWasTypedWhicheverWayOKIsReached) {
  for (Confirm way : {Confirm::MouseOnOK, Confirm::TabThenOK, Confirm::Return}) {
    SCOPED_TRACE(static_cast<int>(way));
    kit::Window parent;
    parent.makeKeyAndOrderFront();
    auto sheet = std::make_shared<LevelsSheet>();
    int code = -1;
    sheet->beginSheet(parent, [&](int answer) { code = answer; });
    kit::Window& window = sheet->window();
    // The sheet becomes the active window (the focus moves only within an active one).
    ASSERT_TRUE(Driver::waitUntil([&] { return window.isKeyWindow(); }));
    // Each field: focus, select what it shows, type (the way a person replaces a value).
    const std::vector<std::pair<kit::TextField*, std::string>> typed = {
        {sheet->low, "25"}, {sheet->label, "Kitchen"}, {sheet->high, "75"}};
    for (const auto& [field, text] : typed) {
      field->focus();
      kit::selectAllText(*field);
      Driver::typeText(*field, text);
    }
    // Nothing is taken before the focus leaves a field; the fields left already are.
    EXPECT_DOUBLE_EQ(sheet->highValue.get(), 90);
    EXPECT_DOUBLE_EQ(sheet->lowValue.get(), 25);
    EXPECT_EQ(sheet->labelText.get(), "Kitchen");
    switch (way) {
      case Confirm::MouseOnOK:
        ASSERT_TRUE(Driver::clickButton(window, "OK"));
        break;
      case Confirm::TabThenOK:
        Driver::pressKey(window, "Tab");
        // Leaving the field by Tab takes its value at once.
        EXPECT_DOUBLE_EQ(sheet->highValue.get(), 75);
        ASSERT_TRUE(Driver::pressButton(window, "OK"));
        break;
      case Confirm::Return:
        Driver::pressKey(window, "Return");
        break;
    }
    EXPECT_EQ(code, 1);
    EXPECT_DOUBLE_EQ(sheet->lowValue.get(), 25);
    EXPECT_DOUBLE_EQ(sheet->highValue.get(), 75);
    EXPECT_EQ(sheet->labelText.get(), "Kitchen");
    EXPECT_EQ(parent.attachedSheet(), nullptr);
  }
}

// A value out of range is never replaced by another: OK says why it is refused and
// keeps the sheet open with the typed text, whichever way OK is reached.
TEST(KitFieldCommit, AValueOutOfRangeIsRefusedInWordsAtOK) {
  for (Confirm way : {Confirm::MouseOnOK, Confirm::TabThenOK, Confirm::Return}) {
    SCOPED_TRACE(static_cast<int>(way));
    kit::Window parent;
    parent.makeKeyAndOrderFront();
    auto sheet = std::make_shared<LevelsSheet>();
    int code = -1;
    sheet->beginSheet(parent, [&](int answer) { code = answer; });
    kit::Window& window = sheet->window();
    sheet->high->focus();
    kit::selectAllText(*sheet->high);
    Driver::typeText(*sheet->high, "150");
    Driver::answerNextAlert("OK");
    switch (way) {
      case Confirm::MouseOnOK:
        ASSERT_TRUE(Driver::clickButton(window, "OK"));
        break;
      case Confirm::TabThenOK:
        Driver::pressKey(window, "Tab");
        ASSERT_TRUE(Driver::pressButton(window, "OK"));
        break;
      case Confirm::Return:
        Driver::pressKey(window, "Return");
        break;
    }
    Driver::processEvents();
    const std::vector<std::string> alerts = Driver::takeAlertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("150"), std::string::npos) << alerts[0];
    EXPECT_EQ(sheet->high->lastError(), "Please enter a number from 0 to 100.");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(parent.attachedSheet(), &window);
    EXPECT_EQ(sheet->high->text(), "150");
    EXPECT_DOUBLE_EQ(sheet->highValue.get(), 90);
    // Mended, it is taken.
    sheet->high->focus();
    kit::selectAllText(*sheet->high);
    Driver::typeText(*sheet->high, "60");
    Driver::pressKey(window, "Return");
    EXPECT_EQ(code, 1);
    EXPECT_DOUBLE_EQ(sheet->highValue.get(), 60);
    EXPECT_EQ(Driver::unusedAnswers(), 0u);
  }
}

// The close button of a sheet cancels it: the handler hears Cancel, nothing typed is
// taken, the parent has no sheet any more, and the controller lets go of itself. A bare
// window shown as a sheet, with no cancel of its own, ends as cancelled too.
TEST(KitFieldCommit, ASheetClosedByItsCloseButtonIsCancelled) {
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  auto sheet = std::make_shared<LevelsSheet>();
  std::weak_ptr<LevelsSheet> watch = sheet;
  int code = -1;
  sheet->beginSheet(parent, [&](int answer) { code = answer; });
  sheet->high->focus();
  kit::selectAllText(*sheet->high);
  Driver::typeText(*sheet->high, "40");
  sheet->window().performClose();
  ASSERT_TRUE(Driver::waitUntil([&] { return code != -1; }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(parent.attachedSheet(), nullptr);
  EXPECT_DOUBLE_EQ(sheet->highValue.get(), 90);
  EXPECT_FALSE(sheet->window().isVisible());
  EXPECT_TRUE(Driver::waitUntil([&] { return sheet->closedCalls == 1; }));
  // Its window closed: nobody but the test holds the controller.
  sheet.reset();
  EXPECT_TRUE(watch.expired());

  kit::Window bare;
  bare.contentView().add<kit::Label>("Nothing to press");
  int bareCode = -1;
  kit::Window::beginSheet(bare, parent, [&](int answer) { bareCode = answer; });
  ASSERT_EQ(parent.attachedSheet(), &bare);
  bare.performClose();
  ASSERT_TRUE(Driver::waitUntil([&] { return bareCode != -1; }));
  EXPECT_EQ(bareCode, 0);
  EXPECT_EQ(parent.attachedSheet(), nullptr);
  EXPECT_FALSE(bare.isVisible());
}

TEST(KitMenu, ValidationUpdatesAndRoutedActions) {
  kit::Menu menu("Sync");
  int rebuilt = 0;
  std::vector<std::string> picked;
  menu.onUpdate = [&](kit::Menu& self) {
    ++rebuilt;
    self.removeAllItems();
    self.addItem("Sync All", [&](kit::MenuItem& item) { picked.push_back(item.title()); });
    self.addSeparator();
    kit::MenuItem* named = self.addItem("Kitchen", [&](kit::MenuItem& item) {
      picked.push_back(std::any_cast<std::string>(item.representedObject()));
    });
    named->setRepresentedObject(std::string("id-7"));
    named->validate = [](kit::MenuItem&) { return false; };
    self.addItemWithAction("Unknown Action", "nobodyKnowsThis:");
  };
  kit::View anchor;
  menu.popUp(anchor);
  ASSERT_EQ(Driver::lastPoppedUpMenu(), &menu);
  EXPECT_EQ(rebuilt, 1);
  ASSERT_EQ(menu.count(), 4);
  EXPECT_TRUE(menu.itemAt(0)->isEnabled());
  EXPECT_FALSE(menu.itemWithTitle("Kitchen")->isEnabled());
  EXPECT_FALSE(menu.itemWithTitle("Unknown Action")->isEnabled());
  menu.itemAt(0)->performAction();
  menu.itemWithTitle("Kitchen")->performAction();  // disabled: nothing
  EXPECT_EQ(picked, (std::vector<std::string>{"Sync All"}));
  menu.itemAt(0)->setChecked(true);
  EXPECT_EQ(menu.itemAt(0)->state(), kit::MenuItem::State::On);
}

// A controller that answers one named action.
class Responder : public kit::WindowController {
 public:
  int performed = 0;
  bool performAction(const std::string& action, kit::MenuItem*) override {
    if (action != "doIt:") return false;
    ++performed;
    return true;
  }
  std::optional<bool> validateAction(const std::string& action, kit::MenuItem&) override {
    if (action == "doIt:") return true;
    return std::nullopt;
  }
};

TEST(KitMenu, NamedActionsGoToTheKeyWindowsController) {
  auto responder = std::make_shared<Responder>();
  responder->showWindow();
  kit::Menu menu;
  kit::MenuItem* item = menu.addItemWithAction("Do It", "doIt:");
  menu.update();
  EXPECT_TRUE(item->isEnabled());
  item->performAction();
  EXPECT_EQ(responder->performed, 1);
  responder->close();
  Driver::processEvents();
}

TEST(KitAlert, AnswersComeFromTheQueueAndNeverWait) {
  kit::Alert alert;
  alert.messageText = "Remove the sync \"Kitchen\"?";
  alert.addButton("Remove");
  alert.addButton("Cancel");
  Driver::answerNextAlert("Cancel");
  EXPECT_EQ(alert.runModal(), kit::Alert::kFirstButton + 1);
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  Driver::answerNextAlert("Remove");
  int answer = 0;
  alert.beginSheet(parent, [&](int code) { answer = code; });
  EXPECT_EQ(answer, 0);  // a sheet answers later, from the event loop
  Driver::processEvents();
  EXPECT_EQ(answer, kit::Alert::kFirstButton);
  EXPECT_EQ(Driver::takeAlertsShown(),
            (std::vector<std::string>{"Remove the sync \"Kitchen\"?", "Remove the sync \"Kitchen\"?"}));
  parent.close();
}

TEST(KitFilePanel, PathsComeFromTheQueue) {
  kit::FilePanel open(kit::FilePanel::Kind::Open);
  open.allowsMultipleSelection = true;
  Driver::answerNextFilePanel({"/music/a.flac", "/music/b.flac"});
  EXPECT_EQ(open.runModal(), (std::vector<std::string>{"/music/a.flac", "/music/b.flac"}));
  kit::Window parent;
  Driver::answerNextFilePanel({});
  bool answered = false;
  kit::FilePanel save(kit::FilePanel::Kind::Save);
  save.beginSheet(parent, [&](std::vector<std::string> paths) {
    answered = true;
    EXPECT_TRUE(paths.empty());  // cancelled
  });
  Driver::processEvents();
  EXPECT_TRUE(answered);
}

TEST(KitMainThread, WorkFromAnotherThreadRunsOnTheEventLoop) {
  std::vector<int> ran;
  std::thread worker([&] {
    XPostToMainThread([&] { ran.push_back(1); });
    XPerformAfterDelay(0.02, [&] { ran.push_back(3); });
    XRunOnMainThread([&] { ran.push_back(2); });
  });
  worker.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(Driver::waitUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  // Work handed over on the main thread itself runs on a later pass of the loop, never
  // inside the call that handed it over.
  ran.clear();
  XPostToMainThread([&] {
    XPostToMainThread([&] { ran.push_back(5); });
    ran.push_back(4);
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(Driver::waitUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{4, 5}));
}

}  // namespace
