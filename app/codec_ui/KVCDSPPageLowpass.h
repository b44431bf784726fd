#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Lowpass": the cut-off frequency.
class KVCDSPPageLowpass : public KVCDSPPageView {
public:
  KVCDSPPageLowpass();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  ob::kit::Property<double> freq{22050};
};
