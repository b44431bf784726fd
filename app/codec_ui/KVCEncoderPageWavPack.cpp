/*
 * Edits the mode, lossy bit rate, speed and verify option of WavPack. The bit rate lives only in
 * the slider, as an index into bitrates(), and the mode in mode_; both setters refresh the label
 * that depends on them. Handlers change the controls first and then call onChange, so the text is
 * taken from their new state.
 */
#include "app/codec_ui/KVCEncoderPageWavPack.h"

#include <algorithm>
#include <cmath>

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

// Places the slider while the mode is lossless, so that a switch to a lossy mode starts from 800.
constexpr int kLosslessBitrate = 800;

void BuildLayout(KVCEncoderPageWavPack& owner) {
  using Page = KVCEncoderPageWavPack;
  EncoderPageLayout layout;
  owner.radioMode = layout.radioRow("Mode:", {"Lossless", "Lossy", "Lossy with correction file"});
  owner.radioMode->onSelect = [&owner](int index) {
    // The radio index is cast straight to Mode, so the order of the three titles has to follow the
    // enum's values.
    owner.setEncodingMode(static_cast<Page::Mode>(index));
    owner.onChange();
  };
  owner.sliderBitrate = layout.sliderRow("Bit rate:");
  owner.sliderBitrate->setRange(0, static_cast<double>(Page::bitrates().size() - 1));
  owner.sliderBitrate->setTickMarks(static_cast<int>(Page::bitrates().size()), true);
  owner.sliderBitrate->onChange = [&owner](double) {
    // Reading the rate and setting it again moves the slider exactly onto a step and updates the
    // label.
    owner.setBitrate(owner.bitrate());
    owner.onChange();
  };
  layout.sliderEnds(&owner.labelSliderLo, &owner.labelSliderHi, "24 kbps", "9600 kbps");
  owner.labelSlider = layout.labelRow();
  owner.buttonMode = layout.popUpRow("Speed:");
  for (const char* title : {"Fast", "Normal", "High", "Very High"}) owner.buttonMode->addItem(title);
  owner.buttonMode->onSelect = [&owner](int) { owner.onChange(); };
  owner.checkboxVerify = layout.checkBox("Verify the encoded file");
  owner.checkboxVerify->setAction([&owner] { owner.onChange(); });
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageWavPack>("KVCEncoderPageWavPack", BuildLayout);

}  // namespace

KVCEncoderPageWavPack::KVCEncoderPageWavPack(KVCEncoderPageHost* host)
    : KVCEncoderPageController("KVCEncoderPageWavPack", host) {
  (void)registered;
}

// Has to ascend for the search in setBitrate. The first and last rates also appear as fixed texts
// at the slider's ends.
const std::vector<int>& KVCEncoderPageWavPack::bitrates() {
  static const std::vector<int> rates = {24,  40,  60,  80,  96,  128, 160,  192,  224,  320,  400,
                                         500, 600, 700, 800, 900, 1200, 1800, 2400, 3200, 4800, 9600};
  return rates;
}

// The position is rounded and held within the table, so the result is one of the listed rates.
int KVCEncoderPageWavPack::bitrate() const {
  const long position = std::lround(sliderBitrate->value());
  if (position < 0) return bitrates().front();
  if (position >= static_cast<long>(bitrates().size())) return bitrates().back();
  return bitrates()[static_cast<size_t>(position)];
}

// Picks the first rate not below kbps: 100 becomes 128, at index 5. Above 9600 nothing matches,
// and slider and label stay as they were.
void KVCEncoderPageWavPack::setBitrate(int kbps) {
  for (size_t i = 0; i < bitrates().size(); ++i) {
    if (bitrates()[i] >= kbps) {
      sliderBitrate->setValue(static_cast<double>(i));
      refreshLabel();
      return;
    }
  }
}

void KVCEncoderPageWavPack::setEncodingMode(Mode mode) {
  mode_ = mode;
  radioMode->setSelectedIndex(mode);
  const bool lossy = mode != kLossless;
  sliderBitrate->setEnabled(lossy);
  labelSliderLo->setEnabled(lossy);
  labelSliderHi->setEnabled(lossy);
  refreshLabel();
}

void KVCEncoderPageWavPack::refreshLabel() {
  labelSlider->setText(mode_ == kLossless ? std::string()
                                          : "Lossy Bit Rate:  " + KVStringTools::formatBitRate(bitrate() * 1000));
}

void KVCEncoderPageWavPack::oneTimeInit() {
  const XStr text = hostText();
  const KVElemValueList args(text.p);
  const int64_t b = args.findIntValue(L"b");
  // A positive "b" is what makes the mode lossy; "c" without it still loads as lossless.
  if (b >= 1) {
    setEncodingMode(args.containsElem(L"c") ? kLossyCorrection : kLossy);
    // The cap keeps the 64-bit value within an int before the cast.
    setBitrate(static_cast<int>(std::min<int64_t>(b, 1 << 30)));
  } else {
    setEncodingMode(kLossless);
    setBitrate(kLosslessBitrate);
  }
  // Normal speed has no element of its own, so it is the default here and writes nothing in
  // grabEncoderArgs. If several are present, "f" wins over "h" and "h" over "hh".
  int speed = 1;
  if (args.containsElem(L"f"))
    speed = 0;
  else if (args.containsElem(L"h"))
    speed = 2;
  else if (args.containsElem(L"hh"))
    speed = 3;
  buttonMode->selectItemAtIndex(speed);
  checkboxVerify->setChecked(args.containsElem(L"verify"));
  if (text.IsEmpty()) onChange();
}

XStr KVCEncoderPageWavPack::grabEncoderArgs() {
  KVElemValueList args;
  if (mode_ == kLossyCorrection) args.addElem(L"c");
  // The rate comes from the slider, so a loaded value between two steps is written as the step
  // above it.
  if (mode_ != kLossless) args.addElemIntValue(L"b", bitrate());
  switch (buttonMode->indexOfSelectedItem()) {
    case 0:
      args.addElem(L"f");
      break;
    case 2:
      args.addElem(L"h");
      break;
    case 3:
      args.addElem(L"hh");
      break;
    default:
      break;
  }
  if (checkboxVerify->checked()) args.addElem(L"verify");
  return args.mergeToString();
}
