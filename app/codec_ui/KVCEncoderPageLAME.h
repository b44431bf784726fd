#pragma once

#include <memory>
#include <string>

#include "app/codec_ui/KVCEncoderPage.h"
#include "engine/pcm/KVElemValueList.h"

class KVCEncoderPageLAMEAdvanced;
namespace ob::kit {
class Button;
class Label;
class RadioGroup;
class Slider;
}  // namespace ob::kit

// "mp3 (Lame)": one slider for four rate modes: variable by V value ("V"), average
// ("abr" and "b"), constant ("b") and free format ("freeformat" and "b"), then the
// elements of the advanced sheet.
class KVCEncoderPageLAME : public KVCEncoderPageController {
 public:
  enum Mode : unsigned { kNone = 0, kVBR = 1, kABR = 2, kCBR = 3, kFreeFormat = 4 };

  explicit KVCEncoderPageLAME(KVCEncoderPageHost* host);
  ~KVCEncoderPageLAME() override;

  unsigned targetMode() const { return mode_; }
  void setTargetMode(unsigned mode);
  // The slider's range for the mode and its start position (-1: the mode's default).
  void createBitrateScale(int start = -1);
  int curBitrate_ABRCBR() const;
  std::string curVval_VBR() const;
  void setBitrateLabel();
  KVElemValueList grabEncoderArgsInner() const;
  XStr grabEncoderArgs() override;

  void onTargetModeChange(unsigned mode);
  void onSliderChange();
  // Opens the advanced sheet on the page's window; OK hands the page's text on.
  void onAdvanced();

  std::shared_ptr<KVCEncoderPageLAMEAdvanced> m_dlgAdvanced;
  ob::kit::Slider* sliderQuality = nullptr;
  ob::kit::Label* labelQuality = nullptr;
  ob::kit::RadioGroup* radioTarget = nullptr;  // VBR, ABR, CBR, free format
  ob::kit::Button* buttonAdvanced = nullptr;

 protected:
  void oneTimeInit() override;

 private:
  int position() const;
  unsigned mode_ = kNone;
};
