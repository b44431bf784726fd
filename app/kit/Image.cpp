/*
 * Holds pictures as QImages behind a shared pointer and draws on them through the kit's Painter
 * interface. Copying an Image shares its data, so the methods that change one duplicate the data
 * first, alter the duplicate and then swap it in; other copies keep the old picture. Each picture
 * has its pixel size and, optionally, a separate display size, where a negative number means that
 * the pixel size applies. Failures give a null Image, on which the methods do nothing or return
 * empty results.
 */
#include "app/kit/Image.h"

#include <QApplication>
#include <QBuffer>
#include <QPalette>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

const QImage& NullImage() {
  // Allocated once and never freed, so references to it stay valid even while the program shuts
  // down.
  static const QImage* none = new QImage;
  return *none;
}

bool PositiveFinite(double value) { return std::isfinite(value) && value > 0; }

// Passes the kit's drawing calls to a QPainter it only borrows, which must outlive it. Font, pen
// and opacity stay set on that painter from one call to the next.
class QtPainter : public Painter {
 public:
  explicit QtPainter(QPainter& painter) : painter_(painter) {
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
  }
  void fillRect(const Rect& rect, Color color) override { painter_.fillRect(toQRect(rect), toQColor(color)); }
  void fillRoundedRect(double x, double y, double width, double height, double radius, Color color) override {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    painter_.fillPath(path, toQColor(color));
  }
  void drawImage(const Rect& target, const Image& image) override {
    if (!image.isNull()) painter_.drawImage(toQRect(target), qimageOf(image));
  }
  void drawImagePart(double x, double y, double width, double height, const Image& image, double sourceX,
                     double sourceY, double sourceWidth, double sourceHeight) override {
    if (image.isNull() || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
    painter_.drawImage(QRectF(x, y, width, height), qimageOf(image),
                       QRectF(sourceX, sourceY, sourceWidth, sourceHeight));
  }
  void setOpacity(double opacity) override { painter_.setOpacity(opacity); }
  void drawText(const Rect& rect, const std::string& text, Color color, int pixelSize, bool centred) override {
    useFont(pixelSize);
    painter_.setPen(toQColor(color));
    painter_.drawText(toQRect(rect), centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop), toQt(text));
  }
  void drawTextLeft(const Rect& rect, const std::string& text, Color color, int pixelSize) override {
    useFont(pixelSize);
    painter_.setPen(toQColor(color));
    painter_.drawText(toQRect(rect), Qt::AlignLeft | Qt::AlignVCenter, toQt(text));
  }
  int textWidth(const std::string& text, int pixelSize) override {
    // Sets the same font as the text drawing methods, so the measured width matches what they draw
    // at that pixel size.
    useFont(pixelSize);
    return painter_.fontMetrics().horizontalAdvance(toQt(text));
  }

 private:
  void useFont(int pixelSize) {
    QFont font = painter_.font();
    // Qt needs a pixel size above zero, so zero or less becomes 12.
    font.setPixelSize(pixelSize > 0 ? pixelSize : 12);
    painter_.setFont(font);
  }
  QPainter& painter_;
};

// The QPainter of an ImagePainter, a base of its own so that it is made first.
struct PainterHolder {
  explicit PainterHolder(QImage& image) : held(&image) {}
  QPainter held;
};

// A painter over an image.
class ImagePainter : private PainterHolder, public QtPainter {
 public:
  // Destruction runs in reverse, so the QPainter ends last and releases the image only once
  // nothing refers to the painter.
  explicit ImagePainter(QImage& image) : PainterHolder(image), QtPainter(held) {}
};

}  // namespace

Color SystemColors::text() {
  // The palette is read at each call, so a change of the application's colours is picked up at the
  // next drawing.
  const QColor color = QApplication::palette().color(QPalette::Active, QPalette::Text);
  return Color::rgb(color.red(), color.green(), color.blue(), color.alpha());
}

