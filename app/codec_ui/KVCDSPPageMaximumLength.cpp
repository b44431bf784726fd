/*
 * Edits two limits on the output length, a time and a share of the track, which the argument text
 * carries as whole numbers under "lengthms" and "lengthpc".
 */
#include "app/codec_ui/KVCDSPPageMaximumLength.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void Layout(KVCDSPPageMaximumLength& page) {
  dsppage::Form form;
  // The upper bound of 86400000 ms is 24 hours.
  form.numberRow("Maximum length:", page.editMS, 0, 0, 86400000, "ms");
  form.numberRow("Or at most:", page.editPercent, 0, 0, 100, "% of the track");
  form.note("The output is cut after the shorter of the two.");
  page.setView(form.finish(380, 130));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageMaximumLength>("KVCDSPPageMaximumLength", Layout);

}  // namespace

KVCDSPPageMaximumLength::KVCDSPPageMaximumLength() : KVCDSPPageView("KVCDSPPageMaximumLength") {}

void KVCDSPPageMaximumLength::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  // The fallbacks 30000 and 100 repeat the initial values in the header, so text without these
  // keys gives the same page as a new one; change them together.
  editMS = static_cast<double>(list.findIntValue(L"lengthms", 30000));
  editPercent = static_cast<double>(list.findIntValue(L"lengthpc", 100));
}

XStr KVCDSPPageMaximumLength::dspArgs() const {
  KVElemValueList list;
  list.addElemIntValue(L"lengthms", std::llround(editMS.get()));
  list.addElemIntValue(L"lengthpc", std::llround(editPercent.get()));
  return list.mergeToString();
}
