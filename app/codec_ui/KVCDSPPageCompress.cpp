/*
 * Converts five compressor settings between the page's properties and the effect's argument text.
 * The form edits the properties directly through bindings, so no observers are needed. The number
 * settings are held as doubles for the fields but are whole numbers in the text.
 */
#include "app/codec_ui/KVCDSPPageCompress.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void Layout(KVCDSPPageCompress& page) {
  dsppage::Form form;
  form.wide<kit::Button>("Use the effect's own release timing (URT)", kit::Button::Kind::CheckBox)
      ->bindChecked(page.urt);
  auto* threshold = form.row<kit::TextField>("Threshold:");
  threshold->setFixedWidth(110);
  auto decibels = std::make_shared<KVCDecibelFormatter>();
  decibels->minValue = -60;
  decibels->maxValue = 0;
  threshold->setFormatter(decibels);
  threshold->bindValue(page.threshold);
  form.numberRow("Ratio:", page.ratio, 0, 1, 100, ": 1");
  form.numberRow("Attack:", page.attackMS, 0, 0, 10000, "ms");
  form.numberRow("Release:", page.releaseMS, 0, 0, 100000, "ms");
  page.setView(form.finish(400, 200));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageCompress>("KVCDSPPageCompress", Layout);

}  // namespace

KVCDSPPageCompress::KVCDSPPageCompress() : KVCDSPPageView("KVCDSPPageCompress") {}

void KVCDSPPageCompress::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  // A key that is absent gives the setting's usual value, so null text yields -3 dB, 2:1, 3 ms and
  // 500 ms with the effect's own release timing on. For "urt" any number but 0 counts as on.
  urt = list.findIntValue(L"urt", 1) != 0;
  threshold = static_cast<double>(list.findIntValue(L"threshold", -3));
  ratio = static_cast<double>(list.findIntValue(L"ratio", 2));
  attackMS = static_cast<double>(list.findIntValue(L"attack", 3));
  releaseMS = static_cast<double>(list.findIntValue(L"release", 500));
}

XStr KVCDSPPageCompress::dspArgs() const {
  KVElemValueList list;
  list.addElemIntValue(L"urt", urt.get() ? 1 : 0);
  // Rounds to the nearest whole number, halves away from zero: -3.5 is written as -4.
  list.addElemIntValue(L"threshold", std::llround(threshold.get()));
  list.addElemIntValue(L"ratio", std::llround(ratio.get()));
  list.addElemIntValue(L"attack", std::llround(attackMS.get()));
  list.addElemIntValue(L"release", std::llround(releaseMS.get()));
  return list.mergeToString();
}
