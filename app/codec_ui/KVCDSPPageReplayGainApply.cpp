/*
 * Translates between the effect's argument text and the properties its controls are bound to.
 * Observers on the mode and on the calculate box recompute two further properties, which disable
 * the boxes that do not apply. Tag writing thus depends on calculation, and both depend on mode 0,
 * while the two levels are written in either mode.
 */
#include "app/codec_ui/KVCDSPPageReplayGainApply.h"

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

// Slider and field are bound to the same property, so moving one updates the other; both span -20
// to 20 dB.
void LevelRow(dsppage::Form& form, const std::string& caption, kit::Property<double>& level) {
  auto* row = form.row<kit::View>(caption, kit::Layout::Horizontal);
  row->add<kit::Slider>(-20, 20)->bindValue(level);
  auto* field = row->add<kit::TextField>();
  auto decibels = std::make_shared<KVCDecibelFormatter>();
  decibels->minValue = -20;
  decibels->maxValue = 20;
  field->setFormatter(decibels);
  field->setFixedWidth(90);
  field->bindValue(level);
}

void Layout(KVCDSPPageReplayGainApply& page) {
  dsppage::Form form;
  auto* mode = form.row<kit::PopUpButton>("Amplify by:");
  mode->addItem("The file's ReplayGain values");
  mode->addItem("The levels below only");
  mode->bindSelectedIndex(page.buttonMode);
  auto* calculate = form.wide<kit::Button>("Calculate ReplayGain when the file has none", kit::Button::Kind::CheckBox);
  calculate->bindChecked(page.checkCalculate);
  calculate->bindEnabled(page.calculateEnabled);
  auto* write = form.wide<kit::Button>("Write the calculated values as tags", kit::Button::Kind::CheckBox);
  write->bindChecked(page.checkWriteCalculated);
  write->bindEnabled(page.writeEnabled);
  LevelRow(form, "With ReplayGain:", page.sliderWithRG);
  LevelRow(form, "Without ReplayGain:", page.sliderWithoutRG);
  page.setView(form.finish(480, 190));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageReplayGainApply>("KVCDSPPageReplayGainApply", Layout);

}  // namespace

KVCDSPPageReplayGainApply::KVCDSPPageReplayGainApply() : KVCDSPPageView("KVCDSPPageReplayGainApply") {
  watchMode = buttonMode.observe([this](const int&) { toggleControls(); });
  watchCalculate = checkCalculate.observe([this](const bool&) { toggleControls(); });
}

void KVCDSPPageReplayGainApply::toggleControls() {
  calculateEnabled = buttonMode.get() == 0;
  writeEnabled = buttonMode.get() == 0 && checkCalculate.get();
}

void KVCDSPPageReplayGainApply::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  // Any mode number other than 0 selects item 1, so the pop-up gets no index beyond its two items:
  // 5 becomes 1.
  buttonMode = list.findIntValue(L"mode", 0) != 0 ? 1 : 0;
  // The flag marks the unticked state, so empty text means calculate. dspArgs writes the same
  // spelling, and the two must match.
  checkCalculate = !list.containsElem(L"noclac");
  checkWriteCalculated = list.containsElem(L"writetag");
  sliderWithRG = list.findDoubleValue(L"activedb", 0);
  sliderWithoutRG = list.findDoubleValue(L"nonactivedb", 0);
  // Sets the enabled flags from the loaded values even if none of the assignments above notified
  // an observer.
  toggleControls();
}

XStr KVCDSPPageReplayGainApply::dspArgs() const {
  KVElemValueList list;
  list.addElemIntValue(L"mode", buttonMode.get());
  // The flags count only in mode 0. Mode 1 drops them, so reopening its text shows calculation
  // ticked and tag writing unticked.
  if (buttonMode.get() == 0) {
    if (!checkCalculate.get()) list.addElem(L"noclac");
    if (checkWriteCalculated.get()) list.addElem(L"writetag");
  }
  list.addElemDoubleValue(L"activedb", sliderWithRG, 2);
  list.addElemDoubleValue(L"nonactivedb", sliderWithoutRG, 2);
  return list.mergeToString();
}
