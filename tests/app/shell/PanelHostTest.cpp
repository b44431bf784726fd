// The panel host: switching panels, frame memory per size class, the title bar buttons,
// keys and closing, driven headless through its public operations.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/Button.h"
#include "app/kit/Menu.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/ViewController.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/KVCPanelHostBase.h"
#include "fixtures/ScratchFolder.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// A panel whose answers a test sets.
class TestPanel : public kit::ViewController, public KVCPanel {
 public:
  // Puts a scripted panel into real panel hosts and checks what the host does with its window and
  // when it calls the panel back. TestPanel answers the host from public fields that a test sets
  // before the switch, counts the commands it receives and, when given a log, records the calls of
  // its life under its own name. The fixture keeps the user defaults in a scratch file, which is
  // where frames are remembered by size class. Part of closing a host happens in the event loop,
  // so the tests process events before they check that it is gone.
  explicit TestPanel(std::string name, kit::Size size = {300, 200}) : name_(std::move(name)), size_(size) {}

  // Names the setting that holds the frame: "Orbisync.main" is stored under
  // "autosave-size-Orbisync.main". Panels with the same class share one frame.
  std::string sizeClass;
  bool resizable = true;
  bool sizeToHost = false;
  bool root = false;
  bool launcher = false;
  bool configurable = false;
  // Decides whether a cancel is counted; the host calls panelCancel either way.
  bool cancellable = true;
  std::optional<std::string> help;
  // Left empty, this and the optionals next to it tell the host that the panel has no wish of its
  // own, and the host falls back to its default.
  std::optional<kit::Size> minSize;
  std::optional<kit::Size> preferred;
  std::optional<std::string> name;
  // Not owned, and may be shared by several panels so that the order between them can be seen. It
  // must last until the host has let the panels go: TearDown closes leftover hosts when the locals
  // of the test no longer exist.
  std::vector<std::string>* log = nullptr;
  int cancels = 0;
  int configures = 0;
  int keys = 0;

  std::optional<std::string> panelName() override { return name; }
  std::string panelSizeClass() override { return sizeClass; }
  std::optional<kit::Size> panelMinSize() override { return minSize; }
  std::optional<kit::Size> panelPreferredSize() override { return preferred; }
  bool panelSizeToHost() override { return sizeToHost; }
  bool panelResizable() override { return resizable; }
  std::optional<std::string> panelHelpURL() override { return help; }
  bool panelIsRoot() override { return root; }
  bool panelIsLauncher() override { return launcher; }
  bool panelHasConfigure() override { return configurable; }
  void panelConfigure(kit::View*) override { ++configures; }
  void panelCancel() override {
    if (cancellable) ++cancels;
  }
  // Returning true claims the key, and that happens for the command key with N alone; other keys
  // are reported as not handled.
  bool panelPerformKeyEquivalent(const kit::KeyEvent& event) override {
    if (!event.isCmdKeyDown() || event.key != 'N') return false;
    ++keys;
    return true;
  }
  void panelWillBecomeVisible() override { Log("willBecomeVisible"); }
  void panelDidBecomeVisible() override { Log("didBecomeVisible"); }
  void panelWillClose() override { Log("willClose"); }
  void panelAttachedToHost(KVCPanelHostBase&) override { Log("attached"); }
  void panelBeforeBacktraceFrom(KVCPanel*) override { Log("beforeBacktrace"); }

 protected:
  // The size given here matters: a window without a remembered frame is fitted to this view. The
  // title is what the host shows when panelName is empty.
  void loadView() override {
    auto view = std::make_unique<kit::View>();
    view->resize(size_);
    setView(std::move(view));
    setTitle(name_);
  }

 private:
  void Log(const std::string& what) {
    if (log) log->push_back(name_ + " " + what);
  }
  std::string name_;
  kit::Size size_;
};

class PanelHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    // With a new file for each test, no remembered frame carries over from another one.
    kit::UserDefaults::standard().setFile(scratch.File("UserDefaults.json"));
  }
  void TearDown() override {
    // A closed host stays in the live set until events have been processed, so the set is checked
    // after that and not straight after the loop.
    for (const auto& host : KVCPanelHostBase::allInstances()) host->window().close();
    Driver::processEvents();
    EXPECT_TRUE(KVCPanelHostBase::allInstances().empty());
    // Turns the defaults away from the scratch file before the fixture destroys its folder.
    kit::UserDefaults::standard().setFile("");
  }
  ScratchFolder scratch;
};

TEST_F(PanelHost, EachSizeClassGetsItsOwnFrameBackAlsoAfterARestart) {
  // The two frames differ in every number, so mixing up the classes would be noticed.
  const kit::Rect mainFrame{60, 50, 520, 380};
  const kit::Rect configFrame{100, 80, 430, 330};
  {
    auto host = KVCPanelHostBase::newWindow();
    auto main = std::make_shared<TestPanel>("Main");
    main->sizeClass = "Orbisync.main";
    auto config = std::make_shared<TestPanel>("Configure", kit::Size{350, 250});
    config->sizeClass = "Orbisync.config";
    host->setCurrentPanel(main);
    host->window().setFrame(mainFrame);
    host->setCurrentPanel(config);
    // A class seen for the first time: the window is fitted to the panel's view.
    EXPECT_EQ(host->window().contentRect().size(), (kit::Size{350, 250}));
    host->window().setFrame(configFrame);
    // Leaving the panel stores the frame under the class being left, then the frame of the new
    // class is applied.
    host->setCurrentPanel(main);
    EXPECT_EQ(host->window().frame(), mainFrame);
    // Closing stores the frame of the panel shown last, just as switching does.
    host->window().performClose();
    Driver::processEvents();
  }
  // The stored text is x, y, width and height with spaces between them.
  EXPECT_EQ(kit::UserDefaults::standard().string("autosave-size-Orbisync.main"), "60 50 520 380");
  EXPECT_EQ(kit::UserDefaults::standard().string("autosave-size-Orbisync.config"), "100 80 430 330");
  // A restart reads the file afresh.
  kit::UserDefaults::standard().setFile(scratch.File("UserDefaults.json"));
  auto host = KVCPanelHostBase::newWindow();
  // This panel's view is 300 by 200, unlike the 350 by 250 used before, so the expected frame can
  // come from the stored setting alone.
  auto config = std::make_shared<TestPanel>("Configure");
  config->sizeClass = "Orbisync.config";
  auto main = std::make_shared<TestPanel>("Main");
  main->sizeClass = "Orbisync.main";
  host->setCurrentPanel(config);
  EXPECT_EQ(host->window().frame(), configFrame);
  host->setCurrentPanel(main);
  EXPECT_EQ(host->window().frame(), mainFrame);
}

TEST_F(PanelHost, TheSameClassOrSizingToTheHostKeepsTheFrame) {
  auto host = KVCPanelHostBase::newWindow();
  auto first = std::make_shared<TestPanel>("First");
  first->sizeClass = "Orbisync.main";
  // A view much smaller than the window: if the host fitted the window again, the unchanged frame
  // below would not hold.
  auto second = std::make_shared<TestPanel>("Second", kit::Size{100, 100});
  second->sizeClass = "Orbisync.main";
  auto message = std::make_shared<TestPanel>("Message", kit::Size{50, 50});
  message->sizeToHost = true;
  host->setCurrentPanel(first);
  const kit::Rect frame{30, 40, 450, 350};
  host->window().setFrame(frame);
  host->setCurrentPanel(second);
  EXPECT_EQ(host->window().frame(), frame);
  host->setCurrentPanel(message);
  EXPECT_EQ(host->window().frame(), frame);
  // The view fills the content.
  Driver::processEvents();
  // The events processed before let the layout run; the 50 by 50 view has been stretched to the
  // content, not the window shrunk to the view.
  EXPECT_EQ(message->view().size(), host->window().contentRect().size());
}

