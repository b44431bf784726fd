#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/Geometry.h"
#include "app/kit/Property.h"

class QWidget;

namespace ob::kit {

class Image;
class Window;

// How a view places the views added to it.
enum class Layout {
  Vertical,    // one below the other
  Horizontal,  // side by side
  Grid,        // in rows and columns (addView with a GridCell)
  Free,        // where each one's frame says; embedded views fill it
};

// Where a view sits in a Grid parent.
struct GridCell {
  int row = 0;
  int column = 0;
  int rowSpan = 1;
  int columnSpan = 1;
};

// The base of every view: a rectangle in a window that holds other views. Layouts are
// built in code: a view is made with a Layout and the views added to it are placed by it.
//
// Ownership: a view added with add()/addView() belongs to its parent and dies with it;
// removeView() hands it back. A view embedded with embedInView() (a panel's view in the
// panel host, say) stays its owner's: the container only shows it, and lets go of it
// when the container dies. Views are used on the main thread only.
//
//   auto box = std::make_unique<kit::View>(kit::Layout::Vertical);
//   auto* label = box->add<kit::Label>("Name:");
//   auto* field = box->add<kit::TextField>();
//   box->addStretch();
class View {
 public:
  explicit View(Layout layout = Layout::Vertical);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // --- the views inside -----------------------------------------------------------------
  template <class T, class... Args>
  T* add(Args&&... args) {
    return static_cast<T*>(addView(std::make_unique<T>(std::forward<Args>(args)...)));
  }
  template <class T, class... Args>
  T* addToGrid(GridCell cell, Args&&... args) {
    return static_cast<T*>(addView(std::make_unique<T>(std::forward<Args>(args)...), cell));
  }
  // Appends the view; stretch > 0 lets it take that share of the room left over.
  View* addView(std::unique_ptr<View> child, int stretch = 0);
  View* addView(std::unique_ptr<View> child, GridCell cell);
  // Puts the view before one of the subviews (appends when before is null or not ours).
  View* insertView(std::unique_ptr<View> child, const View* before, int stretch = 0);
  // Room that grows (Vertical and Horizontal layouts), or a fixed gap.
  void addStretch(int stretch = 1);
  void addSpacing(int pixels);
  // Takes an added view out again and hands it back; null when it is not one of ours.
  std::unique_ptr<View> removeView(View* child);
  // The views directly inside this one (added or embedded), in their order.
  std::vector<View*> subviews() const;
  View* superview() const;
  // The window the view is shown in, or null.
  Window* window() const;

  // --- layout ---------------------------------------------------------------------------
  void setSpacing(int pixels);
  void setMargins(int left, int top, int right, int bottom);
  void setMargins(int all) { setMargins(all, all, all, all); }
  void setColumnStretch(int column, int stretch);  // Grid layouts
  void setRowStretch(int row, int stretch);

  // --- embedding --------------------------------------------------------------------------
  // Shows this view inside the container so that it fills the container and follows its
  // size; the container does not take ownership. The panel host shows every panel's view
  // this way.
  void embedInView(View& container);
  // The same, pinned by its four edges; in this toolkit both fill the container through
  // its layout.
  void embedInViewV2(View& container) { embedInView(container); }
  // Takes the view out of whatever shows it (an added view stays owned by its parent).
  void removeFromSuperview();

  // --- geometry ---------------------------------------------------------------------------
  // The frame in the superview's coordinates. A view never shown and never sized reports
  // its preferred size, so that a window can be fitted to a panel before it is shown.
  Rect frame() const;
  Size size() const { return frame().size(); }
  void setFrame(const Rect& frame);  // in a Free parent; elsewhere the layout decides
  void resize(const Size& size);
  Size sizeHint() const;
  Size minimumSize() const;
  void setMinimumSize(const Size& size);
  void setMaximumSize(const Size& size);
  void setFixedSize(const Size& size);
  void setFixedWidth(int width);
  void setFixedHeight(int height);
  // Whether the view grows with the room its layout gives it (default: as the kind of
  // view does: text fields grow sideways, buttons do not).
  void setExpands(bool horizontally, bool vertically);

  // --- state ------------------------------------------------------------------------------
  void setHidden(bool hidden);
  bool isHidden() const;
  // Shown, and all its superviews shown, in a visible window.
  bool isVisible() const;
  void setEnabled(bool enabled);
  bool isEnabled() const;
  void setToolTip(const std::string& text);
  const std::string& identifier() const;
  void setIdentifier(std::string identifier);
  // Asks the view to draw itself again.
  void setNeedsDisplay();
  // The view drawn into an image of its size.
  Image snapshot() const;
  // Gives the view the keyboard focus.
  void focus();
  bool hasFocus() const;

  // The view follows the property: hidden or enabled while it is true.
  void bindHidden(Property<bool>& hidden);
  void bindEnabled(Property<bool>& enabled);

  // --- finding views ----------------------------------------------------------------------
  // The first direct subview that is a T (any view for T = View) and, when an identifier
  // is given, has it; null when none.
  template <class T = View>
  T* findSubview(const std::string& identifier = {}) const {
    for (View* view : subviews())
      if (T* match = Matches<T>(view, identifier)) return match;
    return nullptr;
  }
  // The same test over all descendants, nearest first (children before grandchildren);
  // the view itself is not examined.
  template <class T = View>
  T* recurFindSubview(const std::string& identifier = {}) const {
    std::deque<const View*> queue{this};
    while (!queue.empty()) {
      const View* next = queue.front();
      queue.pop_front();
      for (View* view : next->subviews()) {
        if (T* match = Matches<T>(view, identifier)) return match;
        queue.push_back(view);
      }
    }
    return nullptr;
  }

  // Kit-internal: the state behind the view.
  struct Impl;
  Impl& impl() const { return *d_; }

 protected:
  // For the kit's own kinds of view: wraps a widget made for them (the view owns it).
  View(QWidget* widget, Layout layout);
  // Observations that live as long as the view (bindings).
  void keep(Subscription subscription);

 private:
  template <class T>
  static T* Matches(View* view, const std::string& identifier) {
    T* typed = dynamic_cast<T*>(view);
    if (!typed) return nullptr;
    if (!identifier.empty() && view->identifier() != identifier) return nullptr;
    return typed;
  }

  std::unique_ptr<Impl> d_;
};

// A view that draws like a plain view and then, when a tint is set, fills itself with
// that colour (a translucent colour tints what lies below).
class TintView : public View {
 public:
  explicit TintView(Layout layout = Layout::Vertical);
  ~TintView() override;
  void setTint(const Color* tint);  // null: no tint
  const Color* tint() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
