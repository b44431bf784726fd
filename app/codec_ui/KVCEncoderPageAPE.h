#pragma once

#include "app/codec_ui/KVCEncoderPage.h"
#include "app/kit/Property.h"

namespace ob::kit {
class Button;
class Label;
class PopUpButton;
}  // namespace ob::kit

// "Monkey's Audio": the compression level ("c" 1000 to 5000) and verification ("v").
// This version writes no Monkey's Audio (there is no compressor for Linux), so the page
// says so above its controls; the settings are kept for a version that can.
class KVCEncoderPageAPE : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageAPE(KVCEncoderPageHost* host);

  static const char* const kCannotConvert;

  ob::kit::Property<int> selectedLevelIndex{1};
  ob::kit::Property<bool> verifyEnabled{false};
  // Hands the text to the host.
  void updateArgs() { onChange(); }
  XStr grabEncoderArgs() override;

  ob::kit::PopUpButton* popLevel = nullptr;
  ob::kit::Button* checkVerify = nullptr;
  ob::kit::Label* labelNote = nullptr;

 protected:
  void oneTimeInit() override;
};
