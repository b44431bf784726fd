/*
 * Converts the fade effect's argument text to four bound properties and back, and lays out the
 * check boxes and length fields that edit them. Lengths are in milliseconds, and the words
 * nofadein and nofadeout appear just while their box is unchecked, so text without them means both
 * fades are on.
 */
#include "app/codec_ui/KVCDSPPageFade.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void Layout(KVCDSPPageFade& page) {
  dsppage::Form form;
  form.wide<kit::Button>("Fade in", kit::Button::Kind::CheckBox)->bindChecked(page.checkFadeIn);
  form.numberRow("Fade-in length:", page.editFadeIn, 0, 0, 3600000, "ms")->bindEnabled(page.checkFadeIn);
  form.lastCaption->bindEnabled(page.checkFadeIn);
  form.wide<kit::Button>("Fade out", kit::Button::Kind::CheckBox)->bindChecked(page.checkFadeOut);
  form.numberRow("Fade-out length:", page.editFadeOut, 0, 0, 3600000, "ms")->bindEnabled(page.checkFadeOut);
  form.lastCaption->bindEnabled(page.checkFadeOut);
  page.setView(form.finish(380, 170));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageFade>("KVCDSPPageFade", Layout);

}  // namespace

KVCDSPPageFade::KVCDSPPageFade() : KVCDSPPageView("KVCDSPPageFade") {}

// Null text is read as an empty list, which gives 6000 ms for both lengths and both boxes checked.
void KVCDSPPageFade::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  editFadeIn = static_cast<double>(list.findIntValue(L"inlengthms", 6000));
  editFadeOut = static_cast<double>(list.findIntValue(L"outlengthms", 6000));
  checkFadeIn = !list.containsElem(L"nofadein");
  checkFadeOut = !list.containsElem(L"nofadeout");
}

XStr KVCDSPPageFade::dspArgs() const {
  KVElemValueList list;
  // The lengths are written even for a fade that is off, so a length survives switching its fade
  // off and on again.
  list.addElemIntValue(L"inlengthms", std::llround(editFadeIn.get()));
  list.addElemIntValue(L"outlengthms", std::llround(editFadeOut.get()));
  if (!checkFadeIn.get()) list.addElem(L"nofadein");
  if (!checkFadeOut.get()) list.addElem(L"nofadeout");
  return list.mergeToString();
}
