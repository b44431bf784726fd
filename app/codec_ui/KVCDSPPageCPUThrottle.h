#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "CPU Throttle": the slow-down factor, stored as its index in the
// list of factors the effect knows.
class KVCDSPPageCPUThrottle : public KVCDSPPageView {
public:
  KVCDSPPageCPUThrottle();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  static const int kFactors[12];
  ob::kit::Property<int> buttonSpeed{4};
};
