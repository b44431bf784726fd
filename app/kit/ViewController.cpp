#include "app/kit/ViewController.h"

#include "app/kit/Resources.h"

namespace ob::kit {

ViewController::ViewController(std::string layoutName) : layoutName_(std::move(layoutName)) {}

ViewController::~ViewController() = default;

View& ViewController::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    if (!view_) view_ = std::make_unique<View>();
    loading_ = false;
    viewDidLoad();
  }
  // A layout that asks for the view while building it gets an empty one to fill.
  if (!view_) view_ = std::make_unique<View>();
  return *view_;
}

void ViewController::setView(std::unique_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() {
  if (!layoutName_.empty()) Resources::buildLayout(layoutName_, *this);
}

}  // namespace ob::kit
