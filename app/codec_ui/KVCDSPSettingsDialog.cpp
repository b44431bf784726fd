#include "app/codec_ui/KVCDSPSettingsDialog.h"

#include <algorithm>

#include "app/codec_ui/KVCDSPPage.h"
#include "app/codec_ui/KVCDSPPageIndex.h"
#include "app/codec_ui/KVDSPDesc.h"
#include "app/codec_ui/KVDSPSpec.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Window.h"

namespace kit = ob::kit;

KVCDSPSettingsDialog::KVCDSPSettingsDialog() : WindowController("KVCDSPSettingsDialog") {}

KVCDSPSettingsDialog::~KVCDSPSettingsDialog() = default;

std::unique_ptr<kit::Window> KVCDSPSettingsDialog::loadWindow() {
  auto window = std::make_unique<kit::Window>();
  window->setTitle(theDSP ? std::string(theDSP->name.GetUTF8()) + " Settings" : std::string("Effect Settings"));
  kit::View& content = window->contentView();
  content.setMargins(8);
  content.setSpacing(8);
  if (theDSP) {
    auto* title = content.add<kit::Label>(theDSP->name.GetUTF8());
    title->setBold(true);
  }
  pageHost = content.addView(std::make_unique<kit::View>(kit::Layout::Vertical), 1);
  auto* row = content.add<kit::View>(kit::Layout::Horizontal);
  buttonRow = row;
  row->addStretch();
  auto* cancel = row->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([this] { cancelOperation(); });
  auto* ok = row->add<kit::Button>("OK");
  ok->setKeyEquivalent("Return");
  ok->setAction([this] { onOK(); });
  return window;
}

void KVCDSPSettingsDialog::pageViewChanged() {
  if (!pageHost || !mPage) return;
  kit::View& shown = mPage->pageView();
  shown.removeFromSuperview();
  shown.embedInViewV2(*pageHost);
  // The keyboard reaches the page before Cancel and OK, as the eye does: the buttons go
  // last in the order again (a view put into a window comes last). The first focus then
  // lands at the page's top, and a sheet that scrolls opens at its top.
  if (buttonRow) {
    kit::View& content = window().contentView();
    buttonRow = content.addView(content.removeView(buttonRow));
  }
  // The sheet takes the page's size.
  const kit::Size wanted = shown.size();
  const int height = std::max(wanted.height, mPage->requiredHeight());
  pageHost->setMinimumSize({wanted.width, height});
  window().setFrame({0, 0, wanted.width + 16, height + 90});
}

bool KVCDSPSettingsDialog::beginDialogWithParent(kit::Window& parent, std::function<void(int code)> handler) {
  mPage = KVCDSPPageIndex::createForObj(theDSP.get());
  if (!mPage) return false;
  mPage->setDspArgs(spec ? spec->args.p : L"");
  window();
  pageViewChanged();
  beginSheet(parent, std::move(handler));
  return true;
}

void KVCDSPSettingsDialog::onOK() {
  if (!mPage) return;
  // What was typed in the fields is handed over first: the page checks the values the
  // user sees, and a text a field refuses keeps the sheet open.
  if (!flushEdits() || !mPage->dspValidate()) return;
  if (spec) spec->args = mPage->dspArgs();
  endDialog(1);
}

void KVCDSPSettingsDialog::cancelOperation() { endDialog(0); }

bool KVCDSPSettingsDialog::windowCancel(kit::Window&) {
  cancelOperation();
  return true;
}

void KVCDSPSettingsDialog::endDialog(int code) { endSheet(code); }
