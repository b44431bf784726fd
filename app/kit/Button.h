#pragma once

#include <functional>
#include <string>

#include "app/kit/Image.h"
#include "app/kit/View.h"

namespace ob::kit {

// A push button, a check box, or a small square tool button (a "?" help button, an icon).
//
// Key equivalents: a button whose key equivalent is "Return" is its window's default
// button (Return or Enter presses it when the focused view does not take the key);
// "Escape" makes it the cancel button; "Ctrl+S" and the like press it from anywhere in
// its window.
class Button : public View {
 public:
  enum class Kind { Push, CheckBox, Tool };

  explicit Button(const std::string& title = {}, Kind kind = Kind::Push);
  ~Button() override;

  Kind kind() const;
  void setTitle(const std::string& title);
  std::string title() const;
  void setImage(const Image& image);
  // What a click does.
  void setAction(std::function<void()> action);
  // The check box's (or a toggle tool button's) on state; checked means on.
  bool checked() const;
  void setChecked(bool checked);
  // A tool button that stays down while on.
  void setCheckable(bool checkable);
  void setKeyEquivalent(const std::string& key);
  const std::string& keyEquivalent() const;
  // As if the user clicked it: nothing when it is disabled or hidden.
  void performClick();

  // A check box follows the property and sets it when clicked.
  void bindChecked(Property<bool>& checked);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
