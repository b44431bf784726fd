/*
 * Lays out a message panel as one centred, wrapping, selectable label bound to the message
 * property, so that text set later shows without a new layout.
 */
#include "app/shell/WLMessageView.h"

#include "app/kit/Label.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(WLMessageView& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->addStretch();
  owner.label = view->add<kit::Label>();
  owner.label->setWraps(true);
  owner.label->setAlignment(kit::TextAlignment::Center);
  owner.label->setSelectable(true);
  owner.label->setExpands(true, false);
  owner.label->bindText(owner.message);
  view->addStretch();
  view->resize({480, 200});
  owner.setView(std::move(view));
}

// Registered during static initialisation, under the same name that the constructor hands to
// ViewController.
const bool registered = kit::Resources::registerLayout<WLMessageView>("WLMessageView", BuildLayout);

}  // namespace

WLMessageView::WLMessageView() : ViewController("WLMessageView") { (void)registered; }

WLMessageView::WLMessageView(const std::string& text) : WLMessageView() { message = text; }
