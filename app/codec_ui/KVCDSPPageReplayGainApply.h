#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "ReplayGain (Apply)": amplify by the stored ReplayGain values
// (item 0, with or without calculating missing ones) or by fixed levels (item 1), and
// the levels for files with and without ReplayGain values.
class KVCDSPPageReplayGainApply : public KVCDSPPageView {
public:
  KVCDSPPageReplayGainApply();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;
  void toggleControls();

  ob::kit::Property<int> buttonMode{0};
  ob::kit::Property<bool> checkCalculate{true};
  ob::kit::Property<bool> checkWriteCalculated{false};
  ob::kit::Property<double> sliderWithRG{0};
  ob::kit::Property<double> sliderWithoutRG{0};
  ob::kit::Property<bool> calculateEnabled{true};
  ob::kit::Property<bool> writeEnabled{true};

private:
  ob::kit::Subscription watchMode, watchCalculate;
};
