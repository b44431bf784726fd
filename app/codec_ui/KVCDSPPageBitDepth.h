#pragma once

#include "app/codec_ui/KVCDSPPageView.h"
#include "app/kit/Property.h"

// The settings page of "Bit Depth": one output depth, or a range the source depth is kept
// within, and the dither.
class KVCDSPPageBitDepth : public KVCDSPPageView {
public:
  KVCDSPPageBitDepth();
  void setDspArgs(const wchar_t* text) override;
  XStr dspArgs() const override;

  // Item texts of the depth pop-ups, in item order.
  static XStr bitDepthFromIdx(int index);
  static int bitDepthToIdx(const wchar_t* text);

  void setMinMax(bool range) { minMax = range; }
  ob::kit::Property<bool> minMax{false};
  ob::kit::Property<int> comboFixed{1};
  ob::kit::Property<int> comboMin{1};
  ob::kit::Property<int> comboMax{1};
  // 0 none, 1 triangular ("tpdf"), 2 rectangular ("rpdf").
  ob::kit::Property<int> comboDither{0};
  // The mode radios: 0 one depth, 1 a range.
  ob::kit::Property<int> radioMode{0};

  // The one-value pop-up takes input only outside range mode.
  ob::kit::Property<bool> fixedEnabled{true};

private:
  ob::kit::Subscription watchMode, watchRange;
};
