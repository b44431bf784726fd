/*
 * Keeps the profile, target and slider position as plain state, builds the AAC tool's argument
 * text from it and reads it back by searching a stored text for known values. Changes of profile
 * or target go through applyTargetQuality, which sets the slider's range, and end like slider
 * moves in setSliderVal and updateBitrate. That last step remembers the position for the current
 * target, writes the label and, once pastInit is set, hands the text to the host.
 */
#include "app/codec_ui/KVCEncoderPageAppleAAC.h"

#include <algorithm>
#include <cmath>

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Resources.h"
#include "app/kit/Slider.h"
#include "encoders/clEncoder_AppleAAC.h"
#include "engine/pcm/KVElemValueList.h"

namespace kit = ob::kit;

const char* const KVCEncoderPageAppleAAC::kNoHEAAC =
    "No HE-AAC or HE-AAC v2 output in this version: only AAC-LC can be made, and a conversion with this "
    "profile fails with an error.";

namespace {

constexpr unsigned kDefaultBitratePosition = 10;  // 128 kbit/s

// Whether the text holds the prefix directly followed by the number as a whole word (at
// the start or after a blank, and at the end or before a blank).
bool HasWord(const std::string& text, const std::string& prefix, long long number) {
  const std::string word = prefix + std::to_string(number);
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    // Without the check at both ends, "-b 8000" would also be found inside "-b 80000".
    const bool startOK = at == 0 || text[at - 1] == ' ';
    const size_t end = at + word.size();
    if (startOK && (end == text.size() || text[end] == ' ')) return true;
  }
  return false;
}

void BuildLayout(KVCEncoderPageAppleAAC& owner) {
  EncoderPageLayout layout;
  owner.popProfile = layout.popUpRow("Profile:");
  for (const char* title : {"AAC-LC (aac)", "HE-AAC (aach)", "HE-AAC v2 (aacp)"}) owner.popProfile->addItem(title);
  owner.popProfile->onSelect = [&owner](int index) { owner.onMode(static_cast<unsigned>(index)); };
  owner.radioTarget = layout.radioRow("Target:", {"Bit rate", "Quality (VBR)"});
  owner.radioTarget->onSelect = [&owner](int index) { owner.setTargetQuality(index == 1); };
  owner.slider = layout.sliderRow("");
  owner.slider->onChange = [&owner](double value) {
    owner.setSliderVal(static_cast<unsigned>(std::max(0L, std::lround(value))));
  };
  owner.labelSlider = layout.labelRow();
  owner.labelSlider->setIdentifier("sliderLabel");
  owner.labelNote = layout.labelRow(KVCEncoderPageAppleAAC::kNoHEAAC);
  owner.labelNote->setWraps(true);
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageAppleAAC>("KVCEncoderPageAppleAAC", BuildLayout);

}  // namespace

KVCEncoderPageAppleAAC::KVCEncoderPageAppleAAC(KVCEncoderPageHost* host)
    : KVCEncoderPageController("KVCEncoderPageAppleAAC", host) {
  (void)registered;
}

// Positions are indexes into this table, so its order and length are relied on elsewhere:
// applyTargetQuality stops at the first rate above its ceiling and needs them ascending, and the
// limits 19 and 20 as well as the default position 10 are written out as numbers.
const std::vector<int>& KVCEncoderPageAppleAAC::bitrates() {
  static const std::vector<int> rates = {8,   12,  16,  24,  32,  48,  56,  64,  80,  96,
                                         128, 144, 160, 192, 224, 256, 320, 400, 480, 512};
  return rates;
}

const char* KVCEncoderPageAppleAAC::profileWord(unsigned index) {
  static const char* const words[] = {"aac", "aach", "aacp"};
  return words[index <= 2 ? index : 0];
}

// Position 10 writes "-b 128000", while a quality is written as it is. setCLIVal searches for
// these exact spellings, single blanks included, so the two must change together.
std::string KVCEncoderPageAppleAAC::toolText() const {
  std::string text = std::string("-f mp4f -d ") + profileWord(modeIndex) + " ";
  if (targetQuality)
    text += "-u vbrq " + std::to_string(sliderVal);
  else
    text += "-b " + std::to_string(static_cast<long long>(bitrates()[std::min<size_t>(sliderVal, 19)]) * 1000);
  text += " \"[infile]\" \"[outfile]\"";
  return text;
}

XStr KVCEncoderPageAppleAAC::grabArgs() const {
  KVElemValueList list;
  list.addCLIVal(XStr::FromUTF8(toolText().c_str()).p);
  return list.mergeToString();
}

// A quality is looked for before a bit rate. The profile is set even when the answer is false,
// which is why oneTimeInit then calls setDefaults to reset it. A rate outside the table, such as
// 100000, is not recognised.
bool KVCEncoderPageAppleAAC::setCLIVal(const std::string& text) {
  const KVElemValueList tool(XStr::FromUTF8(text.c_str()).p);
  const XStr word = tool.findValue(L"d", L"");
  modeIndex = word == L"aach" ? 1 : word == L"aacp" ? 2 : 0;
  for (int q = 0; q <= 127; ++q) {
    if (HasWord(text, "-u vbrq ", q)) {
      targetQuality = true;
      sliderVal = static_cast<unsigned>(q);
      lastQuality = sliderVal;
      return true;
    }
  }
  for (size_t j = 0; j < bitrates().size(); ++j) {
    if (HasWord(text, "-b ", static_cast<long long>(bitrates()[j]) * 1000)) {
      targetQuality = false;
      sliderVal = static_cast<unsigned>(j);
      lastBitrate = sliderVal;
      return true;
    }
  }
  return false;
}

