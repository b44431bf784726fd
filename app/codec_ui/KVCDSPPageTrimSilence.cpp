/*
 * Holds the trim settings as properties and converts them to and from the argument text. The level
 * exists twice, in decibels and in percent: an observer on each updates the other, and only the
 * decibel value is saved. The mode decides whether the two level fields take input.
 */
#include "app/codec_ui/KVCDSPPageTrimSilence.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"
#include "sync/KVAudioProperties.h"

namespace kit = ob::kit;
using dsppage::Form;

namespace {

// The percent field shows two decimals.
double Percent(double decibels) { return std::round(KVUnitConvert::dBToPercent(decibels) * 100) / 100; }

void Layout(KVCDSPPageTrimSilence& page) {
  Form form;
  form.wide<kit::Button>("Trim silence at the beginning", kit::Button::Kind::CheckBox)->bindChecked(page.checkTrimBegin);
  form.wide<kit::Button>("Trim silence at the end", kit::Button::Kind::CheckBox)->bindChecked(page.checkTrimEnd);
  form.wide<kit::RadioGroup>(std::vector<std::string>{"Trim digital silence only (all samples zero)",
                                                      "Trim audio below a level"})
      ->bindSelectedIndex(page.trimMode);
  form.numberRow("Level:", page.editBelowDB, 2, -120, 0, "dB")->bindEnabled(page.levelEnabled);
  form.lastCaption->bindEnabled(page.levelEnabled);
  form.numberRow("Level as percent:", page.editBelowPercent, 2, 0, 100, "%")->bindEnabled(page.levelEnabled);
  form.lastCaption->bindEnabled(page.levelEnabled);
  form.numberRow("Threshold:", page.editThreshold, 0, 1, 100000, "ms");
  form.note("Silence ends where the audio stays above the level for the threshold.");
  page.setView(form.finish(460, 250));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageTrimSilence>("KVCDSPPageTrimSilence", Layout);

}  // namespace

KVCDSPPageTrimSilence::KVCDSPPageTrimSilence() : KVCDSPPageView("KVCDSPPageTrimSilence") {
  // Runs before the observers are attached, so the starting percentage is derived from -54 dB
  // without being converted back.
  editBelowPercent = Percent(editBelowDB);
  watchDB = editBelowDB.observe([this](const double& decibels) {
    // The flag is set while the other observer writes, so a change is converted once. Without it
    // the percentage, rounded to two decimals, would be turned back into decibels and shift the
    // level the user typed.
    if (updating) return;
    updating = true;
    editBelowPercent = Percent(decibels);
    updating = false;
  });
  watchPercent = editBelowPercent.observe([this](const double& percent) {
    if (updating) return;
    updating = true;
    editBelowDB = KVUnitConvert::percentToDB(percent);
    updating = false;
  });
  watchMode = trimMode.observe([this](const int& mode) { levelEnabled = mode != 0; });
}

void KVCDSPPageTrimSilence::setTrimDigiSilence(bool digital) { trimMode = digital ? 0 : 1; }

void KVCDSPPageTrimSilence::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  // Both ends are trimmed unless a flag switches one off, so empty text trims beginning and end.
  checkTrimBegin = !list.containsElem(L"nobegin");
  checkTrimEnd = !list.containsElem(L"noend");
  setTrimDigiSilence(list.containsElem(L"digsilence"));
  double level = list.findDoubleValue(L"dbsilence");
  // A level of 0 counts as not given and becomes -54 dB; the threshold below treats 0 the same way
  // and becomes 50 ms.
  editBelowDB = level == 0 ? -54.0 : level;
  const int64_t threshold = list.findIntValue(L"threshold");
  editThreshold = static_cast<double>(threshold == 0 ? 50 : threshold);
}

XStr KVCDSPPageTrimSilence::dspArgs() const {
  KVElemValueList list;
  if (!checkTrimBegin.get()) list.addElem(L"nobegin");
  if (!checkTrimEnd.get()) list.addElem(L"noend");
  if (trimDigiSilence()) list.addElem(L"digsilence");
  // Written in digital mode too, so the level is still there when the user switches back.
  list.addElemDoubleValue(L"dbsilence", editBelowDB, 2);
  list.addElemIntValue(L"threshold", std::llround(editThreshold.get()));
  return list.mergeToString();
}
