/*
 * Wraps a QWidget in each view and keeps a tree of views beside Qt's own widget tree. The children
 * list holds the views shown inside in display order, while owned holds just the added ones and
 * decides who deletes them; an embedded view is in children only. Adding, embedding and removing
 * must therefore update the lists, the parent pointer, the Qt layout and the widget's parent
 * together. The hidden flag is stored apart from the widget, so it survives moves between parents.
 * Most other methods pass a value on to the widget and do nothing when it is gone.
 */
#include "app/kit/View.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QPainter>
#include <QVariant>

#include <algorithm>

#include "app/kit/Image.h"
#include "app/kit/KitPrivate.h"
#include "app/kit/Window.h"

namespace ob::kit {

namespace {

// Name of the widget property that points back to the view; viewForWidget reads it and the
// destructor clears it.
constexpr char kViewProperty[] = "obKitView";

void InstallLayout(QWidget* widget, Layout layout) {
  QLayout* qlayout = nullptr;
  switch (layout) {
    case Layout::Vertical:
      qlayout = new QVBoxLayout;
      break;
    case Layout::Horizontal:
      qlayout = new QHBoxLayout;
      break;
    case Layout::Grid:
      qlayout = new QGridLayout;
      break;
    case Layout::Free:
      // Free installs no layout, and the methods below take a missing layout as the sign of a Free
      // container.
      return;
  }
  qlayout->setContentsMargins(0, 0, 0, 0);
  widget->setLayout(qlayout);
}

// Keeps the views embedded in a Free container as large as the container.
class FreeFiller : public QObject {
 public:
  // Parented to the container's widget, so Qt deletes the filler together with it.
  explicit FreeFiller(View::Impl& owner) : QObject(owner.widget), owner_(owner) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == owner_.widget) fill();
    // Returning false lets the widget handle the resize itself as well.
    return false;
  }

  void fill() {
    if (!owner_.widget) return;
    for (View* child : owner_.children) {
      // Added views keep the frame they were given; only embedded ones are stretched to the
      // container.
      if (owner_.owns(child)) continue;
      if (QWidget* widget = child->impl().widget) widget->setGeometry(owner_.widget->rect());
    }
  }

 private:
  View::Impl& owner_;
};

}  // namespace

// Tells added views from embedded ones by address; removal, embedding and destruction all depend
// on this test.
bool View::Impl::owns(const View* child) const {
  return std::any_of(owned.begin(), owned.end(), [child](const auto& entry) { return entry.get() == child; });
}

void View::Impl::detachChild(View* child) {
  children.erase(std::remove(children.begin(), children.end(), child), children.end());
}

View* viewForWidget(const QWidget* widget) {
  if (!widget) return nullptr;
  const QVariant value = widget->property(kViewProperty);
  // The property holds a View* turned into void*, so it must be cast back to exactly View*. A
  // widget without a view, or whose view is being destroyed, gives null.
  return value.isValid() ? static_cast<View*>(value.value<void*>()) : nullptr;
}

View::View(Layout layout) : View(new QWidget, layout) {}

View::View(QWidget* widget, Layout layout) : d_(std::make_unique<Impl>()) {
  d_->self = this;
  d_->widget = widget;
  d_->layout = layout;
  widget->setProperty(kViewProperty, QVariant::fromValue(static_cast<void*>(this)));
  // A widget that already brings its own layout keeps it.
  if (!widget->layout()) InstallLayout(widget, layout);
}

View::~View() {
  // Views shown here but owned elsewhere leave first, so that deleting the widget below
  // does not delete theirs.
  std::vector<View*> foreign;
  // Collected in a list of their own first, because removeFromSuperview changes children and would
  // upset a loop over it.
  for (View* child : d_->children)
    if (!d_->owns(child)) foreign.push_back(child);
  for (View* child : foreign) child->removeFromSuperview();
  // Owned views go (each one takes itself out of children).
  while (!d_->owned.empty()) {
    // The entry leaves owned before the child is destroyed, since the child's destructor calls
    // back into this view to take itself out of children.
    std::unique_ptr<View> child = std::move(d_->owned.back());
    d_->owned.pop_back();
    child.reset();
  }
  if (d_->parent) {
    d_->parent->d_->detachChild(this);
    d_->parent = nullptr;
  }
  // Bindings end before the widget is deleted, so a property change can no longer reach this view.
  d_->subscriptions.clear();
  if (d_->widget) {
    d_->widget->setProperty(kViewProperty, QVariant());
    delete d_->widget.data();
  }
}

