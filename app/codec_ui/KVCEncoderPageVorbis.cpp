/*
 * Runs one slider that stands for a quality step or a bit rate, depending on the mode and the
 * fine-steps box. The slider holds just an index into the current table, while mQuality and
 * mBitrate keep the exact values, which are what gets written. Since the table fixes the slider's
 * range, mode, channels and scale have to be set before a value is placed on it. The handlers
 * update this state first and then call onChange to report it.
 */
#include "app/codec_ui/KVCEncoderPageVorbis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Resources.h"
#include "app/kit/Slider.h"
#include "engine/pcm/KVElemValueList.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

// One estimate for each quality step, in the same order as coarseQualities (12) and fineQualities
// (45). Quality 0.5 is index 6 on the coarse scale and 24 on the fine one, and both give 160.
const std::vector<int> kCoarseEstimates = {48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 350, 500};
const std::vector<int> kFineEstimates = {48,  52,  56,  60,  64,  68,  72,  76,  80,  84,  88,  92,  96,  100, 104,
                                         108, 112, 116, 120, 124, 128, 136, 144, 152, 160, 168, 176, 184, 192, 200,
                                         208, 216, 224, 232, 240, 248, 256, 278, 302, 326, 350, 388, 425, 462, 500};
// The sizes 7 and 12 are repeated as numbers in updateSliderRange, so adding a rate means changing
// them there too. Both tables have to ascend for the search in setBitrate.
const std::vector<int> kMonoBitrates = {32, 48, 64, 80, 112, 140, 256};
const std::vector<int> kBitrates = {48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 350, 500};

void BuildLayout(KVCEncoderPageVorbis& owner) {
  EncoderPageLayout layout;
  owner.radioMode = layout.radioRow("Target:", {"Quality (VBR)", "Average (ABR)", "Constant (CBR)"});
  owner.radioMode->onSelect = [&owner](int index) { owner.onModeChange(index); };
  owner.slider = layout.sliderRow("");
  owner.slider->onChange = [&owner](double) { owner.onSliderChange(); };
  owner.labelBitrate = layout.labelRow();
  owner.labelBitrate->setIdentifier("labelBitrate");
  owner.labelBitrate2 = layout.labelRow();
  owner.checkboxFine = layout.checkBox("Fine quality steps");
  owner.checkboxFine->setAction([&owner] { owner.onFineToggle(); });
  owner.buttonChannels = layout.popUpRow("Channels:");
  for (const char* title : {"[as source]", "Downmix to mono", "Downmix to stereo"}) owner.buttonChannels->addItem(title);
  owner.buttonChannels->onSelect = [&owner](int) { owner.onChansChange(); };
  owner.buttonFrequency = layout.popUpRow("Resample:");
  owner.buttonFrequency->onSelect = [&owner](int) { owner.onChange(); };
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageVorbis>("KVCEncoderPageVorbis", BuildLayout);

}  // namespace

KVCEncoderPageVorbis::KVCEncoderPageVorbis(KVCEncoderPageHost* host)
    : KVCEncoderPageController("KVCEncoderPageVorbis", host) {
  (void)registered;
}

