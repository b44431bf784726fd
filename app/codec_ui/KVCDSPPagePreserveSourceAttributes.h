#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Preserve Source Attributes": the effect has no settings; the page
// only says what it does.
class KVCDSPPagePreserveSourceAttributes : public KVCDSPPageView {
public:
  KVCDSPPagePreserveSourceAttributes();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

};
