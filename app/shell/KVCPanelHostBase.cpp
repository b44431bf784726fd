/*
 * Hosts one panel at a time in a window and carries out the switch from one to the next.
 * setCurrentPanel is the centre: it tells both panels, swaps the views, picks the window's size
 * and refreshes the title and buttons; going back and returning to the root end there too. Frames
 * are kept in the user defaults per size class, saved before each switch and on closing. A host
 * joins the shared list when its window loads and leaves it in windowClosed, which may end its
 * life.
 */
#include "app/shell/KVCPanelHostBase.h"

#include <algorithm>

#include "app/kit/Button.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/View.h"
#include "app/kit/ViewController.h"
#include "app/kit/Window.h"
#include "app/kit/Workspace.h"
#include "foundation/os/XMainThread.h"

namespace kit = ob::kit;

namespace {

// The hosts whose window has loaded and not yet closed; the list keeps them alive.
std::vector<std::shared_ptr<KVCPanelHostBase>>& LiveHosts() {
  // Allocated and never deleted, so no host is destroyed by static destructors at exit, when other
  // globals may already be gone.
  static auto* hosts = new std::vector<std::shared_ptr<KVCPanelHostBase>>;
  return *hosts;
}

// The frame a new host's window has before any panel sizes it.
constexpr kit::Size kInitialFrame{640, 460};
// Help and configure buttons: as wide as the title bar strip is high, about.
constexpr int kTitleButtonWidth = 24;

}  // namespace

ob::kit::View* KVCPanel::panelView() {
  // KVCPanel and ViewController are unrelated bases, so only a dynamic cast can find the one from
  // the other.
  if (auto* controller = dynamic_cast<kit::ViewController*>(this)) return &controller->view();
  return nullptr;
}

KVCPanelHostBase::KVCPanelHostBase() : WindowController(kLayoutName) {}

KVCPanelHostBase::~KVCPanelHostBase() = default;

std::shared_ptr<KVCPanelHostBase> KVCPanelHostBase::newWindow() { return std::make_shared<KVCPanelHostBase>(); }

std::vector<std::shared_ptr<KVCPanelHostBase>> KVCPanelHostBase::allInstances() { return LiveHosts(); }

std::shared_ptr<KVCPanelHostBase> KVCPanelHostBase::findLauncher() {
  for (const auto& host : LiveHosts())
    if (host->isCurrentPanelLauncher()) return host;
  return nullptr;
}

std::unique_ptr<kit::Window> KVCPanelHostBase::loadWindow() {
  auto window = std::make_unique<kit::Window>();
  // Without window decorations (and in screenshots) the strip is where the title shows.
  window->setShowsTitleInTitleBar(true);
  window->setShowsMainMenu(true);
  // The buttons are made now but belong to no view until updateFrame places them. btnHelp and
  // btnConfig stay valid throughout, as moving a unique_ptr does not move the button.
  unplacedHelp = std::make_unique<kit::Button>("?", kit::Button::Kind::Tool);
  unplacedHelp->setToolTip("Help");
  unplacedHelp->setIdentifier("help");
  unplacedHelp->setFixedWidth(kTitleButtonWidth);
  unplacedHelp->setAction([this] { showHelp(); });
  btnHelp = unplacedHelp.get();
  unplacedConfig = std::make_unique<kit::Button>("\u2699", kit::Button::Kind::Tool);
  unplacedConfig->setToolTip("Configure");
  unplacedConfig->setIdentifier("configure");
  unplacedConfig->setFixedWidth(kTitleButtonWidth);
  unplacedConfig->setAction([this] { showConfig(btnConfig); });
  btnConfig = unplacedConfig.get();
  return window;
}

void KVCPanelHostBase::windowDidLoad() {
  // A host not owned by a shared_ptr yields null here and is not listed, so the list cannot keep
  // it alive.
  if (auto self = std::dynamic_pointer_cast<KVCPanelHostBase>(weak_from_this().lock())) {
    auto& hosts = LiveHosts();
    if (std::find(hosts.begin(), hosts.end(), self) == hosts.end()) hosts.push_back(self);
  }
  kit::Window& shown = window();
  const kit::Rect screen = shown.screenFrame();
  // Centred on the screen: with one of 1920 by 1080 at the origin, the frame starts at 640, 310.
  shown.setFrame({screen.x + (screen.width - kInitialFrame.width) / 2,
                  screen.y + (screen.height - kInitialFrame.height) / 2, kInitialFrame.width, kInitialFrame.height});
  // A frame remembered for a size class set before loading is applied without the screen
  // test.
  if (strSizeClass) applySizeClass(*strSizeClass, true);
}

