#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/Geometry.h"

namespace ob::kit {

class Painter;

// A bitmap with a display size of its own. Copies share the pixels until one of them is
// changed. The display size (size()) is what views lay out with; it normally equals the
// pixel size but can be set apart from it (a 600-pixel picture shown at 300), and an
// image read from some sources may come with none (sanitizeSize repairs that).
class Image {
 public:
  Image();  // none
  ~Image();
  Image(const Image& other);
  Image& operator=(const Image& other);
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;

  // Reads PNG, JPEG, BMP, GIF, WebP (when the system's image plug-ins have it) and the
  // other formats the toolkit reads; none on failure.
  static Image fromFile(const std::string& path);
  static Image fromData(const std::vector<uint8_t>& bytes);
  // A transparent image of that many pixels: 8 bits per sample, 4 samples with alpha.
  static Image withSizeInPixels(int width, int height);
  // The same as a bare bitmap (what newRepWithSize: made); one class serves both here.
  static Image newRepWithSize(int width, int height) { return withSizeInPixels(width, height); }

  bool isNull() const;
  explicit operator bool() const { return !isNull(); }

  // The display size (points); see above.
  struct SizeF {
    double width = 0;
    double height = 0;
  };
  SizeF size() const;
  void setSize(double width, double height);
  // The pixel size of the bitmap.
  Size sizeInPixels() const;
  bool hasAlpha() const;
  Color pixel(int x, int y) const;

  // The image drawn (copy operation, full opacity) into a new bitmap of that size; none
  // when no bitmap of that size can be made.
  Image exportBitmapRep(const Size& pixels) const;
  // A new image of that size holding this one redrawn at it.
  Image resizeImageTo(const Size& size) const;
  // A copy of the same size drawn over transparency with that opacity (0 to 1).
  Image makeDimmed(double fraction) const;
  // This image when its display size is positive and finite; otherwise a copy whose
  // display size is its pixel size when that is positive; otherwise none.
  Image sanitizeSize() const;

  // Encoded data: type "png", "bmp", "jpeg" (quality 0 to 1 for JPEG, else unused); empty
  // on failure.
  std::vector<uint8_t> exportType(const std::string& type, double quality = -1) const;
  std::vector<uint8_t> exportPNG() const { return exportType("png"); }
  std::vector<uint8_t> exportBMP() const { return exportType("bmp"); }
  std::vector<uint8_t> exportJPEGWithQuality(double quality) const { return exportType("jpeg", quality); }
  std::vector<uint8_t> exportJPEG() const { return exportJPEGWithQuality(0.8); }
  // Writes the file in the format its extension names; false on failure.
  bool save(const std::string& path) const;

  // Text entries that PNG files carry (a screenshot's window title, say).
  std::string text(const std::string& key) const;
  void setText(const std::string& key, const std::string& value);

  // Draws into the image (which is converted to 32-bit with alpha first).
  void draw(const std::function<void(Painter&)>& drawing);

  // Kit-internal: the toolkit's image behind it.
  struct Impl;
  const Impl* impl() const { return d_.get(); }
  explicit Image(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> d_;
};

// The desktop's text colours: the standard one and the one of disabled controls.
struct SystemColors {
  static Color text();
  static Color disabledText();
};

// Drawing into an image (Image::draw); coordinates in pixels, origin at the top left.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void fillRect(const Rect& rect, Color color) = 0;
  virtual void fillRoundedRect(double x, double y, double width, double height, double radius, Color color) = 0;
  virtual void drawImage(const Rect& target, const Image& image) = 0;
  // The part of the image at source (in its pixels, origin at the top left) stretched over
  // the target; fractional rectangles, so that a strip can be cut at any fraction.
  virtual void drawImagePart(double x, double y, double width, double height, const Image& image, double sourceX,
                             double sourceY, double sourceWidth, double sourceHeight) = 0;
  virtual void setOpacity(double opacity) = 0;
  // Text in the default font at that pixel size, placed in the rectangle (centred when
  // centred is true, else at its top left).
  virtual void drawText(const Rect& rect, const std::string& text, Color color, int pixelSize, bool centred) = 0;
  // The same at the left edge of the rectangle, centred in its height.
  virtual void drawTextLeft(const Rect& rect, const std::string& text, Color color, int pixelSize) = 0;
  // The width the text takes in the default font at that pixel size.
  virtual int textWidth(const std::string& text, int pixelSize) = 0;
};

}  // namespace ob::kit
