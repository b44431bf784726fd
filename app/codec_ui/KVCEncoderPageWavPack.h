#pragma once

#include <vector>

#include "app/codec_ui/KVCEncoderPage.h"

namespace ob::kit {
class Button;
class Label;
class PopUpButton;
class RadioGroup;
class Slider;
}  // namespace ob::kit

// "WavPack": lossless, lossy ("b" in kbit/s) or lossy with a correction file ("c" then
// "b"), the speed ("f", normal, "h", "hh") and verification ("verify").
class KVCEncoderPageWavPack : public KVCEncoderPageController {
 public:
  enum Mode { kLossless = 0, kLossy = 1, kLossyCorrection = 2 };

  explicit KVCEncoderPageWavPack(KVCEncoderPageHost* host);

  // The lossy bit rates of the slider's 22 positions, kbit/s.
  static const std::vector<int>& bitrates();
  int bitrate() const;
  // The first position whose rate is at least the request; above the last nothing moves.
  void setBitrate(int kbps);
  Mode encodingMode() const { return mode_; }
  void setEncodingMode(Mode mode);
  XStr grabEncoderArgs() override;

  ob::kit::RadioGroup* radioMode = nullptr;  // lossless, lossy, lossy with correction file
  ob::kit::Slider* sliderBitrate = nullptr;
  ob::kit::Label* labelSliderLo = nullptr;
  ob::kit::Label* labelSliderHi = nullptr;
  ob::kit::Label* labelSlider = nullptr;
  ob::kit::PopUpButton* buttonMode = nullptr;
  ob::kit::Button* checkboxVerify = nullptr;

 protected:
  void oneTimeInit() override;

 private:
  void refreshLabel();
  Mode mode_ = kLossless;
};
