#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Trim Silence": which ends are trimmed, and whether only digital
// silence or everything below a level counts as silence.
class KVCDSPPageTrimSilence : public KVCDSPPageView {
public:
  KVCDSPPageTrimSilence();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  ob::kit::Property<bool> checkTrimBegin{true};
  ob::kit::Property<bool> checkTrimEnd{true};
  // 0 trims digital silence only, 1 everything below the level.
  ob::kit::Property<int> trimMode{1};
  ob::kit::Property<double> editBelowDB{-54};
  // The same level as a percentage of full scale.
  ob::kit::Property<double> editBelowPercent;
  ob::kit::Property<double> editThreshold{50};
  // The level fields take input only below-a-level mode.
  ob::kit::Property<bool> levelEnabled{true};

  bool trimDigiSilence() const { return trimMode.get() == 0; }
  void setTrimDigiSilence(bool digital);

private:
  bool updating = false;
  ob::kit::Subscription watchDB, watchPercent, watchMode;
};
