/*
 * Translates between the lame argument list and one slider whose meaning depends on the rate mode.
 * oneTimeInit picks the mode and start position from the host's text; later a mode change resets
 * the slider's scale, while a slider move only updates the label, and both end in onChange. mode_
 * and the slider's value are the state from which grabEncoderArgsInner rebuilds the list, with the
 * advanced sheet's elements added at the end. The mode must be set before createBitrateScale and
 * setBitrateLabel run, as both switch on it.
 */
#include "app/codec_ui/KVCEncoderPageLAME.h"

#include <cmath>
#include <cstdio>

#include "app/codec_ui/KVCEncoderPageLAMEAdvanced.h"
#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Resources.h"
#include "app/kit/Slider.h"
#include "app/kit/Window.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

constexpr int kBitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
constexpr int kBitrateCount = 18;
// Estimated kbit/s of V 0, 0.5, 1 ... 9 (slider positions 18 down to 0).
constexpr int kVEstimates[] = {240, 230, 220, 205, 190, 180, 170, 165, 160, 145,
                               130, 125, 120, 110, 100, 90,  80,  75,  70};
constexpr int kDefaultBitratePosition = 13;  // 160 kbit/s
constexpr int kDefaultVPosition = 8;         // V 5
constexpr int kDefaultFreeFormat = 384;

void BuildLayout(KVCEncoderPageLAME& owner) {
  EncoderPageLayout layout;
  owner.radioTarget = layout.radioRow("Target:", {"Variable (VBR)", "Average (ABR)", "Constant (CBR)", "Free format"});
  // Radio items count from 0 but modes from 1, since 0 is kNone: item 2, constant, becomes mode 3.
  owner.radioTarget->onSelect = [&owner](int index) { owner.onTargetModeChange(static_cast<unsigned>(index + 1)); };
  owner.sliderQuality = layout.sliderRow("Quality:");
  owner.sliderQuality->onChange = [&owner](double) { owner.onSliderChange(); };
  owner.labelQuality = layout.labelRow();
  owner.labelQuality->setIdentifier("labelQuality");
  owner.buttonAdvanced = layout.buttonRow("Advanced...");
  owner.buttonAdvanced->setAction([&owner] { owner.onAdvanced(); });
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageLAME>("KVCEncoderPageLAME", BuildLayout);

}  // namespace

KVCEncoderPageLAME::KVCEncoderPageLAME(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageLAME", host) {
  (void)registered;
}

KVCEncoderPageLAME::~KVCEncoderPageLAME() = default;

void KVCEncoderPageLAME::setTargetMode(unsigned mode) {
  mode_ = mode <= kFreeFormat ? mode : kNone;
  radioTarget->setSelectedIndex(static_cast<int>(mode_) - 1);
}

int KVCEncoderPageLAME::position() const { return static_cast<int>(std::lround(sliderQuality->value())); }

void KVCEncoderPageLAME::createBitrateScale(int start) {
  switch (mode_) {
    case kABR:
    case kCBR: {
      sliderQuality->setRange(0, kBitrateCount - 1);
      sliderQuality->setTickMarks(kBitrateCount, true);
      // A start that is not in the table keeps this default: 100 matches no entry, so the slider
      // goes to position 13, 160 kbit/s.
      int target = kDefaultBitratePosition;
      for (int i = 0; i < kBitrateCount; ++i)
        if (kBitrates[i] == start) target = i;
      sliderQuality->setValue(target);
      break;
    }
    case kVBR:
      // The 19 positions run against the V scale, so that a higher position means better quality:
      // position 18 is V 0 and position 0 is V 9.
      sliderQuality->setRange(0, 18);
      sliderQuality->setTickMarks(19, true);
      sliderQuality->setValue(start >= 0 && start <= 18 ? start : kDefaultVPosition);
      break;
    case kFreeFormat:
      sliderQuality->setRange(320, 640);
      sliderQuality->setTickMarks(21, false);
      sliderQuality->setValue(start >= 320 && start <= 640 ? start : kDefaultFreeFormat);
      break;
    default:
      break;
  }
}

int KVCEncoderPageLAME::curBitrate_ABRCBR() const {
  const int p = position();
  return kBitrates[p >= 0 && p < kBitrateCount ? p : 0];
}

// Each position is half a V step, position = 18 - 2V: 14 gives "2" and 13 gives "2.5".
std::string KVCEncoderPageLAME::curVval_VBR() const {
  const int p = position();
  char text[16];
  if (p % 2 != 0)
    std::snprintf(text, sizeof text, "%.1f", (18 - p) / 2.0);
  else
    std::snprintf(text, sizeof text, "%i", (18 - p) / 2);
  return text;
}

