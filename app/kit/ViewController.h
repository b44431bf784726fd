#pragma once

#include <memory>
#include <string>

#include "app/kit/View.h"

namespace ob::kit {

// Runs one view (a panel, a settings page, a cell): makes it on first use and keeps the
// state the view shows. The view is built by loadView(): a subclass overrides it, or
// leaves the default, which builds the layout registered with Resources under
// layoutName() (by convention the class's name), and falls back to an empty view.
// viewDidLoad() runs once after that, when the outlets are set.
//
//   class WLMessageView : public kit::ViewController {
//    public:
//     WLMessageView() : ViewController("WLMessageView") {}
//     kit::Property<std::string> message;
//     kit::Label* label = nullptr;  // an outlet, set by the layout
//   };
//   // in WLMessageView.cpp:
//   const bool registered = kit::Resources::registerLayout<WLMessageView>("WLMessageView",
//       [](WLMessageView& owner) { ... owner.setView(std::move(view)); });
class ViewController {
 public:
  explicit ViewController(std::string layoutName = {});
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  const std::string& layoutName() const { return layoutName_; }
  // The view, made on first use.
  View& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  // Sets the view (what a layout or loadView does).
  void setView(std::unique_ptr<View> view);

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

 protected:
  virtual void loadView();
  virtual void viewDidLoad() {}

 private:
  std::string layoutName_;
  std::string title_;
  std::unique_ptr<View> view_;
  bool loading_ = false;
};

}  // namespace ob::kit
