/*
 * Shows an image through a widget that paints it centred, at its display size or smaller. setImage
 * is the one way in, used by the constructor too: it keeps the kit's image for image() and gives
 * the widget a toolkit image and a size, from which the next paint event draws.
 */
#include "app/kit/ImageView.h"

#include <QLabel>
#include <QPainter>
#include <QWidget>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

// Draws the image as large as fits, kept in proportion, in the middle.
class ImageWidget : public QWidget {
 public:
  QImage image;
  QSize imageSize;

  QSize sizeHint() const override { return imageSize.isValid() ? imageSize : QSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize target = imageSize;
    // Shrinks only, never enlarges: a 600 by 300 image in a 300 by 300 view is drawn 300 by 150 at
    // (0, 75), while a 100 by 50 one keeps its size.
    if (target.width() > width() || target.height() > height()) target.scale(size(), Qt::KeepAspectRatio);
    const QRect rect((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(),
                     target.height());
    painter.drawImage(rect, image);
  }
};

}  // namespace

struct ImageView::State {
  Image image;
};

ImageView::ImageView(const Image& image) : View(new ImageWidget, Layout::Free), state_(std::make_unique<State>()) {
  setImage(image);
}

ImageView::~ImageView() = default;

void ImageView::setImage(const Image& image) {
  state_->image = image;
  auto* widget = static_cast<ImageWidget*>(impl().widget.data());
  if (!widget) return;
  widget->image = image.isNull() ? QImage() : qimageOf(image);
  const Image::SizeF size = image.size();
  widget->imageSize = QSize(static_cast<int>(size.width), static_cast<int>(size.height));
  // The size hint follows imageSize, so the layout has to ask for it again; update() alone would
  // only repaint.
  widget->updateGeometry();
  widget->update();
}

const Image& ImageView::image() const { return state_->image; }

}  // namespace ob::kit
