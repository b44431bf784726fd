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

// "Ogg Vorbis": one slider for variable bit rate by quality ("q", -0.1 to 1.0, on a
// coarse or a fine scale), average ("b") or constant ("b" and "managed") bit rate, then a
// downmix ("downmix", "2" for stereo) and resampling ("resample" in Hz).
class KVCEncoderPageVorbis : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageVorbis(KVCEncoderPageHost* host);

  static const std::vector<double>& coarseQualities();
  static const std::vector<double>& fineQualities();
  static const std::vector<int>& resampleRates();

  int mode() const { return mode_; }
  void setMode(int mode);
  double quality() const { return mQuality; }
  void setQuality(double quality);
  int bitrate() const { return mBitrate; }
  void setBitrate(int64_t kbps);
  bool fineQuality() const;
  void setFineQuality(bool fine);
  bool mono() const;
  bool stereo() const;
  void autoFineFor(double quality);
  void updateSliderRange();
  void updateSliderLabel();
  double qualitySliderVal() const;
  int bitrateSliderVal() const;
  int estimatedBitrate() const;
  XStr grabEncoderArgs() override;

  void onModeChange(int mode);
  void onSliderChange();
  void onChansChange();
  void onFineToggle();

  int mBitrate = 128;
  double mQuality = 0.5;
  ob::kit::RadioGroup* radioMode = nullptr;  // VBR, ABR, CBR
  ob::kit::Slider* slider = nullptr;
  ob::kit::Label* labelBitrate = nullptr;
  ob::kit::Label* labelBitrate2 = nullptr;
  ob::kit::Button* checkboxFine = nullptr;
  ob::kit::PopUpButton* buttonFrequency = nullptr;
  ob::kit::PopUpButton* buttonChannels = nullptr;

 protected:
  void oneTimeInit() override;

 private:
  int position() const;
  const std::vector<int>& bitrateTable() const;
  int mode_ = 0;
};