// updateArgs is called outright because during loading pastInit is still false and showState sends
// nothing.
void KVCEncoderPageAppleAAC::setDefaults() {
  targetQuality = false;
  modeIndex = 0;
  sliderVal = kDefaultBitratePosition;
  lastBitrate = kDefaultBitratePosition;
  showState();
  updateArgs();
}

void KVCEncoderPageAppleAAC::oneTimeInit() {
  const KVElemValueList args(hostText().p);
  std::optional<XStr> tool = args.getCLIVal();
  if (tool && setCLIVal(XStr(*tool).GetUTF8()))
    showState();
  else
    setDefaults();
  // Set last, so that showing a recognised text does not hand it back to the host through
  // updateBitrate.
  pastInit = true;
}

// applyTargetQuality moves the slider to the remembered position, so a quality is put aside first
// and restored. A bit rate is not restored, since it may have been lowered to fit the range.
void KVCEncoderPageAppleAAC::showState() {
  popProfile->selectItemAtIndex(static_cast<int>(modeIndex));
  radioTarget->setSelectedIndex(targetQuality ? 1 : 0);
  const unsigned kept = sliderVal;
  applyTargetQuality();
  if (targetQuality) setSliderVal(kept);
}

void KVCEncoderPageAppleAAC::setTargetQuality(bool quality) {
  if (quality == targetQuality) return;
  targetQuality = quality;
  radioTarget->setSelectedIndex(quality ? 1 : 0);
  applyTargetQuality();
}

// The new profile reaches the host through applyTargetQuality, which ends in updateBitrate.
void KVCEncoderPageAppleAAC::onMode(unsigned index) {
  modeIndex = index <= 2 ? index : 0;
  applyTargetQuality();
}

void KVCEncoderPageAppleAAC::applyTargetQuality() {
  labelNote->setHidden(modeIndex == 0);
  if (targetQuality) {
    slider->setRange(0, 127);
    slider->setTickMarks(128, true);
    setSliderVal(lastQuality);
    return;
  }
  int n = 20;
  // With a known source the ceiling in kbit/s grows with the channels. Stereo AAC-LC at 44100 Hz
  // gets 320: the first rate above it is 400 at index 17, so n is 17 and the top position 16.
  // Stereo HE-AAC gets 64, so n is 8. The sample rate matters for AAC-LC alone.
  if (mHost && mHost->knowsSource()) {
    const long long channels = mHost->encoderKnownNumChannels();
    long long ceiling = channels * 160;
    if (modeIndex == 1)
      ceiling = channels * 32;
    else if (modeIndex == 2)
      ceiling = channels * 24;
    else if (mHost->encoderKnownSampleRate() <= 24000)
      ceiling = channels * 64;
    n = 20;
    for (int i = 0; i < 20; ++i) {
      if (bitrates()[static_cast<size_t>(i)] > ceiling) {
        n = i;
        break;
      }
    }
    // A source so small that no rate fits still gets the lowest one.
    n = std::max(n, 1);
  } else {
    // Without a known source the highest rates are 256 for HE-AAC, 192 for HE-AAC v2 and 512 for
    // AAC-LC.
    n = modeIndex == 1 ? 16 : modeIndex == 2 ? 14 : 20;
  }
  slider->setRange(0, n - 1);
  slider->setTickMarks(n, true);
  // A lowered position becomes the remembered one: going from 320 kbit/s to a range that ends at
  // 64 and back to AAC-LC leaves 64 selected.
  setSliderVal(std::min<unsigned>(static_cast<unsigned>(n - 1), lastBitrate));
}

void KVCEncoderPageAppleAAC::setSliderVal(unsigned value) {
  sliderVal = value;
  // The slider's own callback also comes through here; a value it already shows, after rounding,
  // is not set on it again.
  if (std::lround(slider->value()) != static_cast<long>(value)) slider->setValue(value);
  updateBitrate();
}

int KVCEncoderPageAppleAAC::estBitrateForQuality(int quality) const {
  return clEncoder_AppleAAC::EstimateKbps(quality, static_cast<int>(modeIndex));
}

// targetQuality must be up to date by now, as it decides which remembered position the slider's
// value overwrites.
void KVCEncoderPageAppleAAC::updateBitrate() {
  if (targetQuality) {
    lastQuality = sliderVal;
    sliderLabel = "Quality " + std::to_string(sliderVal) + " ( estimated bitrate: " +
                  std::to_string(estBitrateForQuality(static_cast<int>(sliderVal))) + " kbps )";
  } else {
    lastBitrate = sliderVal;
    sliderLabel = "Bit Rate: " + std::to_string(bitrates()[std::min<size_t>(sliderVal, 19)]) + " kbps";
  }
  labelSlider->setText(sliderLabel);
  if (pastInit) updateArgs();
}