void KVCPanelHostBase::setCurrentPanel(std::shared_ptr<KVCPanel> panel) {
  // Must come first: strSizeClass and the frame still belong to the outgoing panel, and its size
  // would otherwise be lost or stored under the next class.
  saveSize();
  if (!panel) {
    window().performClose();
    return;
  }
  // Setting the current panel again sends no notices, but its size has been saved above.
  if (panel == mCurrentPanel) return;
  kit::Window& shown = window();
  // The incoming panel hears of the switch before its view is asked for, and the outgoing one is
  // told while it is still mCurrentPanel, which sendPanelWillClose relies on.
  panel->panelWillBecomeVisible();
  sendPanelWillClose();
  setViewToEmpty();
  const bool resizable = panel->panelResizable();
  kit::View* view = getPanelView(*panel);
  if (resizable) {
    // The limits are set as frame sizes, so the panel's content size is converted first. The upper
    // limit is reset as well, or that of an earlier fixed-size panel would remain.
    shown.setMinSize(transformViewSize(panel->panelMinSize().value_or(kit::Size{0, 0})));
    shown.setMaxSize({kit::Window::kUnbounded, kit::Window::kUnbounded});
  } else {
    const kit::Size fixed = transformViewSize(view ? view->size() : kit::Size{0, 0});
    shown.setMinSize(fixed);
    shown.setMaxSize(fixed);
  }
  if (mCurrentPanel) {
    // The outgoing panel lives until the event that switched has been handled.
    std::shared_ptr<KVCPanel> outgoing = mCurrentPanel;
    // The empty task does nothing when run; its captured pointer is what keeps the panel alive
    // until then. Without it, a panel that switches from its own button could be destroyed inside
    // its own call.
    XPostToMainThread([outgoing] {});
  }
  shown.setTitle(windowTitleFromPanel(*panel));
  const bool sizeToHost = panel->panelSizeToHost();
  mCurrentPanel = panel;

  const std::string sizeClass = panel->panelSizeClass();
  // Four cases from here. The same size class keeps the present frame; a new class restores its
  // stored frame, or fits the view when there is none; a panel sized to the host takes the frame
  // as it is; any other panel forgets the class and has the window fitted to its view.
  if (!sizeClass.empty() && strSizeClass == sizeClass) {
    setPanelView(view);
  } else if (!sizeClass.empty()) {
    strSizeClass = sizeClass;
    if (applySizeClass(sizeClass, false) || !view)
      setPanelView(view);
    else
      setViewAndResize(*view);
  } else if (sizeToHost) {
    setPanelView(view);
  } else {
    strSizeClass.reset();
    if (view) {
      if (std::optional<kit::Size> preferred = panel->panelPreferredSize();
          preferred && (preferred->width > 0 || preferred->height > 0)) {
        // A preferred value of 0 leaves that direction alone: {800, 0} on a view of 500 by 300
        // gives 800 by 300.
        const kit::Size current = view->size();
        view->resize({preferred->width > 0 ? preferred->width : current.width,
                      preferred->height > 0 ? preferred->height : current.height});
      }
      setViewAndResize(*view);
    } else {
      resizeWindowToFit({0, 0});
    }
  }

  shown.setToolbar(panel->panelToolbar());
  shown.makeKeyAndOrderFront();
  panel->panelDidBecomeVisible();
  // The root is remembered before panelAttachedToHost, so a panel can already use returnToRoot
  // from there.
  if (panel->panelIsRoot()) mRootPanel = panel;
  panel->panelAttachedToHost(*this);
  // Runs last, so that the buttons follow what the panel answers after its own callbacks have run.
  updateFrame();
}

bool KVCPanelHostBase::returnToRoot() {
  // False means that no root panel has been set yet. True is also the answer when the root is
  // already current, in which case no switch takes place.
  if (!mRootPanel) return false;
  panelBacktraceTo(mRootPanel);
  return true;
}

void KVCPanelHostBase::returnToRootOrClose() {
  if (!returnToRoot()) window().performClose();
}

void KVCPanelHostBase::panelBacktraceTo(std::shared_ptr<KVCPanel> panel) {
  // The hook runs before the switch, while the panel being left is still current; that pointer is
  // null when there is none. A null target skips the hook, and setCurrentPanel then closes the
  // window.
  if (panel) panel->panelBeforeBacktraceFrom(mCurrentPanel.get());
  setCurrentPanel(std::move(panel));
}