const std::vector<double>& KVCEncoderPageVorbis::coarseQualities() {
  static const std::vector<double> steps = {-0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
  return steps;
}

const std::vector<double>& KVCEncoderPageVorbis::fineQualities() {
  static const std::vector<double> steps = [] {
    std::vector<double> list;
    // -0.1 to 1.0 in steps of 0.025, computed from whole numbers so that each step is the
    // nearest double to its decimal value.
    for (int i = -4; i <= 40; ++i) list.push_back(i / 40.0);
    return list;
  }();
  return steps;
}

// The index is also the pop-up's item. Item 0 stands for no resampling and is never written.
const std::vector<int>& KVCEncoderPageVorbis::resampleRates() {
  static const std::vector<int> rates = {0, 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000};
  return rates;
}

int KVCEncoderPageVorbis::position() const { return static_cast<int>(std::lround(slider->value())); }

bool KVCEncoderPageVorbis::fineQuality() const { return checkboxFine->checked(); }

// Bit rate modes ignore the scale, so the range changes only in mode 0. The slider is not moved to
// the matching step here; setQuality has to follow.
void KVCEncoderPageVorbis::setFineQuality(bool fine) {
  checkboxFine->setChecked(fine);
  if (mode_ == 0) updateSliderRange();
}

bool KVCEncoderPageVorbis::mono() const { return buttonChannels->indexOfSelectedItem() == 1; }
bool KVCEncoderPageVorbis::stereo() const { return buttonChannels->indexOfSelectedItem() == 2; }

const std::vector<int>& KVCEncoderPageVorbis::bitrateTable() const { return mono() ? kMonoBitrates : kBitrates; }

// A mode outside 0 to 2 becomes 0. Only the range is adjusted, so callers go on to setQuality or
// setBitrate to put the slider in place.
void KVCEncoderPageVorbis::setMode(int mode) {
  mode_ = mode >= 0 && mode <= 2 ? mode : 0;
  radioMode->setSelectedIndex(mode_);
  checkboxFine->setEnabled(mode_ == 0);
  updateSliderRange();
}

void KVCEncoderPageVorbis::updateSliderRange() {
  int n = 12;
  if (mode_ != 0)
    n = mono() ? 7 : 12;
  else if (fineQuality())
    n = 45;
  // Positions count from 0, so 45 steps give the range 0 to 44.
  slider->setRange(0, n - 1);
  slider->setTickMarks(n, true);
}

double KVCEncoderPageVorbis::qualitySliderVal() const {
  const std::vector<double>& steps = fineQuality() ? fineQualities() : coarseQualities();
  const int p = position();
  return p >= 0 && p < static_cast<int>(steps.size()) ? steps[static_cast<size_t>(p)] : 0.0;
}

int KVCEncoderPageVorbis::bitrateSliderVal() const {
  const std::vector<int>& table = bitrateTable();
  const int p = position();
  return p >= 0 && p < static_cast<int>(table.size()) ? table[static_cast<size_t>(p)] : table.front();
}

int KVCEncoderPageVorbis::estimatedBitrate() const {
  const std::vector<int>& table = fineQuality() ? kFineEstimates : kCoarseEstimates;
  const int p = position();
  return p >= 0 && p < static_cast<int>(table.size()) ? table[static_cast<size_t>(p)] : 0;
}

// The slider goes to the first step not below q, but mQuality keeps q itself. On the coarse scale
// 0.43 puts the slider at 0.5 while 0.430 is still what gets written. A q above 1.0 finds no step
// and leaves the slider where it was.
void KVCEncoderPageVorbis::setQuality(double q) {
  const std::vector<double>& steps = fineQuality() ? fineQualities() : coarseQualities();
  for (size_t i = 0; i < steps.size(); ++i) {
    // A small tolerance: a stored 0.45 is the step 0.45 even where the step's double
    // lies a hair below it.
    if (steps[i] >= q - 1e-9) {
      slider->setValue(static_cast<double>(i));
      break;
    }
  }
  mQuality = q;
  updateSliderLabel();
}

// Works like setQuality: 100 in the stereo table moves the slider to 112, index 4, and mBitrate
// stays 100.
void KVCEncoderPageVorbis::setBitrate(int64_t b) {
  const std::vector<int>& table = bitrateTable();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] >= b) {
      slider->setValue(static_cast<double>(i));
      break;
    }
  }
  // The limit keeps the multiplication by 1000 in updateSliderLabel within an int: 1000000 becomes
  // 1000000000, below the maximum of about 2.1 billion.
  mBitrate = static_cast<int>(std::clamp<int64_t>(b, -1000000, 1000000));
  updateSliderLabel();
}

// Switches to the fine scale when q is not a coarse step: 0.3 returns early, 0.45 turns it on. It
// never turns the fine scale off.
void KVCEncoderPageVorbis::autoFineFor(double q) {
  for (double step : coarseQualities())
    if (std::fabs(step - q) < 1e-9) return;
  setFineQuality(true);
}

