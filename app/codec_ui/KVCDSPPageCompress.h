/*
 * Holds the compressor's settings as bindable properties, whose initial values equal those
 * setDspArgs uses for keys that are absent.
 */
#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Dynamic Range Compression".
class KVCDSPPageCompress : public KVCDSPPageView {
public:
  KVCDSPPageCompress();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  ob::kit::Property<bool> urt{true};
  ob::kit::Property<double> threshold{-3};
  ob::kit::Property<double> ratio{2};
  ob::kit::Property<double> attackMS{3};
  ob::kit::Property<double> releaseMS{500};
};
