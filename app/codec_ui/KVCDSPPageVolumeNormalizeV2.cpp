/*
 * Keeps the settings of six modes in properties and shows one of three sub-views, chosen by the
 * mode. viewDidLoad builds the sub-views; after that refreshMode moves them between the parked
 * array and pageHost whenever the mode changes. The desired level has a decibel and a slider
 * property, which two observers convert into each other. Loading and saving cover the settings of
 * every mode, not just the chosen one.
 */
#include "app/codec_ui/KVCDSPPageVolumeNormalizeV2.h"

#include <algorithm>
#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;
using dsppage::W;

namespace {

// 96.3294 dB is the range of 16-bit samples (20 log10 65535); the slider's scale is a
// share of that range.
constexpr double kFullScaleDB = 96.3294;

std::unique_ptr<kit::View> LevelPage(KVCDSPPageVolumeNormalizeV2& page) {
  dsppage::Form form;
  auto* level = form.row<kit::View>("Desired level:", kit::Layout::Horizontal);
  auto* slider = level->add<kit::Slider>(0, 99);
  slider->bindValue(page.volumeSliderVal);
  auto* field = level->add<kit::TextField>();
  auto decibels = std::make_shared<KVCDecibelFormatter>();
  decibels->minValue = -40;
  decibels->maxValue = 0;
  field->setFormatter(decibels);
  field->setFixedWidth(90);
  field->bindValue(page.volumeDbVal);
  form.numberRow("Maximum amplification:", page.maxAmp, 5, 0, 1000, "times");
  return form.finish(440, 90);
}

std::unique_ptr<kit::View> AdaptivePage(KVCDSPPageVolumeNormalizeV2& page) {
  dsppage::Form form;
  form.numberRow("Window:", page.windowLenMS, 0, 100, 600000, "ms");
  // Bound to the same property as the row on the level page, so the factor carries over when the
  // mode changes.
  form.numberRow("Maximum amplification:", page.maxAmp, 5, 0, 1000, "times");
  form.note("The level follows the loudness of the last window of audio.");
  return form.finish(440, 90);
}

std::unique_ptr<kit::View> FixedPage(KVCDSPPageVolumeNormalizeV2& page) {
  dsppage::Form form;
  // The field sits by its caption, as the number rows of the other modes do, not at the
  // far edge of the page.
  auto* box = form.row<kit::View>("Amplify by:", kit::Layout::Horizontal);
  auto* field = box->add<kit::TextField>();
  box->addStretch();
  field->setFixedWidth(110);
  auto decibels = std::make_shared<KVCDecibelFormatter>();
  decibels->minValue = -60;
  decibels->maxValue = 60;
  field->setFormatter(decibels);
  field->bindValue(page.fixedDb);
  return form.finish(440, 90);
}

void Layout(KVCDSPPageVolumeNormalizeV2& page) {
  dsppage::Form form;
  auto* mode = form.row<kit::PopUpButton>("Mode:");
  // The chosen index is also used to look up modes, so modeNames must keep the same order and
  // length.
  for (const std::string& title : page.modeNames) mode->addItem(title);
  mode->bindSelectedIndex(page.modeIndex);
  page.pageHost = form.wide<kit::View>(kit::Layout::Vertical);
  page.pageHost->setMinimumSize({440, 110});
  page.setView(form.finish(480, 190));
}

const bool registered =
    kit::Resources::registerLayout<KVCDSPPageVolumeNormalizeV2>("KVCDSPPageVolumeNormalizeV2", Layout);

}  // namespace

KVCDSPPageVolumeNormalizeV2::KVCDSPPageVolumeNormalizeV2() : KVCDSPPageView("KVCDSPPageVolumeNormalizeV2") {
  watchMode = modeIndex.observe([this](const int&) { refreshMode(); });
  watchSlider = volumeSliderVal.observe([this](const double& slider) {
    // Stops the answering change: without it a typed level would set the slider, and the slider
    // would then overwrite the typed level with a recomputed one.
    if (ownUpdate) return;
    ownUpdate = true;
    volumeDbVal = sliderToVolume(slider);
    ownUpdate = false;
  });
  watchDB = volumeDbVal.observe([this](const double& decibels) {
    if (ownUpdate) return;
    ownUpdate = true;
    volumeSliderVal = volumeToSlider(decibels);
    ownUpdate = false;
  });
}

