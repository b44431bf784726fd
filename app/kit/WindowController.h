#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/Window.h"

namespace ob::kit {

class MenuItem;

// What answers named actions (menu items with an action name, the panel host's
// "showConfig:"): the key window's controller first, then the application delegate.
class ActionResponder {
 public:
  virtual ~ActionResponder() = default;
  // Performs the action; false when this responder does not know it.
  virtual bool performAction(const std::string& action, MenuItem* sender) { return false; }
  // Whether the item is enabled: none when this responder does not know the action.
  virtual std::optional<bool> validateAction(const std::string& action, MenuItem& item) { return std::nullopt; }
};

// Runs one window: makes it on first use (loadWindow, then windowDidLoad), is its
// delegate, and keeps itself alive while the window is open, so that a window opened and
// forgotten by its creator stays up until the user closes it. Make controllers with
// std::make_shared (they hand out shared_from_this()).
//
// A subclass builds its window in loadWindow() (the window's layout in code) or leaves
// the default, which builds the layout registered under layoutName() with Resources.
//
// Dialogs are shown as sheets: beginSheet(parent, handler) shows the window over the
// parent and returns at once; endSheet(code) closes it and calls the handler. Code 1 is
// OK by convention, and ending with 1 first commits the fields being edited (a field
// that refuses its text keeps the sheet open).
class WindowController : public WindowDelegate,
                         public ActionResponder,
                         public std::enable_shared_from_this<WindowController> {
 public:
  explicit WindowController(std::string layoutName = {});
  ~WindowController() override;
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  const std::string& layoutName() const { return layoutName_; }
  // The window, made on first use.
  Window& window();
  bool isWindowLoaded() const { return window_ != nullptr; }

  void showWindow();
  // Closes the window as its close button would (the controller may then go).
  void close();

  void beginSheet(Window& parent, std::function<void(int code)> handler);
  void endSheet(int code);
  // Every field of the window commits what was typed in it (Window::endEditing); false,
  // and the user told why, when one refused its text.
  bool flushEdits();

  // WindowDelegate: subclasses that override these call the base.
  void windowWillClose(Window& window) override;

 protected:
  // Makes the window; the default builds the registered layout named layoutName() into a
  // new window (an empty window when there is none).
  virtual std::unique_ptr<Window> loadWindow();
  virtual void windowDidLoad() {}
  // Called (later, from the event loop) after the window closed and the controller let
  // go of itself.
  virtual void windowDidClose() {}

 private:
  std::string layoutName_;
  std::unique_ptr<Window> window_;
  // The controller itself while its window is open (see above).
  std::shared_ptr<WindowController> retainMe_;
};

}  // namespace ob::kit
