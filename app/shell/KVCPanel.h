#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/Geometry.h"
#include "app/kit/KeyEvent.h"

namespace ob::kit {
class View;
}

class KVCPanelHostBase;

// What a panel of the main window answers (the panel host asks; KVCPanelHostBase.h). Every
// question has a default, the answer of a panel that does not implement it. A panel is
// usually also a kit::ViewController: its view is then the panel's view and its title the
// window title.
//
// Panels opened from another panel keep the host and the panel to go back to (panelHost,
// panelReturnTo below) and go back with setCurrentPanel or panelBacktraceTo; the host
// keeps no history of its own.
class KVCPanel {
 public:
  virtual ~KVCPanel() = default;

  // The view shown; default: the view of a panel that is a kit::ViewController, else none.
  virtual ob::kit::View* panelView();
  // The window title; none: the view controller's title, else "untitled".
  virtual std::optional<std::string> panelName() { return std::nullopt; }
  // Non-empty: the window frame is remembered and restored under this name.
  virtual std::string panelSizeClass() { return {}; }
  // Minimum content size of a resizable window (default 0 by 0).
  virtual std::optional<ob::kit::Size> panelMinSize() { return std::nullopt; }
  // Width and/or height (values above 0) given to the view before the window is fitted.
  virtual std::optional<ob::kit::Size> panelPreferredSize() { return std::nullopt; }
  // True: the window keeps its size and the view is fitted into it.
  virtual bool panelSizeToHost() { return false; }
  // False: the window gets a fixed size equal to the view's.
  virtual bool panelResizable() { return true; }
  // The address the help button opens; none: no help button for this panel.
  virtual std::optional<std::string> panelHelpURL() { return std::nullopt; }
  // Called last when the panel becomes current; panels keep the host from here.
  virtual void panelAttachedToHost(KVCPanelHostBase& host) {}
  // Called first when the panel is about to become current.
  virtual void panelWillBecomeVisible() {}
  // Called after the window is visible with the panel in it.
  virtual void panelDidBecomeVisible() {}
  // Called when another panel replaces this one, and when the window closes.
  virtual void panelWillClose() {}
  // The window is closing (its close button, or the application quitting) while this
  // panel is current or is one the current panel goes back to, before panelWillClose: a
  // panel that holds edits hands them on here as its OK would, so that none is lost.
  virtual void panelWindowWillClose() {}
  // True: the panel becomes the host's root panel.
  virtual bool panelIsRoot() { return false; }
  // True: KVCPanelHostBase::findLauncher picks this panel's host.
  virtual bool panelIsLauncher() { return false; }
  // Whether the panel has a configure action: the configure button and the menu items
  // with the action "showConfig:" are enabled only then, and call panelConfigure.
  virtual bool panelHasConfigure() { return false; }
  // sender: the configure button, or none when a menu item asked.
  virtual void panelConfigure(ob::kit::View* sender) {}
  // A toolbar view installed in the window while the panel is current; none removes it.
  virtual ob::kit::View* panelToolbar() { return nullptr; }
  // Key presses with modifiers (and others the focused view did not take), before the
  // window's own handling; true ends their handling.
  virtual bool panelPerformKeyEquivalent(const ob::kit::KeyEvent& event) { return false; }
  // The window stopped being the key window.
  virtual void panelWindowDidResignKey() {}
  // Escape or the cancel command in the window.
  virtual void panelCancel() {}
  // Called on this panel before panelBacktraceTo switches to it from current.
  virtual void panelBeforeBacktraceFrom(KVCPanel* current) {}
  // Whether the application may open a file now (default no while a panel is shown).
  virtual bool panelAllowsOpenFileMenu() { return false; }
  // Whether the panel is busy (default no).
  virtual bool panelIsWorking() { return false; }

  // The conventions of panels opened from another one (not read by the host).
  std::shared_ptr<KVCPanelHostBase> panelHost;
  std::shared_ptr<KVCPanel> panelReturnTo;
};