TEST_F(PanelHost, AFixedSizePanelPinsTheWindowUntilAResizableOneComes) {
  auto host = KVCPanelHostBase::newWindow();
  auto fixed = std::make_shared<TestPanel>("Fixed", kit::Size{320, 180});
  fixed->resizable = false;
  auto free = std::make_shared<TestPanel>("Free");
  free->minSize = kit::Size{200, 100};
  host->setCurrentPanel(fixed);
  // transformViewSize turns the size of a panel's view into the size of the window that holds it,
  // so the limits of the window can be compared with it.
  const kit::Size pinned = host->transformViewSize({320, 180});
  EXPECT_EQ(host->window().minSize(), pinned);
  // Equal lower and upper limits are what keeps the window from being resized.
  EXPECT_EQ(host->window().maxSize(), pinned);
  EXPECT_EQ(host->window().frame().size(), pinned);
  host->setCurrentPanel(free);
  EXPECT_EQ(host->window().minSize(), host->transformViewSize({200, 100}));
  // The upper limit has to be lifted again, or the window would stay pinned at the size of the
  // panel before; the lower one now follows the new panel's own minimum.
  EXPECT_EQ(host->window().maxSize(), (kit::Size{kit::Window::kUnbounded, kit::Window::kUnbounded}));
}

TEST_F(PanelHost, AFrameOffTheScreenIsIgnoredWhenSwitchingButAppliedOnLoad) {
  kit::UserDefaults::standard().setString("autosave-size-Far", "5000 5000 300 200");
  // A frame needs four numbers. With three the text cannot be used, and applySizeClass returns
  // false, as it does for a class that was never stored.
  kit::UserDefaults::standard().setString("autosave-size-Broken", "1 2 3");
  auto host = KVCPanelHostBase::newWindow();
  auto far = std::make_shared<TestPanel>("Far", kit::Size{260, 160});
  far->sizeClass = "Far";
  host->setCurrentPanel(far);
  // The stored 300 by 200 frame lies off the screen and is passed over, so the window is fitted to
  // the view.
  EXPECT_EQ(host->window().contentRect().size(), (kit::Size{260, 160}));
  EXPECT_FALSE(host->applySizeClass("Broken", true));
  EXPECT_FALSE(host->applySizeClass("Nothing", true));

  // A host whose size class is set before its window loads takes the frame as stored,
  // moved onto the screen.
  class PresetHost : public KVCPanelHostBase {
   public:
    // Set in the constructor, since the class has to be known before the first call of window()
    // loads the window.
    PresetHost() { presetSizeClass("Far"); }
  };
  auto preset = std::make_shared<PresetHost>();
  const kit::Rect screen = preset->window().screenFrame();
  // (The window is not shown yet: no border of the window system counts.)
  EXPECT_EQ(preset->window().frame(),
            (kit::Rect{screen.x + screen.width - 300, screen.y + screen.height - 200, 300, 200}));
  preset->window().close();
}

