#pragma once

#include <functional>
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
  std::function<void(const std::string& text)> onChange;
};

}  // namespace ob::kit
