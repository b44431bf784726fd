/*
 * Draws a rating by stretching parts of one picture over the control, and turns clicks back into
 * ratings. A new value or summary state only stores and requests a redraw; drawRect then picks the
 * appearance from the stored state. A table cell owns a control of its own and forwards drawing
 * and clicks to it, so both uses share the same code. For that reason drawRect and mouseDown take
 * the bounds or size as arguments.
 */
#include "app/shell/KVRatingStarsCtrl.h"

#include <cmath>

#include "app/kit/Resources.h"

using ob::kit::Color;
using ob::kit::Painter;
using ob::kit::Rect;

namespace {

// The pixel size of the control's texts.
constexpr int kTextPixels = 12;

}  // namespace

KVRatingStarsCtrl::KVRatingStarsCtrl() : mRatingStars(ob::kit::Resources::image("ratingStars")) {
  onDraw = [this](Painter& painter, const Rect& bounds) { drawRect(painter, bounds); };
  onMouseDown = [this](const ob::kit::Point& at) { mouseDown(at, size()); };
}

KVRatingStarsCtrl::~KVRatingStarsCtrl() = default;

void KVRatingStarsCtrl::setDoubleValue(double value) {
  mRatingValue = value;
  setNeedsDisplay();
}

// any_cast matches the exact type and does not convert, hence one attempt per type. An unsigned or
// a string matches none of them and leaves the rating as it was.
void KVRatingStarsCtrl::setObjectValue(const std::any& value) {
  if (const auto* number = std::any_cast<double>(&value)) setDoubleValue(*number);
  else if (const auto* single = std::any_cast<float>(&value)) setDoubleValue(*single);
  else if (const auto* integer = std::any_cast<int>(&value)) setDoubleValue(*integer);
  else if (const auto* wide = std::any_cast<long>(&value)) setDoubleValue(static_cast<double>(*wide));
}

void KVRatingStarsCtrl::setSummary(bool summary) {
  summary_ = summary;
  setNeedsDisplay();
}

KVRatingStarsCtrl::RectF KVRatingStarsCtrl::divideRect(const RectF& rect, double fraction, bool right) {
  const double split = rect.width * fraction;
  if (!right) return {rect.x, rect.y, split, rect.height};
  return {split, rect.y, rect.width - split, rect.height};
}

void KVRatingStarsCtrl::drawMsg(Painter& painter, const Rect& bounds, const std::string& text, Color color) const {
  Rect target = bounds;
  const int width = painter.textWidth(text, kTextPixels);
  // A text 60 wide in bounds 100 wide moves 20 to the right. One that is too wide keeps the full
  // bounds and starts at their left edge.
  if (width < bounds.width) {
    target.x += (bounds.width - width) / 2;
    target.width = width;
  }
  painter.drawTextLeft(target, text, color, kTextPixels);
}

void KVRatingStarsCtrl::drawRect(Painter& painter, const Rect& bounds) const {
  const ob::kit::Size pixels = mRatingStars.sizeInPixels();
  const double w = pixels.width;
  const double half = pixels.height / 2.0;
  // In the picture's pixels from its top: the filled stars above, the empty ones below.
  const RectF filled{0, 0, w, half};
  const RectF empty{0, half, w, half};
  const RectF all{static_cast<double>(bounds.x), static_cast<double>(bounds.y), static_cast<double>(bounds.width),
                  static_cast<double>(bounds.height)};
  // Source and target may differ in size: the picture's strip is scaled to the control.
  auto strip = [&](const RectF& target, const RectF& source) {
    painter.drawImagePart(target.x, target.y, target.width, target.height, mRatingStars, source.x, source.y,
                          source.width, source.height);
  };
  // Tested before the rating, so a summary control shows no single value even if one is stored.
  if (summary_) {
    strip(all, empty);
    drawMsg(painter, bounds, "Rate All", ob::kit::SystemColors::text());
    return;
  }
  // A rating of 7 gives 0.7. Values of 10 and above fill the whole strip, so the split below deals
  // only with fractions between 0 and 1.
  const double r = mRatingValue / 10;
  if (r >= 1) {
    strip(all, filled);
    return;
  }
  // Not a number counts as no rating too: there is nothing to fill.
  if (!(r > 0)) {
    drawMsg(painter, bounds, "Not Rated", ob::kit::SystemColors::disabledText());
    return;
  }
  // Target and source are cut at the same fraction, which keeps the stars in proportion: at 0.7, a
  // control 100 wide shows 70 of its width from the first 140 pixels of a picture 200 wide.
  strip(divideRect(all, r, false), divideRect(filled, r, false));
  strip(divideRect(all, r, true), divideRect(empty, r, true));
}

bool KVRatingStarsCtrl::mouseDown(const ob::kit::Point& at, const ob::kit::Size& size) {
  // The width is a divisor below, so a control without width refuses the click.
  if (!editable_ || size.width <= 0) return false;
  // Half-star steps: the nearest tenth of the width.
  setDoubleValue(std::floor(at.x * 10.0 / size.width + 0.5));
  // Runs after the value is stored, so the action can read the new rating from the sender.
  if (mAction) mAction(*this);
  return true;
}

KVTableCellRatingView::KVTableCellRatingView() : stars_(std::make_unique<KVRatingStarsCtrl>()) {}

KVTableCellRatingView::~KVTableCellRatingView() = default;

void KVTableCellRatingView::draw(Painter& painter, const Rect& bounds) { stars_->drawRect(painter, bounds); }

bool KVTableCellRatingView::mouseDown(const ob::kit::Point& at, const ob::kit::Size& size) {
  return stars_->mouseDown(at, size);
}

ob::kit::CellSpec KVTableCellRatingView::cell(double rating, bool editable,
                                              std::function<void(KVRatingStarsCtrl&)> action) {
  auto view = std::make_shared<KVTableCellRatingView>();
  view->stars()->setDoubleValue(rating);
  view->stars()->setEditable(editable);
  // The default action is an empty function, which mouseDown skips.
  view->stars()->setAction(std::move(action));
  ob::kit::CellSpec cell;
  cell.kind = ob::kit::CellSpec::Kind::Custom;
  cell.drawing = std::move(view);
  return cell;
}
