#pragma once

#include <vector>

#include "app/codec_ui/KVCEncoderPage.h"

namespace ob::kit {
class PopUpButton;
}

// "AIFF": bit depth, sample rate and channel count, each "[as source]" or a value
// ("bits" 8 to 32, "freq" in Hz, "channels" 1 to 8).
class KVCEncoderPageAIFF : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageAIFF(KVCEncoderPageHost* host);

  // The rates of the sample-rate items; 0 is "[as source]".
  static const std::vector<int>& sampleRates();
  XStr grabEncoderArgs() override;
  // Sets the controls from the host's text; false when that text was empty.
  bool importArgs();

  ob::kit::PopUpButton* buttonBitDepth = nullptr;
  ob::kit::PopUpButton* buttonSampleRate = nullptr;
  ob::kit::PopUpButton* buttonChannels = nullptr;

 protected:
  void oneTimeInit() override;
};
