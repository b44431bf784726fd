#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/View.h"

namespace ob::kit {

// A scrolling text of many lines (a log, an error report, a long message).
class TextView : public View {
 public:
  explicit TextView(const std::string& text = {});
  ~TextView() override;

  void setText(const std::string& text);
  std::string text() const;
  void append(const std::string& text);
  void setEditable(bool editable);
  void setMonospaced(bool monospaced);
  // Shows the line (counted from 0) at the top of the view, or as near the top as the
  // lines after it allow; the caret goes to its start.
  void scrollToLine(int line);
  // The line shown at the top of the view now.
  int firstVisibleLine() const;
  std::function<void(const std::string& text)> onChange;

  // The view shows the property and sets it when an edit is committed: when the view
  // loses the focus or the window ends editing (Window::endEditing).
  void bindText(Property<std::string>& text);
  // Commits the text being edited now (to the bound property).
  void commitEditing();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