void KVCPanelHostBase::panelNameChanged() {
  if (mCurrentPanel) window().setTitle(windowTitleFromPanel(*mCurrentPanel));
}

bool KVCPanelHostBase::isCurrentPanelLauncher() { return mCurrentPanel && mCurrentPanel->panelIsLauncher(); }

bool KVCPanelHostBase::isCurrentPanelWorking() { return mCurrentPanel && mCurrentPanel->panelIsWorking(); }

bool KVCPanelHostBase::canOpenFileNow() { return !mCurrentPanel || mCurrentPanel->panelAllowsOpenFileMenu(); }

bool KVCPanelHostBase::panelHostPerformKeyEquivalent(const kit::KeyEvent& event) {
  return mCurrentPanel && mCurrentPanel->panelPerformKeyEquivalent(event);
}

void KVCPanelHostBase::cancelOperation() {
  if (mCurrentPanel) mCurrentPanel->panelCancel();
}

std::optional<std::string> KVCPanelHostBase::currentHelpURL() {
  // The panel's own address wins; the default serves when there is no panel or it gives none.
  if (mCurrentPanel)
    if (std::optional<std::string> url = mCurrentPanel->panelHelpURL()) return url;
  return defaultHelpURL();
}

void KVCPanelHostBase::showHelp() {
  if (std::optional<std::string> url = currentHelpURL()) kit::Workspace::openURLOrShowAddress(*url, &window());
}

void KVCPanelHostBase::showConfig(kit::View* sender) {
  if (mCurrentPanel && mCurrentPanel->panelHasConfigure()) mCurrentPanel->panelConfigure(sender);
}

kit::View& KVCPanelHostBase::contentView() { return window().contentView(); }

kit::View& KVCPanelHostBase::titleBar() { return window().titleBar(); }

void KVCPanelHostBase::setPanelView(kit::View* view) {
  // The host does not own the view; mPanelView must be cleared before the panel that owns it goes,
  // as windowClosed does.
  if (view == mPanelView) return;
  if (mPanelView) mPanelView->removeFromSuperview();
  mPanelView = view;
  if (view) view->embedInView(contentView());
}

void KVCPanelHostBase::setViewAndResize(kit::View& view) {
  // The view stays out of the window while the frame changes, so the resize cannot stretch it and
  // its own size is what the window is fitted to.
  setViewToEmpty();
  resizeWindowToFit(view.size());
  setPanelView(&view);
}

void KVCPanelHostBase::resizeWindowToFit(const kit::Size& contentSize) { resizeWindow(transformViewSize(contentSize)); }

kit::Rect KVCPanelHostBase::transformViewRect(const kit::Rect& content) {
  // Without a loaded window there is no frame to measure by, so the answer is an empty rectangle.
  if (!isWindowLoaded()) return {};
  return window().frameRectForContentRect(content);
}

kit::Size KVCPanelHostBase::transformViewSize(const kit::Size& content) {
  if (!isWindowLoaded()) return {};
  return window().frameSizeForContentSize(content);
}

void KVCPanelHostBase::resizeWindow(const kit::Size& frameSize) {
  kit::Window& shown = window();
  kit::Rect frame = shown.frame();
  // The window keeps its centre.
  frame.x += (frame.width - frameSize.width) / 2;
  frame.y += (frame.height - frameSize.height) / 2;
  frame.width = frameSize.width;
  frame.height = frameSize.height;
  // And stays on its screen, all four edges: a window whose foot hangs below the screen
  // hides its OK button.
  shown.setFrame(shown.constrainFrameRect(frame));
}

kit::View* KVCPanelHostBase::getPanelView(KVCPanel& panel) { return panel.panelView(); }

std::string KVCPanelHostBase::getPanelTitle(KVCPanel& panel) {
  // A name the panel gives is used even if empty; only a missing one falls through to the
  // controller's title.
  if (std::optional<std::string> name = panel.panelName()) return *name;
  if (auto* controller = dynamic_cast<kit::ViewController*>(&panel); controller && !controller->title().empty())
    return controller->title();
  return "untitled";
}

// applySizeClass builds the same key from its argument, so the prefix must change in both places
// or stored sizes are no longer found.
std::string KVCPanelHostBase::sizeSaveKey() const { return "autosave-size-" + strSizeClass.value_or(""); }

void KVCPanelHostBase::saveSize() {
  // Panels without a size class leave nothing behind, and a host that never loaded has no frame
  // worth storing.
  if (!strSizeClass || strSizeClass->empty() || !isWindowLoaded()) return;
  kit::UserDefaults::standard().setString(sizeSaveKey(), kit::frameText(window().frame()));
}

