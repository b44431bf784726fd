/*
 * Builds a small sheet around one encoder's settings page and closes it with a result code. The
 * layout registered under the class name makes the window and fills the codecPageHost outlet;
 * windowDidLoad then creates the page for encoderName and embeds it there, so encoderName has to
 * be set before the window loads. OK and Cancel both finish through end, which lets only the first
 * call through.
 */
#include "app/codec_ui/KVCEncoderSettingsPopup.h"

#include "app/codec_ui/KVCEncoderPageIndex.h"
#include "app/kit/Button.h"
#include "app/kit/Resources.h"
#include "app/kit/Window.h"
#include "app/shell/SheetFallback.h"

namespace kit = ob::kit;

namespace {

std::unique_ptr<kit::Window> BuildWindow(kit::WindowController& controller) {
  // The cast throws std::bad_cast for a controller of another class, so this layout serves only
  // this popup.
  auto& owner = dynamic_cast<KVCEncoderSettingsPopup&>(controller);
  auto window = std::make_unique<kit::Window>();
  window->setTitle("Encoder Settings");
  kit::View& view = window->contentView();
  view.setMargins(16);
  view.setSpacing(8);
  auto pageArea = std::make_unique<kit::View>(kit::Layout::Vertical);
  pageArea->setIdentifier("codecPageHost");
  pageArea->setExpands(true, true);
  owner.codecPageHost = view.addView(std::move(pageArea), 1);
  auto* row = view.add<kit::View>(kit::Layout::Horizontal);
  row->addStretch();
  auto* cancel = row->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([&owner] { owner.cancelOperation(); });
  auto* ok = row->add<kit::Button>("OK");
  ok->setKeyEquivalent("Return");
  ok->setAction([&owner] { owner.onOK(); });
  window->setFrame({0, 0, 560, 340});
  return window;
}

const bool registered = kit::Resources::registerWindowLayout("KVCEncoderSettingsPopup", BuildWindow);

}  // namespace

KVCEncoderSettingsPopup::KVCEncoderSettingsPopup() : WindowController("KVCEncoderSettingsPopup") { (void)registered; }

KVCEncoderSettingsPopup::~KVCEncoderSettingsPopup() = default;

void KVCEncoderSettingsPopup::windowDidLoad() {
  encoderPage = KVCEncoderPageIndex::createFor(encoderName, this);
  if (encoderPage && codecPageHost) encoderPage->pageView().embedInView(*codecPageHost);
}

void KVCEncoderSettingsPopup::onOK() {
  if (!window().endEditing()) return;
  if (encoderPage) {
    // A page that returns no answer does not block closing; only an explicit false does.
    if (std::optional<bool> valid = encoderPage->pageValidate(); valid && !*valid) return;
    encoderPage->pageWillClose();
  }
  end(1);
}

void KVCEncoderSettingsPopup::end(int code) {
  if (done) return;
  done = true;
  SheetFallback::endSheet(window(), code);
}
