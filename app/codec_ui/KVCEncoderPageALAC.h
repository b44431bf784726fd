#pragma once

#include "app/codec_ui/KVCEncoderPage.h"

namespace ob::kit {
class Button;
}

// "Apple Lossless": verification only; the text is exactly "-v" or empty.
class KVCEncoderPageALAC : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageALAC(KVCEncoderPageHost* host);
  XStr grabEncoderArgs() override;

  ob::kit::Button* checkboxVerify = nullptr;

 protected:
  void oneTimeInit() override;
};
