/*
 * Shows a single verify option as a checkbox and hands "-v" or an empty text to the host when it
 * is clicked.
 */
#include "app/codec_ui/KVCEncoderPageALAC.h"

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Button.h"
#include "app/kit/Resources.h"
#include "engine/pcm/KVElemValueList.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(KVCEncoderPageALAC& owner) {
  EncoderPageLayout layout;
  owner.checkboxVerify = layout.checkBox("Verify the encoded file");
  owner.checkboxVerify->setAction([&owner] { owner.onChange(); });
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageALAC>("KVCEncoderPageALAC", BuildLayout);

}  // namespace

KVCEncoderPageALAC::KVCEncoderPageALAC(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageALAC", host) {
  (void)registered;
}

// The option is found among other elements too, but those are not kept: the next change replaces
// the host's text with this page's own.
void KVCEncoderPageALAC::oneTimeInit() {
  const XStr text = hostText();
  checkboxVerify->setChecked(KVElemValueList(text.p).containsElem(L"v"));
  if (text.IsEmpty()) onChange();
}

XStr KVCEncoderPageALAC::grabEncoderArgs() { return checkboxVerify->checked() ? XStr(L"-v") : XStr(); }
