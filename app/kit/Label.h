#pragma once

#include <functional>
#include <string>

#include "app/kit/RichText.h"
#include "app/kit/View.h"

namespace ob::kit {

// A text that is shown, not edited (plain or rich). Links in rich text open through
// onLinkActivated, by default in the user's browser (Workspace::openURL).
class Label : public View {
 public:
  explicit Label(const std::string& text = {});
  ~Label() override;

  void setText(const std::string& text);
  std::string text() const;  // the plain characters, also of rich text
  void setRichText(const RichText& text);
  // Long texts break into lines at the label's width.
  void setWraps(bool wraps);
  // The user can select and copy the text.
  void setSelectable(bool selectable);
  void setAlignment(TextAlignment alignment);
  void setFontSize(double points);
  void setBold(bool bold);
  void setTextColor(Color color);

  // The label shows the property's text.
  void bindText(Property<std::string>& text);

  std::function<void(const std::string& url)> onLinkActivated;
};

}  // namespace ob::kit
