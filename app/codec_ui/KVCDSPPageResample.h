#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

#include <vector>

// The settings page of "Resample": one output rate, or a range the source rate is kept
// within.
class KVCDSPPageResample : public KVCDSPPageView {
public:
  KVCDSPPageResample();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  static const std::vector<int>& sampleRates();
  ob::kit::Property<bool> useMinMax{false};
  ob::kit::Property<double> selectdRate{22050};
  ob::kit::Property<double> selectdRateMin{8000};
  ob::kit::Property<double> selectdRateMax{384000};
  ob::kit::Property<int> radioMode{0};

  // The one-value pop-up takes input only outside range mode.
  ob::kit::Property<bool> singleEnabled{true};

private:
  ob::kit::Subscription watchMode, watchUse;
};