// A frame remembered on a larger screen (1280 by 800, say) comes back on a smaller one
// whole: made smaller where it must, then moved, so that no edge and no button lies off
// the screen. So does a window fitted to a panel taller than the screen.
TEST_F(PanelHost, RestoredAndFittedFramesStayWithinTheScreen) {
  auto host = KVCPanelHostBase::newWindow();
  const kit::Rect screen = host->window().screenFrame();
  ASSERT_FALSE(screen.isEmpty());
  // Within the screen, the window system's border (which the frame leaves out) included.
  const auto within = [&](const kit::Rect& frame) {
    return frame.x >= screen.x && frame.y >= screen.y && frame.right() <= screen.right() &&
           frame.bottom() <= screen.bottom();
  };
  // The decorations the window system draws round a frame: a few pixels at most here.
  constexpr int kBorders = 40;
  auto main = std::make_shared<TestPanel>("Main");
  main->sizeClass = "Orbisync.main";
  auto config = std::make_shared<TestPanel>("Configure", kit::Size{400, 300});
  config->sizeClass = "Orbisync.config";
  host->setCurrentPanel(main);
  // Smaller than the screen but placed too far over: the right edge is 241 - 100 = 141 beyond the
  // screen, the bottom edge 106 - 80 = 26. Moving it is enough.
  const kit::Rect remembered{screen.x + 241, screen.y + 106, screen.width - 100, screen.height - 80};
  // Written while the other class is current, so that the switch below reads this text and does
  // not store a frame over it.
  kit::UserDefaults::standard().setString("autosave-size-Orbisync.config", kit::frameText(remembered));
  host->setCurrentPanel(config);
  const kit::Rect restored = host->window().frame();
  EXPECT_TRUE(within(restored)) << kit::frameText(restored);
  // It fits as it is: only moved.
  EXPECT_EQ(restored.size(), remembered.size());
  // The frame is 100 narrower than the screen, so x can be at most 100 from the left edge. The
  // lower bound shows that the window was moved no further than needed, with some room for the
  // border.
  EXPECT_GT(restored.x, screen.x + 100 - kBorders);
  EXPECT_GT(restored.y, screen.y + 80 - kBorders);

  // Larger than the screen in both directions: as large as the screen allows.
  host->setCurrentPanel(main);
  // Must come after the switch to the main panel, because leaving the config panel stores its
  // current frame under this same key.
  kit::UserDefaults::standard().setString(
      "autosave-size-Orbisync.config",
      kit::frameText({screen.x + 241, screen.y + 106, screen.width + 480, screen.height + 200}));
  host->setCurrentPanel(config);
  const kit::Rect shrunk = host->window().frame();
  EXPECT_TRUE(within(shrunk)) << kit::frameText(shrunk);
  // Staying within the screen would also hold for a tiny window; these bounds demand that no more
  // is cut off than the borders need.
  EXPECT_GT(shrunk.width, screen.width - kBorders);
  EXPECT_GT(shrunk.height, screen.height - kBorders);

  // No size class: the window is fitted to a view taller than the screen.
  auto tall = std::make_shared<TestPanel>("Tall", kit::Size{300, screen.height + 150});
  host->setCurrentPanel(tall);
  const kit::Rect fitted = host->window().frame();
  EXPECT_TRUE(within(fitted)) << kit::frameText(fitted);
  EXPECT_GT(fitted.height, screen.height - kBorders);
}

TEST_F(PanelHost, HelpWithoutABrowserNamesTheAddress) {
  auto host = KVCPanelHostBase::newWindow();
  auto helped = std::make_shared<TestPanel>("Helped");
  helped->help = "https://example.org/help/sync-list";
  host->setCurrentPanel(helped);
  // From here on opening an address fails, yet Driver still records the attempt.
  Driver::setDesktopAvailable(false);
  // Queued before the press, because the message appears while the press is being handled.
  Driver::answerNextAlert("OK");
  ASSERT_TRUE(Driver::pressButton(host->window(), "?"));
  Driver::processEvents();
  EXPECT_EQ(Driver::takeDesktopCalls(), (std::vector<std::string>{"openURL https://example.org/help/sync-list"}));
  EXPECT_EQ(Driver::takeAlertsShown(),
            (std::vector<std::string>{"No web browser could be started to open https://example.org/help/sync-list"}));
  // With a browser, no message.
  Driver::setDesktopAvailable(true);
  ASSERT_TRUE(Driver::pressButton(host->window(), "?"));
  // Taking the alerts emptied the list, so the earlier message does not count here.
  EXPECT_TRUE(Driver::takeAlertsShown().empty());
}

