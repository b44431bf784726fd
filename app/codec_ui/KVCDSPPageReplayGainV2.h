#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "ReplayGain": which gains are calculated and written as tags
// (seven write modes), album mode, ReplayGain or EBU R128 loudness, clipping prevention
// and the highest track gain.
class KVCDSPPageReplayGainV2 : public KVCDSPPageView {
public:
  KVCDSPPageReplayGainV2();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  // The R128 target the last confirmed page used, for pages opened without one; it
  // lasts until the program ends.
  static int rememberedTarget();

  ob::kit::Property<int> IdxSetWrite{0};
  ob::kit::Property<int> IdxSetAlbumMode{0};
  // 0 writes the EBU R128 target, anything else the flag "nor128".
  ob::kit::Property<int> IdxGainCalculation{0};
  ob::kit::Property<double> TargetVolume{-18};
  ob::kit::Property<bool> DisableClipPrevention{false};
  ob::kit::Property<double> MaxGain{25};
};
