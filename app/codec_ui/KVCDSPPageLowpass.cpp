/*
 * Lets the user set one cut-off frequency, read from the effect's argument text into a property
 * that the text field edits and written back as whole hertz; the layout is registered at program
 * start under the name the constructor passes, so the two strings must stay equal.
 */
#include "app/codec_ui/KVCDSPPageLowpass.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCFrequencyFormatter.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void Layout(KVCDSPPageLowpass& page) {
  dsppage::Form form;
  auto* field = form.row<kit::TextField>("Cut-off frequency:");
  field->setFixedWidth(110);
  auto hertz = std::make_shared<KVCFrequencyFormatter>();
  hertz->minValue = 1;
  hertz->maxValue = 192000;
  field->setFormatter(hertz);
  field->bindValue(page.freq);
  form.note("Frequencies above the cut-off are removed.");
  page.setView(form.finish(380, 110));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageLowpass>("KVCDSPPageLowpass", Layout);

}  // namespace

KVCDSPPageLowpass::KVCDSPPageLowpass() : KVCDSPPageView("KVCDSPPageLowpass") {}

void KVCDSPPageLowpass::setDspArgs(const wchar_t* text) {
  const int64_t value = KVElemValueList(text ? text : L"").findIntValue(L"freq");
  // Anything below 1, the field's own minimum, becomes 22050: 0 gives 22050, while 1 stays 1.
  freq = static_cast<double>(value < 1 ? 22050 : value);
}

XStr KVCDSPPageLowpass::dspArgs() const {
  KVElemValueList list;
  list.addElemIntValue(L"freq", std::llround(freq.get()));
  return list.mergeToString();
}
