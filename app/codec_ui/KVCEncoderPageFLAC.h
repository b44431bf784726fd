#pragma once

#include "app/codec_ui/KVCEncoderPage.h"

namespace ob::kit {
class Button;
class PopUpButton;
}  // namespace ob::kit

// "FLAC": the compression level (0 to 8, or uncompressed) and verification. Each level
// is an element of its own ("compression-level-5", "uncompressed"); "verify" follows.
class KVCEncoderPageFLAC : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageFLAC(KVCEncoderPageHost* host);

  // The element of item 0 to 9.
  static XStr strCompressionLevel(int item);
  XStr grabEncoderArgs() override;

  ob::kit::PopUpButton* buttonEncoding = nullptr;
  ob::kit::Button* checkboxVerify = nullptr;

 protected:
  void oneTimeInit() override;
};
