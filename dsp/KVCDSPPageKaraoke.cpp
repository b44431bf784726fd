/*
 * Maps one optional element of the settings text to a pair of radio states, which each function
 * here writes together so that exactly one of them stays checked.
 */
#include "dsp/KVCDSPPageKaraoke.h"

#include "engine/pcm/KVElemValueList.h"

namespace {
// The element of instrument removal in the effect's settings text.
constexpr const wchar_t* kInstrumentElement = L"i";
}  // namespace

KVCDSPPageKaraoke::KVCDSPPageKaraoke() { radioKaraoke.setChecked(true); }

void KVCDSPPageKaraoke::setDspArgs(const wchar_t* text) {
  // A null text counts as empty and therefore selects voice removal.
  const KVElemValueList list(text ? text : L"");
  const bool instrument = list.containsElem(kInstrumentElement);
  radioInstrument.setChecked(instrument);
  radioKaraoke.setChecked(!instrument);
}

XStr KVCDSPPageKaraoke::dspArgs() const {
  KVElemValueList list;
  // Only radioInstrument is consulted, since voice removal is expressed by leaving the element
  // out.
  if (radioInstrument.checked())
    list.addElem(kInstrumentElement);
  return list.mergeToString();
}

void KVCDSPPageKaraoke::onRadioKaraoke() {
  radioKaraoke.setChecked(true);
  radioInstrument.setChecked(false);
}

void KVCDSPPageKaraoke::onRadioInstrument() {
  radioInstrument.setChecked(true);
  radioKaraoke.setChecked(false);
}
