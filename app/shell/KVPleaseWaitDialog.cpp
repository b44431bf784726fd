/*
 * Builds and starts the waiting panel. A layout builder is registered under the same name that the
 * constructor passes to its base; it creates the views, stores borrowed pointers to them in the
 * controller's outlets and hands the view tree over. viewDidLoad then adjusts those outlets.
 */
#include "app/shell/KVPleaseWaitDialog.h"

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/ProgressIndicator.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(KVPleaseWaitDialog& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->setSpacing(12);
  view->addStretch();
  owner.label = view->add<kit::Label>();
  owner.label->setAlignment(kit::TextAlignment::Center);
  owner.label->setWraps(true);
  owner.label->bindText(owner.message);
  auto* bar = view->add<kit::View>(kit::Layout::Horizontal);
  bar->addStretch();
  owner.progress = bar->add<kit::ProgressIndicator>(true);
  owner.progress->setFixedWidth(240);
  bar->addStretch();
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  row->addStretch();
  owner.btnCancel = row->add<kit::Button>("Cancel");
  owner.btnCancel->setKeyEquivalent("Escape");
  owner.btnCancel->setAction([&owner] { owner.onCancelPressed(); });
  row->addStretch();
  view->addStretch();
  view->resize({360, 160});
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<KVPleaseWaitDialog>("KVPleaseWaitDialog", BuildLayout);

}  // namespace

KVPleaseWaitDialog::KVPleaseWaitDialog() : ViewController("KVPleaseWaitDialog") { (void)registered; }

// showCancel() is virtual, so it is read here and not in the constructor, where a subclass's
// override would not yet apply. The outlets are null until BuildLayout has run.
void KVPleaseWaitDialog::viewDidLoad() {
  if (btnCancel) btnCancel->setHidden(!showCancel());
  if (progress) progress->startAnimation();
}
