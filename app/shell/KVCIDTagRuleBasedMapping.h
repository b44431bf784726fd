#pragma once

#include <string>

#include "app/kit/Property.h"
#include "app/kit/WindowController.h"

namespace ob::kit {
class Button;
class TextView;
}  // namespace ob::kit

// The sheet in which the user edits the rule-based tag-mapping text of the ID tag
// processing effect. The caller sets content, shows the window as a sheet
// (SheetFallback::beginSheet) and on code 1 takes content back; Cancel (Escape) ends it
// with 0 and leaves the caller's text alone.
class KVCIDTagRuleBasedMapping : public ob::kit::WindowController {
 public:
  KVCIDTagRuleBasedMapping();

  // The rules text; the text view shows it and sets it when an edit is committed.
  ob::kit::Property<std::string> content;
  const std::string& getContent() const { return content.get(); }
  void setContent(const std::string& text) { content = text; }

  // OK: the edit in progress is committed to content first; the sheet ends with 1.
  void onOK();
  void onCancel();

  // Outlets, set by the layout.
  ob::kit::TextView* textView = nullptr;
  ob::kit::Button* btnOK = nullptr;
  ob::kit::Button* btnCancel = nullptr;
};