KVCDSPPageVolumeNormalizeV2::~KVCDSPPageVolumeNormalizeV2() = default;

double KVCDSPPageVolumeNormalizeV2::sliderToVolume(double slider) {
  // Positions outside -1 to 99 give 0 dB. Position 99 gives 20 log10(65534) - 96.3294, about 0 dB;
  // 49 gives 32767 and about -6 dB; 0 gives 655.34 and about -40 dB. At -1 the logarithm is minus
  // infinity, which the maximum turns into -40.
  if (slider + 1 < 0 || slider + 1 > 100) return 0;
  return std::max(-40.0, 20 * std::log10((slider + 1) * 65534 / 100) - kFullScaleDB);
}

double KVCDSPPageVolumeNormalizeV2::volumeToSlider(double decibels) {
  // The clamp keeps the result on the slider: 0 dB works out at about 100 and is cut to 99.
  return std::clamp(std::pow(10.0, (decibels + kFullScaleDB) / 20) * 100 / 65534, 0.0, 99.0);
}

int KVCDSPPageVolumeNormalizeV2::pageForMode(int index) const {
  if (index < 0 || index >= static_cast<int>(modes.size())) return 0;
  if (modes[index] == "fixed") return 2;
  // Searching from position 0 tests for a prefix, so "adapt" and "adaptebu" both show the adaptive
  // page, while "peak", "rg" and "ebu" show the level page.
  return modes[index].rfind("adapt", 0) == 0 ? 1 : 0;
}

void KVCDSPPageVolumeNormalizeV2::viewDidLoad() {
  parked[0] = LevelPage(*this);
  parked[1] = AdaptivePage(*this);
  parked[2] = FixedPage(*this);
  // These plain pointers stay valid when ownership moves from parked to pageHost, and removeView
  // needs them to find the view again.
  for (int i = 0; i < 3; ++i) viewPage[i] = parked[i].get();
  if (currentPage < 0) refreshMode();
}

void KVCDSPPageVolumeNormalizeV2::refreshMode() {
  // A mode set before the view is loaded ends here; viewDidLoad calls again once the sub-views
  // exist.
  if (!pageHost || !viewPage[0]) return;
  const int wanted = pageForMode(modeIndex);
  if (wanted == currentPage) return;
  // Takes ownership of the old sub-view back into its own slot, so it can be shown again later.
  // The slot of the sub-view on display is empty meanwhile.
  if (currentPage >= 0) parked[currentPage] = pageHost->removeView(viewPage[currentPage]);
  currentPage = wanted;
  pageHost->addView(std::move(parked[wanted]), 1);
}

void KVCDSPPageVolumeNormalizeV2::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  volumeDbVal = list.findDoubleValue(L"desiredb", 0);
  maxAmp = list.findDoubleValue(L"maxamp", 8);
  windowLenMS = static_cast<double>(list.findIntValue(L"adapt_wnd", 6000));
  fixedDb = list.findDoubleValue(L"fixed", 0);
  const std::string mode = list.findValue(L"mode", L"peak").GetUTF8();
  const auto found = std::find(modes.begin(), modes.end(), mode);
  // An unknown mode name falls back to index 0, "peak".
  modeIndex = found == modes.end() ? 0 : static_cast<int>(found - modes.begin());
}

XStr KVCDSPPageVolumeNormalizeV2::dspArgs() const {
  KVElemValueList list;
  const int index = modeIndex.get() >= 0 && modeIndex.get() < static_cast<int>(modes.size()) ? modeIndex.get() : 0;
  // The mode is saved by name, not by index, and the settings of the other modes follow, so they
  // survive reopening the page.
  list.addElem(L"mode", W(modes[index]).p);
  list.addElemDoubleValue(L"desiredb", volumeDbVal, 2);
  list.addElemDoubleValue(L"maxamp", maxAmp, 5);
  list.addElemIntValue(L"adapt_wnd", std::llround(windowLenMS.get()));
  list.addElemDoubleValue(L"fixed", fixedDb, 2);
  return list.mergeToString();
}
