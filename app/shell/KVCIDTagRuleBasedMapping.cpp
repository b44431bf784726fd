/*
 * Builds and runs the sheet for editing the mapping rules as plain text. The layout function is
 * registered under the controller's name during static initialisation; it creates the views, ties
 * the text view to content and wires the buttons to onOK and onCancel. Both end the sheet, with
 * code 1 or 0, and the caller decides from that code whether to take content back.
 */
#include "app/shell/KVCIDTagRuleBasedMapping.h"

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Resources.h"
#include "app/kit/TextView.h"
#include "app/kit/Window.h"
#include "app/shell/SheetFallback.h"

namespace kit = ob::kit;

namespace {

std::unique_ptr<kit::Window> BuildWindow(kit::WindowController& controller) {
  // The reference cast throws std::bad_cast if this layout is ever used for another controller
  // class, instead of writing outlets into a wrong object.
  auto& owner = dynamic_cast<KVCIDTagRuleBasedMapping&>(controller);
  auto window = std::make_unique<kit::Window>();
  window->setTitle("Rule-Based Tag Mapping");
  kit::View& view = window->contentView();
  view.setMargins(16);
  view.setSpacing(8);
  view.add<kit::Label>("One rule per line:");
  owner.textView = static_cast<kit::TextView*>(view.addView(std::make_unique<kit::TextView>(), 1));
  owner.textView->setMonospaced(true);
  owner.textView->bindText(owner.content);
  auto* row = view.add<kit::View>(kit::Layout::Horizontal);
  row->addStretch();
  owner.btnCancel = row->add<kit::Button>("Cancel");
  owner.btnCancel->setKeyEquivalent("Escape");
  owner.btnCancel->setAction([&owner] { owner.onCancel(); });
  owner.btnOK = row->add<kit::Button>("OK");
  // Return types a new line in the rules; Ctrl+Return is OK.
  owner.btnOK->setKeyEquivalent("Ctrl+Return");
  owner.btnOK->setAction([&owner] { owner.onOK(); });
  window->setFrame({0, 0, 520, 360});
  return window;
}

// The name must equal the one the constructor hands to WindowController.
const bool registered = kit::Resources::registerWindowLayout("KVCIDTagRuleBasedMapping", BuildWindow);

}  // namespace

KVCIDTagRuleBasedMapping::KVCIDTagRuleBasedMapping() : WindowController("KVCIDTagRuleBasedMapping") {
  (void)registered;
}

void KVCIDTagRuleBasedMapping::onOK() {
  // The text view gives up the focus, so that what is being typed reaches content.
  window().endEditing();
  SheetFallback::endSheet(window(), 1);
}

// No endEditing here, unlike onOK: an edit in progress is not pushed into content.
void KVCIDTagRuleBasedMapping::onCancel() { SheetFallback::endSheet(window(), 0); }
