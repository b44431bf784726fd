/*
 * Wraps the naming template panel in a window with Cancel and OK, and passes the caller's reads
 * and writes of the template and base folder on to that panel. The panel exists from construction,
 * so values can be set before the window loads; windowDidLoad then puts its view into the space
 * that loadWindow set aside. Both buttons lead to endDialog, which ends the sheet with 1 for OK
 * and 0 for Cancel.
 */
#include "app/sync_ui/KVCDynamicNamingDialogV2.h"

#include "app/kit/Button.h"
#include "app/kit/View.h"
#include "app/kit/Window.h"
#include "app/shell/SheetFallback.h"
#include "app/sync_ui/KVCDynamicNamingPanel.h"

namespace kit = ob::kit;

KVCDynamicNamingDialogV2::KVCDynamicNamingDialogV2()
    : KVCDynamicNamingDialogV2(std::make_shared<KVCDynamicNamingDialogV2_Context>(), false) {}

KVCDynamicNamingDialogV2::KVCDynamicNamingDialogV2(std::shared_ptr<KVCDynamicNamingDialogV2_Context> context,
                                                   bool folderPicker)
    : WindowController("KVCDynamicNamingDialogV2"),
      panel_(std::make_unique<KVCDynamicNamingPanel>(std::move(context), folderPicker)) {}

// Defined here, where KVCDynamicNamingPanel is a complete type, because the unique_ptr has to
// delete it.
KVCDynamicNamingDialogV2::~KVCDynamicNamingDialogV2() = default;

std::unique_ptr<kit::Window> KVCDynamicNamingDialogV2::loadWindow() {
  auto window = std::make_unique<kit::Window>();
  window->setTitle("Naming");
  kit::View& view = window->contentView();
  view.setMargins(16);
  view.setSpacing(10);
  content = view.addView(std::make_unique<kit::View>(kit::Layout::Vertical), 1);
  auto* row = view.add<kit::View>(kit::Layout::Horizontal);
  row->setMargins(0);
  row->addStretch();
  auto* cancel = row->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([this] { onCancel(); });
  auto* ok = row->add<kit::Button>("OK");
  ok->setKeyEquivalent("Return");
  ok->setAction([this] { onOK(); });
  window->setFrame({0, 0, 640, 270});
  return window;
}

void KVCDynamicNamingDialogV2::windowDidLoad() {
  panel_->view().embedInView(*content);
  if (!windowTitle.empty()) window().setTitle(windowTitle);
}

// A refused commit on OK returns before the flag is set, so the sheet stays up and OK can be tried
// again; on Cancel a refusal is passed over.
void KVCDynamicNamingDialogV2::endDialog(int code) {
  if (didEndDialog_) return;
  // The template being typed commits first; on Cancel, whatever it holds.
  if (!window().endEditing(code == 1 ? ob::kit::Window::EditingRefusal::Tell : ob::kit::Window::EditingRefusal::Quietly) &&
      code == 1)
    return;
  // Set before endSheet, so that a further call made while the sheet closes returns at the top.
  didEndDialog_ = true;
  SheetFallback::endSheet(window(), code);
}

const std::shared_ptr<KVCDynamicNamingDialogV2_Context>& KVCDynamicNamingDialogV2::context() const {
  return panel_->context();
}
std::string KVCDynamicNamingDialogV2::curPattern() const { return panel_->curPattern.get(); }
void KVCDynamicNamingDialogV2::setCurPattern(const std::string& pattern) { panel_->curPattern = pattern; }
void KVCDynamicNamingDialogV2::fixBaseLocationURL() { panel_->fixBaseLocationURL(); }
std::string KVCDynamicNamingDialogV2::baseLocation() const { return panel_->baseLocation.get(); }
// The panel's observer of baseLocation clears baseLocationURL, so a caller that sets both must set
// the URL last.
void KVCDynamicNamingDialogV2::setBaseLocation(const std::string& location) { panel_->baseLocation = location; }
std::optional<std::string> KVCDynamicNamingDialogV2::baseLocationURL() const { return panel_->baseLocationURL; }
void KVCDynamicNamingDialogV2::setBaseLocationURL(std::optional<std::string> url) {
  panel_->baseLocationURL = std::move(url);
}
