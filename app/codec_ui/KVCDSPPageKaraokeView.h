#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"
#include "dsp/KVCDSPPageKaraoke.h"

// The window of the karaoke effect's page: its two radio buttons over the page model of
// the effect library.
class KVCDSPPageKaraokeView : public KVCDSPPageView {
public:
  KVCDSPPageKaraokeView();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  // 0 removes the voice, 1 the instruments.
  ob::kit::Property<int> removal{0};
  KVCDSPPageKaraoke model;

private:
  ob::kit::Subscription watch;
};
