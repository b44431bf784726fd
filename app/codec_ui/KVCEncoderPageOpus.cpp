/*
 * Edits the Opus bit rate and rate mode with a slider and a radio group. oneTimeInit loads both
 * from the host's text, the handlers update the label or mode_ and then call onChange, and
 * grabEncoderArgs builds the text from the slider and mode_. The mode numbers are the radio
 * indexes: 0 variable, 1 constrained, 2 constant.
 */
#include "app/codec_ui/KVCEncoderPageOpus.h"

#include <algorithm>
#include <cmath>

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Label.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Resources.h"
#include "app/kit/Slider.h"
#include "engine/pcm/KVElemValueList.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

constexpr int kDefaultBitrate = 128;

void BuildLayout(KVCEncoderPageOpus& owner) {
  EncoderPageLayout layout;
  owner.sliderQuality = layout.sliderRow("Bit rate:");
  owner.sliderQuality->setRange(KVCEncoderPageOpus::kMinBitrate, KVCEncoderPageOpus::kMaxBitrate);
  owner.sliderQuality->onChange = [&owner](double) {
    owner.refreshBitrate();
    owner.onChange();
  };
  owner.labelBitrate = layout.labelRow();
  owner.radioMode = layout.radioRow("Mode:", {"Variable (VBR)", "Constrained variable (CVBR)", "Constant (CBR)"});
  owner.radioMode->onSelect = [&owner](int index) {
    owner.setMode(index);
    owner.onChange();
  };
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageOpus>("KVCEncoderPageOpus", BuildLayout);

}  // namespace

KVCEncoderPageOpus::KVCEncoderPageOpus(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageOpus", host) {
  (void)registered;
}

void KVCEncoderPageOpus::setMode(int mode) {
  mode_ = mode >= 0 && mode <= 2 ? mode : 0;
  radioMode->setSelectedIndex(mode_);
}

void KVCEncoderPageOpus::refreshBitrate() {
  labelBitrate->setText("Bit rate: " +
                        KVStringTools::formatBitRate(static_cast<int>(std::lround(sliderQuality->value())) * 1000));
}

void KVCEncoderPageOpus::oneTimeInit() {
  const XStr text = hostText();
  const KVElemValueList args(text.p);
  int64_t bitrate = args.findIntValue(L"bitrate");
  // Zero or less can't be a bit rate and gives 128; the value is then clamped in 64 bits, so that
  // no huge number wraps before the limits apply.
  if (bitrate <= 0) bitrate = kDefaultBitrate;
  sliderQuality->setValue(static_cast<double>(std::clamp<int64_t>(bitrate, kMinBitrate, kMaxBitrate)));
  if (args.containsElem(L"cvbr"))
    setMode(1);
  else if (args.containsElem(L"hard-cbr"))
    setMode(2);
  else
    setMode(0);
  refreshBitrate();
  if (text.IsEmpty()) onChange();
}

XStr KVCEncoderPageOpus::grabEncoderArgs() {
  KVElemValueList args;
  args.addElemIntValue(L"bitrate", std::lround(sliderQuality->value()));
  // Variable is written as no mode element, which oneTimeInit reads back as mode 0; a slider at
  // 128 with mode 1 gives "bitrate" 128 and "cvbr".
  if (mode_ == 1) args.addElem(L"cvbr");
  if (mode_ == 2) args.addElem(L"hard-cbr");
  return args.mergeToString();
}