Color SystemColors::disabledText() {
  const QColor color = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
  return Color::rgb(color.red(), color.green(), color.blue(), color.alpha());
}

std::unique_ptr<Painter> painterOver(QPainter& painter) { return std::make_unique<QtPainter>(painter); }

// The reference points into the shared data, so it is good only as long as an Image still holds
// that data.
const QImage& qimageOf(const Image& image) { return image.impl() ? image.impl()->image : NullImage(); }

Image imageFromQt(QImage image) {
  // A null QImage gets no Impl, so a failed load ends as the same null Image that the default
  // constructor makes.
  if (image.isNull()) return Image();
  auto impl = std::make_shared<Image::Impl>();
  impl->image = std::move(image);
  return Image(std::move(impl));
}

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image& other) = default;
Image& Image::operator=(const Image& other) = default;
Image::Image(Image&& other) noexcept = default;
Image& Image::operator=(Image&& other) noexcept = default;
Image::Image(std::shared_ptr<Impl> impl) : d_(std::move(impl)) {}

Image Image::fromFile(const std::string& path) {
  QImageReader reader(toQt(path));
  // Pictures are shown as stored, not turned by their orientation tag: the sync copies
  // them as they are.
  reader.setAutoTransform(false);
  QImage image = reader.read();
  if (image.isNull()) return Image();
  // The text entries are read with the image; keep them.
  return imageFromQt(std::move(image));
}

Image Image::fromData(const std::vector<uint8_t>& bytes) {
  QImage image;
  // No format is named, so Qt recognises it from the bytes themselves.
  if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return Image();
  return imageFromQt(std::move(image));
}

Image Image::withSizeInPixels(int width, int height) {
  if (width <= 0 || height <= 0) return Image();
  QImage image(width, height, QImage::Format_ARGB32);
  if (image.isNull()) return Image();
  // A new QImage has undefined pixels; filling it makes the parts that nobody draws on
  // transparent.
  image.fill(Qt::transparent);
  return imageFromQt(std::move(image));
}

bool Image::isNull() const { return !d_ || d_->image.isNull(); }

Image::SizeF Image::size() const {
  if (isNull()) return {};
  // The display size counts only when both sides are set. A 200 x 100 pixel image given the size
  // 100 x 50 reports that here, while sizeInPixels still says 200 x 100.
  if (d_->width >= 0 && d_->height >= 0) return {d_->width, d_->height};
  return {static_cast<double>(d_->image.width()), static_cast<double>(d_->image.height())};
}

void Image::setSize(double width, double height) {
  if (isNull()) return;
  // Other Images may share the data, so the size is set on a duplicate; the QImage inside shares
  // its pixels until one side is written to, which keeps this cheap.
  auto copy = std::make_shared<Impl>(*d_);
  copy->width = width;
  copy->height = height;
  d_ = std::move(copy);
}

Size Image::sizeInPixels() const { return isNull() ? Size{} : Size{d_->image.width(), d_->image.height()}; }

bool Image::hasAlpha() const { return !isNull() && d_->image.hasAlphaChannel(); }

Color Image::pixel(int x, int y) const {
  // Coordinates outside the picture give the clear colour instead of reaching Qt.
  if (isNull() || !d_->image.valid(x, y)) return Color::clear();
  const QColor color = d_->image.pixelColor(x, y);
  return Color::rgb(static_cast<uint8_t>(color.red()), static_cast<uint8_t>(color.green()),
                    static_cast<uint8_t>(color.blue()), static_cast<uint8_t>(color.alpha()));
}

Image Image::exportBitmapRep(const Size& pixels) const {
  Image target = withSizeInPixels(pixels.width, pixels.height);
  // A null source still gives a transparent picture of the requested size; only an unusable size
  // gives a null one.
  if (target.isNull() || isNull()) return target.isNull() ? Image() : target;
  QPainter painter(&target.d_->image);
  // Source mode replaces the target's pixels, alpha included, instead of blending the picture over
  // them.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, pixels.width, pixels.height), d_->image);
  // Ended by hand so that the painter has let go of the image before it is returned.
  painter.end();
  return target;
}