void KVCEncoderPageVorbis::updateSliderLabel() {
  if (mode_ != 0) {
    labelBitrate->setText(std::string(mode_ == 1 ? "Average" : "Constant") +
                          " Bit Rate: " + KVStringTools::formatBitRate(mBitrate * 1000));
    labelBitrate2->setText("");
    return;
  }
  char text[96];
  std::snprintf(text, sizeof text, "Variable Bit Rate Quality:  -q %.3f", mQuality);
  labelBitrate->setText(text);
  labelBitrate2->setText("[estimated bit rate: " + KVStringTools::formatBitRate(estimatedBitrate() * 1000) + "]");
}

void KVCEncoderPageVorbis::oneTimeInit() {
  const XStr text = hostText();
  const KVElemValueList args(text.p);
  // The channels come first because mono() selects the bit rate table that setMode and setBitrate
  // use below. A downmix value other than 2, or none, means mono.
  if (args.containsElem(L"downmix"))
    buttonChannels->selectItemAtIndex(args.findIntValue(L"downmix") == 2 ? 2 : 1);
  else
    buttonChannels->selectItemAtIndex(0);
  // A "b" element decides for a bit rate mode, even if "q" is present too; "managed" counts only
  // together with it.
  if (args.containsElem(L"b")) {
    setMode(args.containsElem(L"managed") ? 2 : 1);
    setBitrate(args.findIntValue(L"b"));
  } else {
    setMode(0);
    double q = args.containsElem(L"q") ? args.findDoubleValue(L"q") : 0.5;
    // A NaN would fail every comparison with the steps and end up in mQuality, so anything not
    // finite is replaced by the default.
    if (!std::isfinite(q)) q = 0.5;
    // Has to come before setQuality, which searches the scale that is selected at that moment.
    autoFineFor(q);
    setQuality(q);
  }
  for (int rate : resampleRates()) buttonFrequency->addItem(KVStringTools::formatSampleRate(rate));
  const int64_t resample = args.findIntValue(L"resample");
  buttonFrequency->selectItemAtIndex(0);
  for (size_t i = 0; i < resampleRates().size(); ++i)
    if (resampleRates()[i] == resample) buttonFrequency->selectItemAtIndex(static_cast<int>(i));
  // A host without text receives the defaults now; existing text is left as it is until the user
  // changes something.
  if (text.IsEmpty()) onChange();
}

// Writes the stored values, not the slider's step, so a quality or rate between two steps survives
// opening the page and changing another option.
XStr KVCEncoderPageVorbis::grabEncoderArgs() {
  KVElemValueList args;
  if (mode_ != 0) {
    args.addElemIntValue(L"b", mBitrate);
    if (mode_ == 2) args.addElem(L"managed");
  } else {
    args.addElemDoubleValue(L"q", mQuality, 3);
  }
  if (stereo())
    args.addElem(L"downmix", L"2");
  else if (mono())
    args.addElem(L"downmix");
  const int item = buttonFrequency->indexOfSelectedItem();
  if (item >= 1 && item < static_cast<int>(resampleRates().size()))
    args.addElemIntValue(L"resample", resampleRates()[static_cast<size_t>(item)]);
  return args.mergeToString();
}

// Each mode family has its own remembered value, so going from quality to bit rate and back
// restores the earlier quality.
void KVCEncoderPageVorbis::onModeChange(int mode) {
  setMode(mode);
  if (mode_ == 0)
    setQuality(mQuality);
  else
    setBitrate(mBitrate);
  onChange();
}

void KVCEncoderPageVorbis::onSliderChange() {
  if (mode_ != 0)
    setBitrate(bitrateSliderVal());
  else
    setQuality(qualitySliderVal());
  onChange();
}

void KVCEncoderPageVorbis::onChansChange() {
  updateSliderRange();
  onChange();
}

// The scale is not part of the text and mQuality stays the same, so only the slider and label
// change and the host is not told.
void KVCEncoderPageVorbis::onFineToggle() {
  updateSliderRange();
  setQuality(mQuality);
}
