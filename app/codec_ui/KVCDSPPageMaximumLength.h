#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Maximum Length": a length in milliseconds and a share of the
// track in percent.
class KVCDSPPageMaximumLength : public KVCDSPPageView {
public:
  KVCDSPPageMaximumLength();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  ob::kit::Property<double> editMS{30000};
  ob::kit::Property<double> editPercent{100};
};
