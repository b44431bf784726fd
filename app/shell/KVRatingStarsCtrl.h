#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "app/kit/DrawnView.h"
#include "app/kit/TableView.h"

// A rating of 0 to 10 drawn as five stars (10 = five full stars), filled to the fraction
// the rating gives, or the summary state ("Rate All" over empty stars) for a selection
// of several. When editable, a click sets the rating in half-star steps and sends the
// action. The stars come from the resource image "ratingStars": two strips of equal
// height, five filled stars above five empty ones.
class KVRatingStarsCtrl : public ob::kit::DrawnView {
 public:
  KVRatingStarsCtrl();
  ~KVRatingStarsCtrl() override;

  double doubleValue() const { return mRatingValue; }
  // Stores the rating and draws the control again.
  void setDoubleValue(double value);
  // The rating as an object (a double).
  std::any objectValue() const { return mRatingValue; }
  // Takes the object's number when it is one (double, float, int, long), else ignores it.
  void setObjectValue(const std::any& value);

  bool editable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  bool summary() const { return summary_; }
  void setSummary(bool summary);

  // What a click that set the rating sends, with the control as sender.
  void setAction(std::function<void(KVRatingStarsCtrl& sender)> action) { mAction = std::move(action); }
  bool acceptsFirstResponder() const { return false; }

  // Draws the control into the bounds (the view's own drawing, and a table cell's).
  void drawRect(ob::kit::Painter& painter, const ob::kit::Rect& bounds) const;
  // A left press at the point in bounds of that size: sets the rating when editable;
  // true when it did.
  bool mouseDown(const ob::kit::Point& at, const ob::kit::Size& size);

  // The two parts of a rectangle split at the fraction: the left part keeps the origin
  // with width w * f; the right part starts at w * f measured from 0 (not from the
  // rectangle's x) with the remaining width.
  struct RectF {
    double x = 0, y = 0, width = 0, height = 0;
  };
  static RectF divideRect(const RectF& rect, double fraction, bool right);
  // The text in the colour, centred across the bounds when it is narrower.
  void drawMsg(ob::kit::Painter& painter, const ob::kit::Rect& bounds, const std::string& text,
               ob::kit::Color color) const;

 private:
  double mRatingValue = 0;
  ob::kit::Image mRatingStars;
  std::function<void(KVRatingStarsCtrl&)> mAction;
  bool editable_ = false;
  bool summary_ = false;
};

// The rating cell of a table: it holds a rating control that draws the cell and takes
// its clicks.
class KVTableCellRatingView : public ob::kit::CellDrawing {
 public:
  KVTableCellRatingView();
  ~KVTableCellRatingView() override;
  // The rating control of the cell.
  KVRatingStarsCtrl* stars() const { return stars_.get(); }

  void draw(ob::kit::Painter& painter, const ob::kit::Rect& bounds) override;
  bool mouseDown(const ob::kit::Point& at, const ob::kit::Size& size) override;

  // A cell showing the rating, editable or not.
  static ob::kit::CellSpec cell(double rating, bool editable, std::function<void(KVRatingStarsCtrl&)> action = {});

 private:
  std::unique_ptr<KVRatingStarsCtrl> stars_;
};
