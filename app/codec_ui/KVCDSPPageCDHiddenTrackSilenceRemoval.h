#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Audio CD - Hidden Track Silence Removal": how long a stretch of
// silence must be, and whether silence is digital silence or audio below a level.
class KVCDSPPageCDHiddenTrackSilenceRemoval : public KVCDSPPageView {
public:
  KVCDSPPageCDHiddenTrackSilenceRemoval();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  bool dspValidate() override;

  // Detect silence below a level rather than digital silence only.
  ob::kit::Property<bool> useValues{true};
  ob::kit::Property<double> thresholdMS{4000};
  ob::kit::Property<double> decibelVal{-54};
  // The same level as an amplitude ratio (1 is full scale).
  ob::kit::Property<double> percentVal;
  ob::kit::Property<int> radioMode{1};

  void changedDecibels();
  void changedPercent();

private:
  bool updating = false;
  ob::kit::Subscription watchDB, watchPercent, watchMode, watchUse;
};