View* View::addView(std::unique_ptr<View> child, int stretch) {
  if (!child) return nullptr;
  View* raw = child.get();
  // Ends an embedding elsewhere, so that the view is never listed by two parents.
  raw->removeFromSuperview();
  raw->d_->parent = this;
  d_->children.push_back(raw);
  d_->owned.push_back(std::move(child));
  QWidget* widget = raw->d_->widget;
  if (auto* box = qobject_cast<QBoxLayout*>(d_->qlayout())) {
    box->addWidget(widget, stretch);
  } else if (auto* grid = qobject_cast<QGridLayout*>(d_->qlayout())) {
    // The new row goes below the existing ones. Qt counts one row even in an empty grid, so the
    // first view added this way lands in row 1.
    grid->addWidget(widget, grid->rowCount(), 0);
  } else {
    widget->setParent(d_->widget);
  }
  // A widget given a new parent hides; it shows again unless the view was hidden.
  widget->setVisible(!raw->d_->hidden);
  return raw;
}

View* View::addView(std::unique_ptr<View> child, GridCell cell) {
  if (!child) return nullptr;
  auto* grid = qobject_cast<QGridLayout*>(d_->qlayout());
  // Without a grid the cell has no meaning, and the view is appended instead.
  if (!grid) return addView(std::move(child));
  View* raw = child.get();
  raw->removeFromSuperview();
  raw->d_->parent = this;
  d_->children.push_back(raw);
  d_->owned.push_back(std::move(child));
  grid->addWidget(raw->d_->widget, cell.row, cell.column, cell.rowSpan, cell.columnSpan);
  raw->d_->widget->setVisible(!raw->d_->hidden);
  return raw;
}

View* View::insertView(std::unique_ptr<View> child, const View* before, int stretch) {
  auto* box = qobject_cast<QBoxLayout*>(d_->qlayout());
  auto at = std::find(d_->children.begin(), d_->children.end(), before);
  // Whatever rules out an exact position falls back to appending; a null child then comes back as
  // null from addView.
  if (!child || !box || !before || at == d_->children.end() || !before->d_->widget) return addView(std::move(child), stretch);
  // The layout index can differ from the position in children, because stretches and gaps are
  // layout items too: with A, a stretch and B, B is second in children but has layout index 2.
  const int index = box->indexOf(before->d_->widget);
  if (index < 0) return addView(std::move(child), stretch);
  View* raw = child.get();
  raw->removeFromSuperview();
  raw->d_->parent = this;
  d_->children.insert(at, raw);
  // The order of owned does not matter for display, so the view is simply put at its end.
  d_->owned.push_back(std::move(child));
  box->insertWidget(index, raw->d_->widget, stretch);
  raw->d_->widget->setVisible(!raw->d_->hidden);
  return raw;
}

void View::addStretch(int stretch) {
  if (auto* box = qobject_cast<QBoxLayout*>(d_->qlayout())) box->addStretch(stretch);
}

void View::addSpacing(int pixels) {
  if (auto* box = qobject_cast<QBoxLayout*>(d_->qlayout())) box->addSpacing(pixels);
}

std::unique_ptr<View> View::removeView(View* child) {
  for (auto it = d_->owned.begin(); it != d_->owned.end(); ++it) {
    if (it->get() != child) continue;
    // Moved out before the erase, which would otherwise destroy the view. An embedded view is not
    // found in this loop and gives null.
    std::unique_ptr<View> out = std::move(*it);
    d_->owned.erase(it);
    d_->detachChild(child);
    child->d_->parent = nullptr;
    if (QWidget* widget = child->d_->widget) {
      if (QLayout* layout = d_->qlayout()) layout->removeWidget(widget);
      widget->hide();
      // Without this the old parent widget would delete the child's widget along with itself. The
      // hidden flag is not touched, so adding the view again shows it unless it was hidden before.
      widget->setParent(nullptr);
    }
    return out;
  }
  return nullptr;
}

// Returns a copy, so a caller can add or remove views while looping over the result.
std::vector<View*> View::subviews() const { return d_->children; }

View* View::superview() const { return d_->parent; }

