#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Fade": fade-in and fade-out lengths, each of which may be off.
class KVCDSPPageFade : public KVCDSPPageView {
public:
  KVCDSPPageFade();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  ob::kit::Property<bool> checkFadeIn{true};
  ob::kit::Property<bool> checkFadeOut{true};
  ob::kit::Property<double> editFadeIn{6000};
  ob::kit::Property<double> editFadeOut{6000};
};