TEST_F(PanelHost, PanelsHearTheirLifeInOrder) {
  std::vector<std::string> log;
  auto host = KVCPanelHostBase::newWindow();
  auto list = std::make_shared<TestPanel>("List");
  list->root = true;
  list->log = &log;
  auto editor = std::make_shared<TestPanel>("Editor");
  editor->log = &log;
  host->setCurrentPanel(list);
  host->setCurrentPanel(list);  // already current: nothing
  host->setCurrentPanel(editor);
  // The root panel stays remembered while the editor is shown over it; returnToRoot goes back to
  // this one.
  EXPECT_EQ(host->rootPanel(), list);
  EXPECT_TRUE(host->returnToRoot());
  EXPECT_EQ(host->currentPanel(), list);
  // The incoming panel hears willBecomeVisible before the outgoing one hears willClose;
  // didBecomeVisible and attached follow. The first panel has nothing to replace, hence no
  // willClose. On the way back the root hears beforeBacktrace ahead of the rest.
  EXPECT_EQ(log, (std::vector<std::string>{"List willBecomeVisible", "List didBecomeVisible", "List attached",
                                           "Editor willBecomeVisible", "List willClose", "Editor didBecomeVisible",
                                           "Editor attached", "List beforeBacktrace", "List willBecomeVisible",
                                           "Editor willClose", "List didBecomeVisible", "List attached"}));
  log.clear();
  host->window().performClose();
  EXPECT_EQ(log, (std::vector<std::string>{"List willClose"}));
  Driver::processEvents();
  // Once the close has been worked through, the host has let go of both panels, though the test
  // still holds the host itself.
  EXPECT_EQ(host->currentPanel(), nullptr);
  EXPECT_EQ(host->rootPanel(), nullptr);
}

TEST_F(PanelHost, WithoutARootPanelReturningClosesTheWindow) {
  // Observes the host without keeping it alive, so that its end can be checked after the block has
  // dropped the last strong pointer of the test.
  std::weak_ptr<KVCPanelHostBase> watch;
  {
    auto host = KVCPanelHostBase::newWindow();
    watch = host;
    host->setCurrentPanel(std::make_shared<TestPanel>("Only"));
    EXPECT_EQ(KVCPanelHostBase::allInstances().size(), 1u);
    // The panel does not call itself a root, so there is nothing to return to and the window
    // closes instead.
    host->returnToRootOrClose();
    EXPECT_FALSE(host->window().isVisible());
  }
  // The host leaves the live set after the close and goes when nothing holds it.
  Driver::processEvents();
  EXPECT_TRUE(KVCPanelHostBase::allInstances().empty());
  EXPECT_TRUE(watch.expired());
}

TEST_F(PanelHost, TitlesComeFromTheNameTheControllerOrUntitled) {
  auto host = KVCPanelHostBase::newWindow();
  auto named = std::make_shared<TestPanel>("Controller Title");
  // Set apart from the controller's title to show which wins: the panel's name comes first, then
  // the title, then "untitled".
  named->name = "Panel Name";
  host->setCurrentPanel(named);
  EXPECT_EQ(host->window().title(), "Panel Name");
  host->setCurrentPanel(std::make_shared<TestPanel>("Controller Title"));
  EXPECT_EQ(host->window().title(), "Controller Title");
  host->setCurrentPanel(std::make_shared<TestPanel>(""));
  EXPECT_EQ(host->window().title(), "untitled");
  named->name = "Renamed";
  host->setCurrentPanel(named);
  host->panelNameChanged();
  EXPECT_EQ(host->window().title(), "Renamed");
}