Window* View::window() const {
  if (!d_->widget) return nullptr;
  QWidget* top = d_->widget->window();
  // Matches the topmost widget against the live kit windows; a view that is not inside one of them
  // gives null.
  for (Window* window : liveWindows())
    if (static_cast<QWidget*>(window->impl().widget.data()) == top) return window;
  return nullptr;
}

void View::setSpacing(int pixels) {
  if (auto* box = qobject_cast<QBoxLayout*>(d_->qlayout())) box->setSpacing(pixels);
  if (auto* grid = qobject_cast<QGridLayout*>(d_->qlayout())) grid->setSpacing(pixels);
}

void View::setMargins(int left, int top, int right, int bottom) {
  if (QLayout* layout = d_->qlayout()) layout->setContentsMargins(left, top, right, bottom);
}

void View::setColumnStretch(int column, int stretch) {
  if (auto* grid = qobject_cast<QGridLayout*>(d_->qlayout())) grid->setColumnStretch(column, stretch);
}

void View::setRowStretch(int row, int stretch) {
  if (auto* grid = qobject_cast<QGridLayout*>(d_->qlayout())) grid->setRowStretch(row, stretch);
}

void View::embedInView(View& container) {
  if (&container == this || d_->parent == &container) return;
  if (d_->parent && d_->parent->d_->owns(this)) return;  // an added view stays where its owner put it
  removeFromSuperview();
  // The relation is recorded before the widgets are checked, so superview() answers even if one of
  // them is gone.
  d_->parent = &container;
  container.d_->children.push_back(this);
  QWidget* widget = d_->widget;
  if (!widget || !container.d_->widget) return;
  // In a box the view gets stretch 1 and shares the room with other stretched items. In a grid it
  // covers all present cells: with 3 rows and 2 columns it spans 3 by 2 from cell 0, 0.
  if (QLayout* layout = container.d_->qlayout()) {
    if (auto* box = qobject_cast<QBoxLayout*>(layout))
      box->addWidget(widget, 1);
    else if (auto* grid = qobject_cast<QGridLayout*>(layout))
      grid->addWidget(widget, 0, 0, grid->rowCount() > 0 ? grid->rowCount() : 1,
                      grid->columnCount() > 0 ? grid->columnCount() : 1);
  } else {
    widget->setParent(container.d_->widget);
    // One filler serves all views embedded in the container, so it is installed only the first
    // time.
    if (!container.d_->freeFiller) {
      auto* filler = new FreeFiller(*container.d_);
      container.d_->widget->installEventFilter(filler);
      container.d_->freeFiller = filler;
    }
    // The filler reacts only to later resizes, so the first size has to be set here.
    widget->setGeometry(container.d_->widget->rect());
  }
  widget->setVisible(!d_->hidden);
}

// The counterpart of removeView for embedded views: it undoes the same links but hands nothing
// back, as the owner is elsewhere.
void View::removeFromSuperview() {
  View* parent = d_->parent;
  if (!parent) return;
  if (parent->d_->owns(this)) return;  // removeView hands owned views back
  parent->d_->detachChild(this);
  d_->parent = nullptr;
  if (QWidget* widget = d_->widget) {
    if (QLayout* layout = parent->d_->qlayout()) layout->removeWidget(widget);
    widget->hide();
    widget->setParent(nullptr);
  }
}

Rect View::frame() const {
  QWidget* widget = d_->widget;
  if (!widget) return {};
  // A widget that was never given a size has the toolkit's arbitrary default: the size it
  // asks for is the better answer.
  if (!widget->testAttribute(Qt::WA_Resized) && !widget->isVisible()) {
    // Takes the larger value for width and height separately: a hint of 120 by 20 with a minimum
    // size of 150 by 10 gives 150 by 20.
    const QSize hint = widget->sizeHint().expandedTo(widget->minimumSizeHint()).expandedTo(widget->minimumSize());
    return {widget->x(), widget->y(), std::max(hint.width(), 0), std::max(hint.height(), 0)};
  }
  return fromQRect(widget->geometry());
}

void View::setFrame(const Rect& frame) {
  if (d_->widget) d_->widget->setGeometry(toQRect(frame));
}

void View::resize(const Size& size) {
  if (d_->widget) d_->widget->resize(toQSize(size));
}

Size View::sizeHint() const { return d_->widget ? fromQSize(d_->widget->sizeHint()) : Size{}; }

Size View::minimumSize() const { return d_->widget ? fromQSize(d_->widget->minimumSize()) : Size{}; }