// False means the frame was left untouched, because nothing is stored, the text cannot be read or
// the frame is off the screen; setCurrentPanel then fits the window to the view itself.
bool KVCPanelHostBase::applySizeClass(const std::string& sizeClass, bool initial) {
  if (sizeClass.empty()) return false;
  const std::optional<std::string> stored = kit::UserDefaults::standard().string("autosave-size-" + sizeClass);
  if (!stored) return false;
  const std::optional<kit::Rect> parsed = kit::frameFromText(*stored);
  if (!parsed) return false;
  const kit::Rect frame = *parsed;
  kit::Window& shown = window();
  // After the first load a frame on a screen that is gone is ignored.
  if (!initial && !frame.intersects(shown.screenFrame())) return false;
  // A frame remembered on a larger screen (or one now gone) comes back within this one.
  shown.setFrame(shown.constrainFrameRect(frame));
  return true;
}

void KVCPanelHostBase::updateFrame() {
  const bool help = currentHelpURL().has_value();
  const bool config = mCurrentPanel && mCurrentPanel->panelHasConfigure();
  kit::View& strip = titleBar();
  // Placed on first need, at the right end; configure left of help. Once placed they
  // stay, disabled while the current panel does not need them.
  if (help && unplacedHelp) strip.addView(std::move(unplacedHelp));
  if (config && unplacedConfig) {
    // An empty unplacedHelp means help is already in the strip, so configure goes in before it.
    // Otherwise configure is appended and a later help button lands to its right, so both orders
    // end the same.
    if (!unplacedHelp && btnHelp)
      strip.insertView(std::move(unplacedConfig), btnHelp);
    else
      strip.addView(std::move(unplacedConfig));
  }
  if (btnHelp) btnHelp->setEnabled(help);
  if (btnConfig) btnConfig->setEnabled(config);
}

void KVCPanelHostBase::sendPanelWillClose() {
  if (mCurrentPanel) mCurrentPanel->panelWillClose();
}

bool KVCPanelHostBase::performAction(const std::string& action, kit::MenuItem*) {
  if (action == "showConfig:") {
    showConfig(nullptr);
    return true;
  }
  if (action == "showHelp:") {
    showHelp();
    return true;
  }
  // False tells the caller that the action is not one of the host's; validateAction says the same
  // with nullopt, where false would mean known but disabled.
  return false;
}

std::optional<bool> KVCPanelHostBase::validateAction(const std::string& action, kit::MenuItem&) {
  if (action == "showConfig:") return mCurrentPanel && mCurrentPanel->panelHasConfigure();
  if (action == "showHelp:") return currentHelpURL().has_value();
  return std::nullopt;
}

bool KVCPanelHostBase::windowPerformKeyEquivalent(kit::Window&, const kit::KeyEvent& event) {
  return panelHostPerformKeyEquivalent(event);
}

bool KVCPanelHostBase::windowCancel(kit::Window&) {
  cancelOperation();
  return true;
}

void KVCPanelHostBase::windowWillClose(kit::Window& closing) {
  // Saved while the window still has its frame and strSizeClass its value.
  saveSize();
  // The current panel and those it goes back to keep their edits (each told once).
  std::vector<std::shared_ptr<KVCPanel>> told;
  for (std::shared_ptr<KVCPanel> panel = mCurrentPanel; panel; panel = panel->panelReturnTo) {
    // The links back may form a ring: with A returning to B and B to A, both are told once and the
    // walk stops at the second A.
    if (std::find(told.begin(), told.end(), panel) != told.end()) break;
    told.push_back(panel);
    panel->panelWindowWillClose();
  }
  // Only the current panel gets this second notice, after the whole chain has handed on its edits.
  sendPanelWillClose();
  // Posts windowDidClose, which ends the host's part (windowClosed).
  WindowController::windowWillClose(closing);
}

void KVCPanelHostBase::windowDidResignKey(kit::Window&) {
  if (mCurrentPanel) mCurrentPanel->panelWindowDidResignKey();
}

void KVCPanelHostBase::windowDidClose() { windowClosed(); }

void KVCPanelHostBase::windowClosed() {
  // The view leaves before its panel may go.
  setViewToEmpty();
  mCurrentPanel.reset();
  mRootPanel.reset();
  auto& hosts = LiveHosts();
  // Comes last because the list may hold the final reference to this host: once it is erased, no
  // member may be touched.
  hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [this](const auto& host) { return host.get() == this; }),
              hosts.end());
}
