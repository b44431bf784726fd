/*
 * Turns the page's window length, silence mode and level into effect arguments and back. The level
 * is held twice, in decibels and as an amplitude ratio, and a change to either recomputes the
 * other. The mode is also held twice, as a radio index and as useValues, which enables the two
 * level fields.
 */
#include "app/codec_ui/KVCDSPPageCDHiddenTrackSilenceRemoval.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void Layout(KVCDSPPageCDHiddenTrackSilenceRemoval& page) {
  dsppage::Form form;
  form.numberRow("Remove silence longer than:", page.thresholdMS, 0, 0, 3600000, "ms");
  form.wide<kit::RadioGroup>(std::vector<std::string>{"Digital silence only", "Audio below a level"})
      ->bindSelectedIndex(page.radioMode);
  auto* level = form.row<kit::TextField>("Level:");
  level->setFixedWidth(110);
  auto decibels = std::make_shared<KVCDecibelFormatter>();
  decibels->minValue = -120;
  decibels->maxValue = 0;
  level->setFormatter(decibels);
  level->bindValue(page.decibelVal);
  level->bindEnabled(page.useValues);
  form.numberRow("Level as amplitude:", page.percentVal, 6, 0, 1, "of full scale")->bindEnabled(page.useValues);
  form.note("Removes the silence a CD puts between the last track and a hidden track.");
  page.setView(form.finish(460, 190));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageCDHiddenTrackSilenceRemoval>(
    "KVCDSPPageCDHiddenTrackSilenceRemoval", Layout);

}  // namespace

KVCDSPPageCDHiddenTrackSilenceRemoval::KVCDSPPageCDHiddenTrackSilenceRemoval()
    : KVCDSPPageView("KVCDSPPageCDHiddenTrackSilenceRemoval") {
  // The ratio gets its first value here, from the initial -54 dB, before the observers below are
  // attached.
  changedDecibels();
  watchDB = decibelVal.observe([this](const double&) { changedDecibels(); });
  watchPercent = percentVal.observe([this](const double&) { changedPercent(); });
  watchMode = radioMode.observe([this](const int& mode) { useValues = mode == 1; });
  watchUse = useValues.observe([this](const bool& use) { radioMode = use ? 1 : 0; });
}

void KVCDSPPageCDHiddenTrackSilenceRemoval::changedDecibels() {
  if (updating) return;
  updating = true;
  // Setting percentVal runs its observer, and the flag makes that inner changedPercent return at
  // once. Otherwise the level would be converted back and overwrite the decibels just entered. For
  // -54 dB the ratio is 10^-2.7, about 0.002.
  percentVal = std::pow(10.0, decibelVal.get() / 20);
  updating = false;
}

void KVCDSPPageCDHiddenTrackSilenceRemoval::changedPercent() {
  if (updating) return;
  updating = true;
  decibelVal = 20 * std::log10(percentVal.get());
  updating = false;
}

bool KVCDSPPageCDHiddenTrackSilenceRemoval::dspValidate() {
  // The fields accept 0 ms and 0 dB as their end values, but both are refused here. The level
  // counts only while it is in use.
  if (thresholdMS.get() <= 0) return false;
  return !(useValues.get() && decibelVal.get() >= 0);
}

void KVCDSPPageCDHiddenTrackSilenceRemoval::setDspArgs(const wchar_t* text) {
  const KVElemValueList list = KVElemValueList::withString(text ? text : L"");
  thresholdMS = static_cast<double>(list.findIntValue(L"window", 4000));
  useValues = !list.containsElem(L"digsilence");
  decibelVal = list.findDoubleValue(L"dbsilence", -54);
  percentVal = std::pow(10.0, decibelVal.get() / 20);
}

XStr KVCDSPPageCDHiddenTrackSilenceRemoval::dspArgs() const {
  KVElemValueList list;
  list.addElemIntValue(L"window", std::llround(thresholdMS.get()));
  // The mode is told by which key is present. With digital silence the level is not written, so
  // reading the text back shows -54 dB again.
  if (useValues.get())
    list.addElemDoubleValue(L"dbsilence", decibelVal, 4);
  else
    list.addElem(L"digsilence");
  return list.mergeToString();
}
