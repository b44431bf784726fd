/*
 * Turns a profile, a target and a slider position into the argument text of a command-line AAC
 * encoder, and back. One slider serves two scales, bit-rate positions and VBR qualities, and each
 * scale keeps its own last position, so switching the target returns to it. Loading runs from the
 * host's text through setSliderVal to the controls. A user's change runs through updateBitrate,
 * which stores the position and writes the label, and then updateArgs, which hands the text to the
 * host once pastInit is set.
 */
#include "app/codec_ui/KVCEncoderPageAAC.h"

#include <algorithm>
#include <cmath>

#include "app/codec_ui/KVCEncoderPageAppleAAC.h"
#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Resources.h"
#include "app/kit/Slider.h"
#include "encoders/clEncoder_FDKAAC.h"

namespace kit = ob::kit;

namespace {

// An index into KVCEncoderPageAppleAAC::bitrates(), like kFirstWidePosition, so both must move if
// rates are inserted before them. lastBitrate starts at the same 10.
constexpr unsigned kDefaultBitratePosition = 10;  // 128 kbit/s
// From 224 kbit/s up the tool is told the audio bandwidth.
constexpr unsigned kFirstWidePosition = 14;
// The tool reads raw audio from its standard input and writes the output file.
constexpr const wchar_t* kToolTail = L" --ignorelength -S -o \"[outfile]\" -";

// The pop-up's item order is the index order that profileNumber and numQualities rely on. The
// callbacks hold a reference to the page, so they must not run after it is gone.
void BuildLayout(KVCEncoderPageAAC& owner) {
  EncoderPageLayout layout;
  owner.popProfile = layout.popUpRow("Profile:");
  for (const char* title : {"AAC-LC", "HE-AAC", "HE-AAC v2"}) owner.popProfile->addItem(title);
  owner.popProfile->onSelect = [&owner](int index) { owner.onComboMode(static_cast<uint64_t>(index)); };
  owner.radioTarget = layout.radioRow("Target:", {"Bit rate", "Quality (VBR)"});
  owner.radioTarget->onSelect = [&owner](int index) { owner.setTargetVBR(index == 1); };
  owner.sliderBitrate = layout.sliderRow("");
  owner.sliderBitrate->onChange = [&owner](double) { owner.onSliderBitrate(); };
  owner.labelBitrate = layout.labelRow();
  owner.labelBitrate->setIdentifier("labelBitrate");
  owner.labelNote = layout.labelRow(KVCEncoderPageAppleAAC::kNoHEAAC);
  owner.labelNote->setWraps(true);
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageAAC>("KVCEncoderPageAAC", BuildLayout);

}  // namespace

KVCEncoderPageAAC::KVCEncoderPageAAC(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageAAC", host) {
  (void)registered;
}

unsigned KVCEncoderPageAAC::profileNumber(uint64_t index) {
  static const unsigned numbers[] = {2, 5, 29};
  return numbers[index <= 2 ? index : 0];
}

// Qualities count from 1, so this is also the highest "-m" value. An index outside the three
// profiles gives 0, which applyTargetVBR raises to 1 before it subtracts.
unsigned KVCEncoderPageAAC::numQualities() const {
  switch (selectedModeIndex) {
    case 0:
      return 5;
    case 1:
      return 4;
    case 2:
      return 2;
    default:
      return 0;
  }
}

// Position 14 gives b=224000 and w=22050, position 10 just b=128000. A position past the table
// takes the last rate. setSliderVal compares stored texts with these same elements, so a change
// here also changes which texts are recognised.
KVElemValueList KVCEncoderPageAAC::bitrateElements(unsigned position) {
  KVElemValueList list;
  const std::vector<int>& rates = KVCEncoderPageAppleAAC::bitrates();
  list.addElemIntValue(L"b", static_cast<int64_t>(rates[std::min<size_t>(position, rates.size() - 1)]) * 1000);
  if (position >= kFirstWidePosition) list.addElemIntValue(L"w", 22050);
  return list;
}

int KVCEncoderPageAAC::estimateFor(unsigned quality) const {
  return clEncoder_FDKAAC::EstimateKbps(profileNumber(selectedModeIndex), quality, 2);
}

std::string KVCEncoderPageAAC::bitRateLabel(unsigned position) {
  const std::vector<int>& rates = KVCEncoderPageAppleAAC::bitrates();
  if (position >= rates.size()) return {};
  return "Bit Rate: " + std::to_string(rates[position]) + " kbps";
}

// Rounds to the nearest step. A negative value becomes 0 before the cast, which would otherwise
// wrap to a huge position.
unsigned KVCEncoderPageAAC::position() const {
  return static_cast<unsigned>(std::max(0L, std::lround(sliderBitrate->value())));
}

void KVCEncoderPageAAC::setPosition(unsigned value) { sliderBitrate->setValue(value); }

// The slider counts from 0 but "-m" from 1, so position 2 writes 3; setSliderVal undoes this.
XStr KVCEncoderPageAAC::grabArgs() const {
  KVElemValueList rate;
  if (targetVBR)
    rate.addElemIntValue(L"m", position() + 1);
  else
    rate = bitrateElements(position());
  rate.addElemIntValue(L"p", profileNumber(selectedModeIndex));
  XStr tool = rate.mergeToString_alternate();
  tool += kToolTail;
  KVElemValueList list;
  list.addCLIVal(tool.p);
  return list.mergeToString();
}

// Bit rates are tried before qualities, so a text with both counts as a bit rate, and one that
// matches neither gets 128 kbit/s. The remembered position is stored before setTargetVBR, because
// a change of mode moves the slider to it; setPosition covers the case where the mode stays the
// same.
void KVCEncoderPageAAC::setSliderVal(const KVElemValueList& tool) {
  for (unsigned i = 0; i < KVCEncoderPageAppleAAC::bitrates().size(); ++i) {
    if (bitrateElements(i).isSubsetOf(&tool)) {
      lastBitrate = i;
      setTargetVBR(false);
      setPosition(i);
      return;
    }
  }
  for (unsigned j = 0; j < numQualities(); ++j) {
    if (tool.findValue(L"m", L"") == XStr::FromUTF8(std::to_string(j + 1).c_str())) {
      lastQuality = j;
      setTargetVBR(true);
      setPosition(j);
      return;
    }
  }
  lastBitrate = kDefaultBitratePosition;
  setTargetVBR(false);
  setPosition(kDefaultBitratePosition);
}

void KVCEncoderPageAAC::oneTimeInit() {
  const XStr text = hostText();
  const bool hadOutfile = text.Find(L"[outfile]") != 0;
  const KVElemValueList args(text.p);
  // Double quotes are stored as "{qt}" and must be put back before the tool's text is parsed as a
  // list of its own.
  XStr toolText = args.findValue(L"cli_cmd", L"");
  toolText.Replace(L"{qt}", L"\"");
  const KVElemValueList tool(toolText.p);
  // The slider's range follows the mode first; the quality count is then that of AAC-LC.
  applyTargetVBR();
  setSliderVal(tool);
  updateBitrate();
  const int64_t p = tool.findIntValue(L"p");
  selectedModeIndex = p == 5 ? 1 : p == 29 ? 2 : 0;
  popProfile->selectItemAtIndex(static_cast<int>(selectedModeIndex));
  // The range and the estimate were those of AAC-LC until the profile was known: the
  // slider now gets the profile's own quality count and the label its estimate.
  applyTargetVBR();
  updateBitrate();
  // updateArgs sends nothing until this is set, so the steps above stay local and the call below
  // has to come after it.
  pastInit = true;
  if (!hadOutfile) updateArgs();
}

// The radio is set even when the mode stays the same; the early return then leaves the slider
// where it is.
void KVCEncoderPageAAC::setTargetVBR(bool vbr) {
  radioTarget->setSelectedIndex(vbr ? 1 : 0);
  if (vbr == targetVBR) return;
  targetVBR = vbr;
  applyTargetVBR();
}

// HE-AAC v2 has two qualities, so a remembered position 4 becomes 1, written as "-m 2". After
// loading, updateBitrate stores that lower position, so going back to AAC-LC stays at 1.
void KVCEncoderPageAAC::applyTargetVBR() {
  labelNote->setHidden(selectedModeIndex == 0);
  if (targetVBR) {
    const unsigned count = std::max(numQualities(), 1u);
    sliderBitrate->setRange(0, count - 1);
    sliderBitrate->setTickMarks(std::max(count, 2u), true);
    setPosition(std::min(lastQuality, count - 1));
  } else {
    sliderBitrate->setRange(0, 19);
    sliderBitrate->setTickMarks(20, true);
    setPosition(lastBitrate);
  }
  if (pastInit) {
    updateBitrate();
    updateArgs();
  }
}

void KVCEncoderPageAAC::updateBitrate() {
  const unsigned at = position();
  if (targetVBR) {
    lastQuality = at;
    std::string label = "Quality " + std::to_string(at + 1);
    const int estimate = estimateFor(at + 1);
    if (estimate > 0) label += "   (estimated bit rate: " + std::to_string(estimate) + " kbps)";
    labelBitrate->setText(label);
  } else {
    lastBitrate = at;
    labelBitrate->setText(bitRateLabel(at));
  }
}

// The profile changes the number of qualities, so the range is rebuilt; that also refreshes the
// label and the host's text.
void KVCEncoderPageAAC::onComboMode(uint64_t index) {
  selectedModeIndex = index;
  applyTargetVBR();
}

void KVCEncoderPageAAC::onSliderBitrate() {
  updateBitrate();
  updateArgs();
}
