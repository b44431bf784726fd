#pragma once

#include <string>
#include <vector>

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Volume Normalize": the mode, and per mode the settings that
// count for it on a sub-view of its own (desired level and maximum amplification; the
// adaptive window; the fixed amplification).
class KVCDSPPageVolumeNormalizeV2 : public KVCDSPPageView {
public:
  KVCDSPPageVolumeNormalizeV2();
  ~KVCDSPPageVolumeNormalizeV2() override;
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  // The two scales of the level: the slider runs from 0 (-40 dB) to 99 (about 0 dB).
  static double sliderToVolume(double slider);
  static double volumeToSlider(double decibels);
  // 0, 1 or 2: the sub-view a mode shows.
  int pageForMode(int modeIndex) const;
  void refreshMode();

  const std::vector<std::string> modes{"peak", "rg", "ebu", "adaptebu", "adapt", "fixed"};
  const std::vector<std::string> modeNames{"Peak to Peak",        "ReplayGain (track gain)",
                                           "EBU R128 (track gain)", "Adaptive (EBU R128)",
                                           "Adaptive (Peak to Peak)", "Fixed Amplification"};
  ob::kit::Property<int> modeIndex{0};
  ob::kit::Property<double> volumeDbVal{0};
  ob::kit::Property<double> volumeSliderVal{99};
  ob::kit::Property<double> maxAmp{8};
  ob::kit::Property<double> windowLenMS{6000};
  ob::kit::Property<double> fixedDb{0};

  ob::kit::View* viewPage[3] = {};
  ob::kit::View* pageHost = nullptr;
  // The sub-view shown, or -1 before the first.
  int currentPage = -1;

protected:
  void viewDidLoad() override;

private:
  bool ownUpdate = false;
  ob::kit::Subscription watchMode, watchSlider, watchDB;
  std::unique_ptr<ob::kit::View> parked[3];
};
