#pragma once

#include <functional>
#include <memory>

#include "app/kit/DragData.h"
#include "app/kit/Image.h"
#include "app/kit/View.h"

namespace ob::kit {

// A view that its owner draws (a control of its own look: a rating, a meter). It never
// takes the keyboard focus.
class DrawnView : public View {
 public:
  DrawnView();
  ~DrawnView() override;

  // Draws the view; bounds is the view's rectangle in its own coordinates.
  std::function<void(Painter& painter, const Rect& bounds)> onDraw;
  // A press of the left mouse button at that point (view coordinates).
  std::function<void(const Point& at)> onMouseDown;

  // The view drawn by onDraw into an image of that size (or of the view's size).
  Image render(const Size& size = {}) const;
  // A left click at the point as the mouse gives it (for tests and for scripted use).
  void clickAt(const Point& at);
  // The same with another button (which onMouseDown does not see).
  void rightClickAt(const Point& at);
};

// A view that takes drops: the owner decides, when a drag enters, whether it would take
// it, and then whether it took the drop.
class DropView : public View {
 public:
  explicit DropView(Layout layout = Layout::Vertical);
  ~DropView() override;

  std::function<bool(const DragData& data)> onDragEnter;
  std::function<bool(const DragData& data)> onDrop;

  // A drag entering with that data, as the desktop sends it: whether it was accepted.
  bool dragEnter(const DragData& data);
  // The data dropped (after it entered): whether the drop was taken.
  bool drop(const DragData& data);
};

}  // namespace ob::kit
