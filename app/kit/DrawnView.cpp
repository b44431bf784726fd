/*
 * Connects Qt widgets to the callbacks of the views that own them: one widget paints and reports
 * left presses, the other asks whether a drag may enter and whether a drop was taken. Drag
 * contents cross the border as DragData, converted to and from QMimeData here. The click, enter
 * and drop helpers build Qt events and send them to the widget, so scripted use runs through the
 * same handlers as real input.
 */
#include "app/kit/DrawnView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

class DrawnWidget : public QWidget {
 public:
  explicit DrawnWidget(DrawnView& owner) : owner_(owner) { setFocusPolicy(Qt::NoFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!owner_.onDraw) return;
    QPainter painter(this);
    owner_.onDraw(*painterOver(painter), Rect{0, 0, width(), height()});
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Other buttons, and a press with no handler set, go to Qt's default handling, which normally
    // passes them on to the parent widget.
    if (event->button() != Qt::LeftButton || !owner_.onMouseDown) return QWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    owner_.onMouseDown(Point{at.x(), at.y()});
    // Asks for a repaint afterwards, so that state changed by the handler shows without the owner
    // having to request it.
    update();
  }

 private:
  DrawnView& owner_;
};

class DropWidget : public QWidget {
 public:
  explicit DropWidget(DropView& owner) : owner_(owner) { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    // An unset callback refuses the drag just as an answer of false does; the data is converted
    // only when there is a callback to read it.
    if (event->mimeData() && owner_.onDragEnter && owner_.onDragEnter(dragDataOf(*event->mimeData()))) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->ignore();
    }
  }
  void dropEvent(QDropEvent* event) override {
    if (event->mimeData() && owner_.onDrop && owner_.onDrop(dragDataOf(*event->mimeData()))) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->ignore();
    }
  }

 private:
  DropView& owner_;
};

void SendMouse(QWidget* widget, const Point& at, Qt::MouseButton button) {
  if (!widget) return;
  const QPointF local(at.x, at.y);
  const QPointF global = widget->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  // The fifth argument is the buttons still held after the event, so a release names its button
  // there no longer.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

}  // namespace

std::unique_ptr<QMimeData> toQMimeData(const DragData& data) {
  auto mime = std::make_unique<QMimeData>();
  for (const auto& [type, bytes] : data.items)
    mime->setData(toQt(type), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return mime;
}

DragData dragDataOf(const QMimeData& mime) {
  DragData data;
  for (const QString& format : mime.formats()) {
    const QByteArray bytes = mime.data(format);
    data.set(fromQt(format), std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  }
  return data;
}

// The widget is made before onDraw and onMouseDown are constructed; it may only store the
// reference here and read the callbacks when events arrive.
DrawnView::DrawnView() : View(new DrawnWidget(*this), Layout::Free) {}

DrawnView::~DrawnView() = default;

Image DrawnView::render(const Size& size) const {
  // An empty size such as 0 x 20 falls back to the view's own size as a whole, not side by side.
  const Size pixels = size.isEmpty() ? this->size() : size;
  Image image = Image::withSizeInPixels(pixels.width, pixels.height);
  if (image.isNull() || !onDraw) return image;
  image.draw([&](Painter& painter) { onDraw(painter, Rect{0, 0, pixels.width, pixels.height}); });
  return image;
}

void DrawnView::clickAt(const Point& at) { SendMouse(impl().widget, at, Qt::LeftButton); }
void DrawnView::rightClickAt(const Point& at) { SendMouse(impl().widget, at, Qt::RightButton); }

DropView::DropView(Layout layout) : View(new DropWidget(*this), layout) {}

DropView::~DropView() = default;

bool DropView::dragEnter(const DragData& data) {
  QWidget* widget = impl().widget;
  if (!widget) return false;
  const std::unique_ptr<QMimeData> mime = toQMimeData(data);
  QDragEnterEvent event(QPoint(1, 1), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
  return event.isAccepted();
}

bool DropView::drop(const DragData& data) {
  QWidget* widget = impl().widget;
  if (!widget) return false;
  const std::unique_ptr<QMimeData> mime = toQMimeData(data);
  // The event keeps only a pointer to the MIME data, so mime must outlive it; sendEvent returns
  // after the handler has run.
  QDropEvent event(QPointF(1, 1), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
  return event.isAccepted();
}

}  // namespace ob::kit
