#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/Geometry.h"
#include "app/kit/Image.h"
#include "app/kit/KeyEvent.h"

namespace ob::kit {

class View;
class Window;

// What a window asks of the object that runs it (its WindowController, as a rule). Every
// method has a default that does what a window without a delegate does.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // Key presses with Control, Alt or Meta held (and function keys), before the focused
  // view or the window's buttons see them; true ends their handling.
  virtual bool windowPerformKeyEquivalent(Window& window, const KeyEvent& event) { return false; }
  // Escape (or the cancel command) that no view and no cancel button took. True when the
  // delegate handled it; otherwise nothing more happens.
  virtual bool windowCancel(Window& window) { return false; }
  // The close button or close(): false keeps the window open.
  virtual bool windowShouldClose(Window& window) { return true; }
  // The window is about to close (hide); its views are still there.
  virtual void windowWillClose(Window& window) {}
  virtual void windowDidBecomeKey(Window& window) {}
  virtual void windowDidResignKey(Window& window) {}
  virtual void windowDidResize(Window& window) {}
};

// Progress shown on every window of the application (the title's progress text and a
// bar along the window's foot), in place of a progress bar in the Dock icon.
struct AppProgress {
  double fraction = 0;  // 0 to 1
  bool paused = false;
};

// A top-level window: an optional title bar strip (the window's own row of buttons and
// its title at the top, inside the window), an optional toolbar, the content view, and a
// progress bar that shows only while the application reports progress.
//
// Frames: frame() is the window's rectangle on the screen (the system's decorations
// excluded); the content rectangle is the frame without the title bar strip, toolbar and
// progress bar. Sizes put on a window are frame sizes.
//
// A Window is owned by its creator (a WindowController, as a rule); closing only hides
// it. A window can be shown as a sheet of another window (beginSheet): it then sits over
// its parent and blocks input to it, without a nested event loop.
class Window {
 public:
  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void setDelegate(WindowDelegate* delegate);
  WindowDelegate* delegate() const;

  void setTitle(const std::string& title);
  const std::string& title() const;
  // Shows the title, large, at the left of the title bar strip too: under a desktop
  // without window decorations (and in screenshots) that is the only place it shows.
  void setShowsTitleInTitleBar(bool shows);

  // The content: fills the window below the title bar strip and toolbar.
  View& contentView();
  // The strip at the top of the window that holds the window's own buttons; hidden
  // while empty and not showing the title.
  View& titleBar();
  // Shows the application's main menu as the window's menu bar.
  void setShowsMainMenu(bool shows);
  // A toolbar view shown under the title bar strip; not owned; null removes it.
  void setToolbar(View* toolbar);
  View* toolbar() const;

  // --- frame ----------------------------------------------------------------------------
  Rect frame() const;
  void setFrame(const Rect& frame);
  void setFrameOrigin(const Point& origin);
  Rect contentRect() const;
  // The frame that holds a content rectangle of that size, and back.
  Size frameSizeForContentSize(const Size& content) const;
  Rect frameRectForContentRect(const Rect& content) const;
  Size contentSizeForFrameSize(const Size& frame) const;
  void setMinSize(const Size& size);
  Size minSize() const;
  // Width or height kUnbounded: no limit.
  void setMaxSize(const Size& size);
  Size maxSize() const;
  static constexpr int kUnbounded = 16777215;
  // The usable area of the screen the window is on (or would open on).
  Rect screenFrame() const;
  // Moves the window to the middle of its screen.
  void center();
  // The frame kept within the usable area of the screen it lies on most (else of the
  // window's screen), its decorations included: first made no larger than that area,
  // then moved onto it. A frame that fits is answered as it is.
  Rect constrainFrameRect(const Rect& frame) const;

  // --- showing --------------------------------------------------------------------------
  // Shows the window and makes it the key window.
  void makeKeyAndOrderFront();
  // Shows the window without making it key.
  void orderFront();
  // Hides the window without closing it (no delegate calls).
  void orderOut();
  // As if its close button were pressed: asks windowShouldClose, then windowWillClose,
  // and hides the window.
  void performClose();
  // Closes without asking: windowWillClose, then hidden.
  void close();
  bool isVisible() const;
  bool isKeyWindow() const;
  // Ends editing in the window: every field commits what was typed in it, and the focus
  // leaves the field that had it. False when a field's formatter refused its text: the
  // field keeps that text; with Tell it takes the focus again and an alert over the
  // window says why (the code that asked, an OK button, then goes no further); Quietly
  // tells nobody (a quit, which only keeps what can be kept).
  enum class EditingRefusal { Tell, Quietly };
  bool endEditing(EditingRefusal refusal = EditingRefusal::Tell);

  // --- sheets ---------------------------------------------------------------------------
  // Shows sheet over parent, blocking input to the parent, and returns at once; endSheet
  // hides the sheet and calls the handler with the code.
  static void beginSheet(Window& sheet, Window& parent, std::function<void(int code)> handler);
  static void endSheet(Window& sheet, int code);
  Window* sheetParent() const;
  Window* attachedSheet() const;

  // --- keys -----------------------------------------------------------------------------
  // Lets the window handle a key press as if typed in it (tests, forwarded keys).
  void handleKey(const KeyEvent& event);

  // --- pictures -------------------------------------------------------------------------
  // The window drawn into an image of its frame size, as its views draw themselves (also
  // the parts that other windows or the screen's edge hide).
  Image snapshot() const;

  // Every window made and not yet destroyed, oldest first.
  static std::vector<Window*> allWindows();
  // Shows progress on every window, now and later made; none hides it.
  static void setAppProgress(std::optional<AppProgress> progress);
  static std::optional<AppProgress> appProgress();
  // The title as shown, with the progress text when there is progress ("Orbisync — 50%").
  std::string displayedTitle() const;

  // Kit-internal.
  struct Impl;
  Impl& impl() const { return *d_; }

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace ob::kit
