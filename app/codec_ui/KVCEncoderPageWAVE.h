#pragma once

#include <vector>

#include "app/codec_ui/KVCEncoderPage.h"

namespace ob::kit {
class PopUpButton;
}

// "Wave": bit depth ("bits" 8, 16, 24, 32 or "float"), sample rate ("freq") and channel
// count ("channels"), each "[as source]" when not written.
class KVCEncoderPageWAVE : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageWAVE(KVCEncoderPageHost* host);

  static const std::vector<int>& sampleRates();
  XStr grabEncoderArgs() override;

  ob::kit::PopUpButton* buttonBitDepth = nullptr;
  ob::kit::PopUpButton* buttonSampleRate = nullptr;
  ob::kit::PopUpButton* buttonChannels = nullptr;

 protected:
  void oneTimeInit() override;
};
