#pragma once

#include <cstdint>
#include <string>

#include "app/codec_ui/KVCEncoderPage.h"
#include "engine/pcm/KVElemValueList.h"

namespace ob::kit {
class Label;
class PopUpButton;
class RadioGroup;
class Slider;
}  // namespace ob::kit

// "m4a FDK (AAC)": a command-line encoder; the page writes the FDK tool's argument text
// as the one element "cli_cmd": a bit rate ("-b" in bit/s, with "-w 22050" from 224
// kbit/s up) or a VBR mode ("-m" 1 to 5), the profile ("-p" 2, 5 or 29), then the fixed
// tail that has the tool read the audio from its standard input.
class KVCEncoderPageAAC : public KVCEncoderPageController {
 public:
  explicit KVCEncoderPageAAC(KVCEncoderPageHost* host);

  static unsigned profileNumber(uint64_t index);
  unsigned numQualities() const;
  // The rate elements of a bit-rate position.
  static KVElemValueList bitrateElements(unsigned position);
  // Estimated kbit/s of quality 1.. for two channels; 0 when there is none.
  int estimateFor(unsigned quality) const;
  static std::string bitRateLabel(unsigned position);

  bool targetVBR = false;
  bool pastInit = false;
  unsigned lastBitrate = 10;
  unsigned lastQuality = 2;
  uint64_t selectedModeIndex = 0;

  unsigned position() const;
  void setPosition(unsigned position);
  XStr grabEncoderArgs() override { return grabArgs(); }
  XStr grabArgs() const;
  void updateArgs() {
    if (pastInit) onChange();
  }
  void setSliderVal(const KVElemValueList& tool);
  void applyTargetVBR();
  void setTargetVBR(bool vbr);
  void updateBitrate();
  void onComboMode(uint64_t index);
  void onSliderBitrate();

  ob::kit::PopUpButton* popProfile = nullptr;
  ob::kit::RadioGroup* radioTarget = nullptr;  // bit rate, quality
  ob::kit::Slider* sliderBitrate = nullptr;
  ob::kit::Label* labelBitrate = nullptr;
  ob::kit::Label* labelNote = nullptr;

 protected:
  void oneTimeInit() override;
};
