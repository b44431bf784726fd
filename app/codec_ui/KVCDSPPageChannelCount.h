#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Channel Count": one output channel count, or a range the source
// count is kept within. Item i of the pop-ups stands for i+1 channels.
class KVCDSPPageChannelCount : public KVCDSPPageView {
public:
  KVCDSPPageChannelCount();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  void setMinMax(bool range) { minMax = range; }
  ob::kit::Property<bool> minMax{false};
  ob::kit::Property<int> buttonFixed{1};
  ob::kit::Property<int> buttonMin{1};
  ob::kit::Property<int> buttonMax{1};
  ob::kit::Property<int> radioMode{0};

  // The one-value pop-up takes input only outside range mode.
  ob::kit::Property<bool> fixedEnabled{true};

private:
  ob::kit::Subscription watchMode, watchRange;
};