void View::setMinimumSize(const Size& size) {
  if (d_->widget) d_->widget->setMinimumSize(toQSize(size));
}

void View::setMaximumSize(const Size& size) {
  if (d_->widget) d_->widget->setMaximumSize(toQSize(size));
}

void View::setFixedSize(const Size& size) {
  if (d_->widget) d_->widget->setFixedSize(toQSize(size));
}

void View::setFixedWidth(int width) {
  if (d_->widget) d_->widget->setFixedWidth(width);
}

void View::setFixedHeight(int height) {
  if (d_->widget) d_->widget->setFixedHeight(height);
}

// Sets both directions at once; false means Preferred and does not bring back the policy the
// widget started with.
void View::setExpands(bool horizontally, bool vertically) {
  if (!d_->widget) return;
  d_->widget->setSizePolicy(horizontally ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                            vertically ? QSizePolicy::Expanding : QSizePolicy::Preferred);
}

void View::setHidden(bool hidden) {
  // Stored even when the widget cannot be shown yet; addView and embedInView apply it once there
  // is a parent.
  d_->hidden = hidden;
  // A widget without a parent is a window of its own: showing it would open one.
  if (d_->widget && (hidden || d_->widget->parentWidget())) d_->widget->setHidden(hidden);
}

// Reports the view's own flag, so it stays false when only a superview is hidden; isVisible covers
// that case.
bool View::isHidden() const { return d_->hidden; }

bool View::isVisible() const { return d_->widget && d_->widget->isVisible(); }

void View::setEnabled(bool enabled) {
  if (d_->widget) d_->widget->setEnabled(enabled);
}

// Qt also reports a widget as disabled when one of its parents is, whatever setEnabled was last
// given here.
bool View::isEnabled() const { return d_->widget && d_->widget->isEnabled(); }

void View::setToolTip(const std::string& text) {
  if (d_->widget) d_->widget->setToolTip(toQt(text));
}

const std::string& View::identifier() const { return d_->identifier; }

void View::setIdentifier(std::string identifier) {
  d_->identifier = std::move(identifier);
  if (d_->widget) d_->widget->setObjectName(toQt(d_->identifier));
}

void View::setNeedsDisplay() {
  if (d_->widget) d_->widget->update();
}

Image View::snapshot() const {
  if (!d_->widget) return Image();
  return imageFromQt(d_->widget->grab().toImage());
}

void View::focus() {
  if (d_->widget) d_->widget->setFocus(Qt::OtherFocusReason);
}

bool View::hasFocus() const { return d_->widget && d_->widget->hasFocus(); }

void View::bindHidden(Property<bool>& hidden) {
  setHidden(hidden.get());
  // The lambda captures this, which holds because the subscription is kept in the view and dropped
  // in its destructor.
  keep(hidden.observe([this](const bool& value) { setHidden(value); }));
}

void View::bindEnabled(Property<bool>& enabled) {
  setEnabled(enabled.get());
  keep(enabled.observe([this](const bool& value) { setEnabled(value); }));
}

void View::keep(Subscription subscription) { d_->subscriptions.push_back(std::move(subscription)); }

// ---------------------------------------------------------------------------------------

namespace {

// Qt paints child widgets after their parent, so the tint lies above this widget's background but
// below its subviews.
class TintWidget : public QWidget {
 public:
  std::optional<QColor> tint;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (!tint) return;
    QPainter painter(this);
    painter.fillRect(rect(), *tint);
  }
};

}  // namespace

// Holds the kit colour so that tint() can return a pointer to it; the widget has its own QColor
// for painting.
struct TintView::State {
  std::optional<Color> tint;
};

TintView::TintView(Layout layout) : View(new TintWidget, layout), state_(std::make_unique<State>()) {}

TintView::~TintView() = default;

void TintView::setTint(const Color* tint) {
  state_->tint = tint ? std::optional<Color>(*tint) : std::nullopt;
  // The cast relies on the constructor having passed a TintWidget.
  if (auto* widget = static_cast<TintWidget*>(impl().widget.data())) {
    widget->tint = tint ? std::optional<QColor>(toQColor(*tint)) : std::nullopt;
    widget->update();
  }
}

// The pointer leads into the view's state, so it must not be kept beyond the next setTint or the
// view's life.
const Color* TintView::tint() const { return state_->tint ? &*state_->tint : nullptr; }

}  // namespace ob::kit