// Stretches the pixels to exactly this size without keeping proportions: 400 x 300 resized to 100
// x 100 comes out squeezed. A display size set earlier is not carried over.
Image Image::resizeImageTo(const Size& size) const {
  if (isNull() || size.isEmpty()) return Image();
  return imageFromQt(
      d_->image.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

Image Image::makeDimmed(double fraction) const {
  if (isNull()) return Image();
  Image target = withSizeInPixels(d_->image.width(), d_->image.height());
  QPainter painter(&target.d_->image);
  // Over the transparent target the opacity scales the alpha: at 0.5 an alpha of 200 becomes about
  // 100. Fractions outside 0 to 1 are clamped, so 1.5 leaves the picture undimmed.
  painter.setOpacity(std::clamp(fraction, 0.0, 1.0));
  painter.drawImage(0, 0, d_->image);
  painter.end();
  // The new picture starts without the source's display size; copying it keeps the dimmed one
  // showing equally large.
  target.d_->width = d_->width;
  target.d_->height = d_->height;
  return target;
}

// Returns the picture unchanged when its size is usable. A display size with a zero or infinite
// side is dropped on a duplicate, so that size() falls back to the pixels; this picture itself
// keeps its size.
Image Image::sanitizeSize() const {
  if (isNull()) return Image();
  const SizeF shown = size();
  if (PositiveFinite(shown.width) && PositiveFinite(shown.height)) return *this;
  if (d_->image.width() <= 0 || d_->image.height() <= 0) return Image();
  auto copy = std::make_shared<Impl>(*d_);
  copy->width = -1;
  copy->height = -1;
  return Image(std::move(copy));
}

std::vector<uint8_t> Image::exportType(const std::string& type, double quality) const {
  if (isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, QByteArray::fromStdString(type));
  // Quality runs from 0 to 1 and is scaled to Qt's 0 to 100, so 0.85 becomes 85; a negative one
  // leaves the writer's default.
  if (quality >= 0) writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
  // A local handle, so that flattening below replaces only this variable and not the stored
  // picture.
  QImage image = d_->image;
  // JPEG and BMP keep no transparency: what is transparent shows white, as on paper.
  if ((type == "jpeg" || type == "jpg" || type == "bmp") && image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    image = flat;
  }
  // A type that Qt cannot write ends here as an empty result.
  if (!writer.write(image)) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Qt chooses the format from the path's extension.
bool Image::save(const std::string& path) const { return !isNull() && d_->image.save(toQt(path)); }

std::string Image::text(const std::string& key) const { return isNull() ? std::string() : fromQt(d_->image.text(toQt(key))); }

void Image::setText(const std::string& key, const std::string& value) {
  if (isNull()) return;
  auto copy = std::make_shared<Impl>(*d_);
  copy->image.setText(toQt(key), toQt(value));
  d_ = std::move(copy);
}

// Draws on a duplicate that replaces the data only at the end, so other copies keep the old
// picture, and so does this one if the drawing throws.
void Image::draw(const std::function<void(Painter&)>& drawing) {
  if (isNull()) return;
  auto copy = std::make_shared<Impl>(*d_);
  // QPainter cannot paint on some formats, such as indexed colours, so all but the two ARGB ones
  // are converted first.
  if (copy->image.format() != QImage::Format_ARGB32_Premultiplied && copy->image.format() != QImage::Format_ARGB32)
    copy->image = copy->image.convertToFormat(QImage::Format_ARGB32);
  {
    // The block ends the painter before the finished picture is swapped in, so no painter is still
    // active on shared data.
    ImagePainter painter(copy->image);
    drawing(painter);
  }
  d_ = std::move(copy);
}

}  // namespace ob::kit
