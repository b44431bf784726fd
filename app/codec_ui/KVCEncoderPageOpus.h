#pragma once

#include "app/codec_ui/KVCEncoderPage.h"

namespace ob::kit {
class Label;
class RadioGroup;
class Slider;
}  // namespace ob::kit

// "Opus": the bit rate ("bitrate" in kbit/s) and the rate mode: variable (nothing more),
// constrained variable ("cvbr") or hard constant ("hard-cbr").
class KVCEncoderPageOpus : public KVCEncoderPageController {
 public:
  // The range of the encoder's bit rates, kbit/s.
  static constexpr int kMinBitrate = 6;
  static constexpr int kMaxBitrate = 510;

  explicit KVCEncoderPageOpus(KVCEncoderPageHost* host);

  int mode() const { return mode_; }
  void setMode(int mode);
  void refreshBitrate();
  XStr grabEncoderArgs() override;

  ob::kit::Slider* sliderQuality = nullptr;
  ob::kit::Label* labelBitrate = nullptr;
  ob::kit::RadioGroup* radioMode = nullptr;  // tags 0 VBR, 1 CVBR, 2 CBR

 protected:
  void oneTimeInit() override;

 private:
  int mode_ = 0;
};