TEST_F(PanelHost, HelpAndConfigureButtonsArePlacedOnFirstNeedAndThenOnlyDisabled) {
  auto host = KVCPanelHostBase::newWindow();
  auto plain = std::make_shared<TestPanel>("Plain");
  auto helped = std::make_shared<TestPanel>("Helped");
  helped->help = "https://example.org/help/sync-list";
  auto configurable = std::make_shared<TestPanel>("Configurable");
  configurable->configurable = true;
  host->setCurrentPanel(plain);
  kit::View& strip = host->titleBar();
  EXPECT_EQ(strip.findSubview<kit::Button>("help"), nullptr);
  host->setCurrentPanel(helped);
  ASSERT_NE(strip.findSubview<kit::Button>("help"), nullptr);
  EXPECT_TRUE(host->helpButton()->isEnabled());
  host->helpButton()->performClick();
  EXPECT_EQ(Driver::takeDesktopCalls(), (std::vector<std::string>{"openURL https://example.org/help/sync-list"}));
  host->setCurrentPanel(configurable);
  // The button remains in the strip for a panel without help and is merely disabled.
  EXPECT_FALSE(host->helpButton()->isEnabled());
  ASSERT_NE(strip.findSubview<kit::Button>("configure"), nullptr);
  // The configure button sits left of the help button.
  const std::vector<kit::View*> order = strip.subviews();
  // Gives the position of a view among the strip's subviews; a lower position means further left.
  const auto at = [&](kit::View* view) { return std::find(order.begin(), order.end(), view) - order.begin(); };
  EXPECT_LT(at(host->configButton()), at(host->helpButton()));
  host->configButton()->performClick();
  EXPECT_EQ(configurable->configures, 1);
  // A menu item with the action "showConfig:" follows the current panel.
  kit::Menu menu;
  kit::MenuItem* item = menu.addItemWithAction("Configure...", "showConfig:");
  // The item takes its enabled state from the current panel when the menu is updated, so each
  // switch of panels needs another update before the state is checked.
  menu.update();
  EXPECT_TRUE(item->isEnabled());
  item->performAction();
  // One call came from the button and one from the menu item; both end in the same panelConfigure.
  EXPECT_EQ(configurable->configures, 2);
  host->setCurrentPanel(plain);
  menu.update();
  EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(host->configButton()->isEnabled());
}

TEST_F(PanelHost, EscapeAndKeyEquivalentsReachTheCurrentPanel) {
  auto host = KVCPanelHostBase::newWindow();
  auto panel = std::make_shared<TestPanel>("Keys");
  host->setCurrentPanel(panel);
  Driver::pressKey(host->window(), "Escape");
  EXPECT_EQ(panel->cancels, 1);
  // Ctrl plays the part of the command key here, which is what isCmdKeyDown asks for.
  Driver::pressKey(host->window(), "Ctrl+N");
  EXPECT_EQ(panel->keys, 1);
  Driver::pressKey(host->window(), "Ctrl+Shift+N");
  // With Shift added it is a different key, and the count stays at 1.
  EXPECT_EQ(panel->keys, 1);
  // A panel that does not cancel: nothing happens.
  panel->cancellable = false;
  Driver::pressKey(host->window(), "Escape");
  EXPECT_EQ(panel->cancels, 1);
}

TEST_F(PanelHost, LaunchersPreferredSizesAndViewlessPanels) {
  auto host = KVCPanelHostBase::newWindow();
  auto launcher = std::make_shared<TestPanel>("Launcher");
  launcher->launcher = true;
  host->setCurrentPanel(launcher);
  // A host counts as the launcher while its current panel says so; after the switch below the
  // search returns null.
  EXPECT_EQ(KVCPanelHostBase::findLauncher(), host);
  EXPECT_FALSE(host->canOpenFileNow());
  auto wide = std::make_shared<TestPanel>("Wide", kit::Size{300, 200});
  // A zero leaves that dimension to the view: the width becomes 420, the height stays at the
  // view's 200.
  wide->preferred = kit::Size{420, 0};
  host->setCurrentPanel(wide);
  EXPECT_EQ(host->window().contentRect().size(), (kit::Size{420, 200}));
  EXPECT_EQ(KVCPanelHostBase::findLauncher(), nullptr);

  // A panel that is no view controller and gives no view: an empty, titled window.
  class Bare : public KVCPanel {
   public:
    std::optional<std::string> panelName() override { return "Bare"; }
  };
  // Without a controller there is no title to fall back on and no view to fit to, so the host must
  // cope with a null view and still show the window.
  host->setCurrentPanel(std::make_shared<Bare>());
  EXPECT_EQ(host->window().title(), "Bare");
  EXPECT_EQ(host->panelView(), nullptr);
  EXPECT_TRUE(host->window().isVisible());
}

}  // namespace
