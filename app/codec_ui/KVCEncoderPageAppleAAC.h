#pragma once

#include <string>
#include <vector>

#include "app/codec_ui/KVCEncoderPage.h"

namespace ob::kit {
class Label;
class PopUpButton;
class RadioGroup;
class Slider;
}  // namespace ob::kit

// "Apple AAC": a command-line encoder, so the page writes one element, "cli_cmd", holding
// the AAC tool's whole argument text (its double quotes as "{qt}", the file names as the
// placeholders "[infile]" and "[outfile]"): the profile ("-d aac", "aach", "aacp") and a
// bit rate ("-b" in bit/s) or a VBR quality ("-u vbrq" 0 to 127).
class KVCEncoderPageAppleAAC : public KVCEncoderPageController {
 public:
  static const char* const kNoHEAAC;

  explicit KVCEncoderPageAppleAAC(KVCEncoderPageHost* host);

  // kbit/s of the 20 bit-rate positions (shared with the FDK page).
  static const std::vector<int>& bitrates();
  static const char* profileWord(unsigned modeIndex);

  bool targetQuality = false;
  bool pastInit = false;
  unsigned sliderVal = 0;
  unsigned lastBitrate = 10;
  unsigned lastQuality = 64;
  unsigned modeIndex = 0;
  std::string sliderLabel;

  // The tool's argument text of the page's state.
  std::string toolText() const;
  XStr grabEncoderArgs() override { return grabArgs(); }
  XStr grabArgs() const;
  void updateArgs() { onChange(); }
  // Sets the state from a tool text; false when it matched no quality and no bit rate.
  bool setCLIVal(const std::string& text);
  void setDefaults();
  void applyTargetQuality();
  void setSliderVal(unsigned value);
  void updateBitrate();
  int estBitrateForQuality(int quality) const;
  // The profile pop-up's action.
  void onMode(unsigned index);
  void setTargetQuality(bool quality);

  ob::kit::RadioGroup* radioTarget = nullptr;  // bit rate, quality
  ob::kit::PopUpButton* popProfile = nullptr;
  ob::kit::Slider* slider = nullptr;
  ob::kit::Label* labelSlider = nullptr;
  ob::kit::Label* labelNote = nullptr;

 protected:
  void oneTimeInit() override;

 private:
  void showState();
};