void KVCEncoderPageLAME::setBitrateLabel() {
  std::string text;
  switch (mode_) {
    case kABR:
    case kCBR: {
      const int rate = curBitrate_ABRCBR();
      text = mode_ == kABR ? "Average Bit Rate:  " : "Constant Bit Rate:  ";
      text += KVStringTools::formatBitRate(rate * 1000);
      // 144 stands apart because MPEG audio Layer III has it only for the lower sample rates; the
      // other rates from 32 to 160 fit both groups and get no note.
      if (rate < 25 || rate == 144)
        text += "  [sample rates: 8, 11, 12, 16, 22 & 24 kHz]";
      else if (rate > 191)
        text += "  [sample rates: 32, 44.1 & 48 kHz]";
      break;
    }
    case kVBR: {
      // The clamp keeps 18 - p inside the 19 estimates; position 14 reads entry 4, 190 kbps.
      const int p = std::clamp(position(), 0, 18);
      text = "Variable Bit Rate Quality:  -V " + curVval_VBR() + "  [estimated bit rate: " +
             std::to_string(kVEstimates[18 - p]) + "kbps]";
      if (p == 10) text += "  \"medium\"";
      if (p == 14) text += "  \"standard\"";
      if (p == 18) text += "  \"extreme\"";
      break;
    }
    case kFreeFormat:
      text = "Free Format: " + std::to_string(position()) + " kbps  [check player compatibility]";
      break;
    default:
      return;
  }
  labelQuality->setText(text);
}

void KVCEncoderPageLAME::oneTimeInit() {
  m_dlgAdvanced = std::make_shared<KVCEncoderPageLAMEAdvanced>();
  const XStr text = hostText();
  const KVElemValueList list(text.p);
  m_dlgAdvanced->setEncoderArgs(list);
  int start = -1;
  if (list.containsElem(L"b")) {
    const int64_t b = list.findIntValue(L"b");
    // The range check comes before the narrowing to int, so a huge number in the text becomes -1,
    // the default, rather than a wrapped value.
    start = b >= -1 && b <= 100000 ? static_cast<int>(b) : -1;
    setTargetMode(list.containsElem(L"abr") ? kABR : list.containsElem(L"freeformat") ? kFreeFormat : kCBR);
  } else {
    setTargetMode(kVBR);
    if (list.containsElem(L"V")) {
      const double v = 18.0 - 2.0 * list.findDoubleValue(L"V");
      // V 2.5 gives position 13; a value between half steps is cut towards zero, so V 2.3 gives
      // 13.4 and position 13 too. The check comes first because converting NaN or too large a
      // double to int is undefined.
      start = std::isfinite(v) && v > -1000 && v < 1000 ? static_cast<int>(v) : -1;
    }
  }
  createBitrateScale(start);
  setBitrateLabel();
  if (text.IsEmpty()) onChange();
}

KVElemValueList KVCEncoderPageLAME::grabEncoderArgsInner() const {
  KVElemValueList list;
  switch (mode_) {
    case kVBR:
      list.addElem(L"V", XStr::FromUTF8(curVval_VBR().c_str()).p);
      break;
    case kABR:
      list.addElem(L"abr");
      list.addElemIntValue(L"b", curBitrate_ABRCBR());
      break;
    case kCBR:
      list.addElemIntValue(L"b", curBitrate_ABRCBR());
      break;
    case kFreeFormat:
      list.addElem(L"freeformat");
      list.addElemIntValue(L"b", position());
      break;
    default:
      break;
  }
  if (m_dlgAdvanced) list.addElems(m_dlgAdvanced->encoderArgs());
  return list;
}

XStr KVCEncoderPageLAME::grabEncoderArgs() { return grabEncoderArgsInner().mergeToString(); }

void KVCEncoderPageLAME::onTargetModeChange(unsigned mode) {
  setTargetMode(mode);
  createBitrateScale();
  setBitrateLabel();
  onChange();
}

void KVCEncoderPageLAME::onSliderChange() {
  setBitrateLabel();
  onChange();
}

void KVCEncoderPageLAME::onAdvanced() {
  const KVElemValueList current = grabEncoderArgsInner();
  // The sheet gets the whole list, rate elements included, because its preview takes them from
  // there.
  m_dlgAdvanced->setEncoderArgs(current);
  kit::Window* parent = pageView().window();
  if (!parent) return;
  m_dlgAdvanced->ended = false;
  std::weak_ptr<KVCEncoderPageLAMEAdvanced> sheet = m_dlgAdvanced;
  // The sheet's controls write straight into its fields, so a cancel has to load the earlier list
  // again. The weak pointer lets the callback return before it touches this if the dialog no
  // longer exists.
  m_dlgAdvanced->beginSheet(*parent, [this, sheet, current](int code) {
    auto dialog = sheet.lock();
    if (!dialog || dialog != m_dlgAdvanced) return;
    if (code == 1)
      onChange();
    else
      dialog->setEncoderArgs(current);
  });
}
