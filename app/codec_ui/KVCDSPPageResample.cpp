/*
 * Edits either one output rate or a lowest and a highest rate. The radio buttons are bound to
 * radioMode, while loading and saving use useMinMax; two observers keep the pair in step and
 * derive singleEnabled from it. setDspArgs chooses the mode from the keys it finds, and dspArgs
 * writes only the keys of the active mode.
 */
#include "app/codec_ui/KVCDSPPageResample.h"

#include <cmath>

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/codec_ui/KVCFrequencyFormatter.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

// A rate field with the list of usual rates beside it: typing any rate, or choosing one.
kit::TextField* RateField(kit::View& parent, kit::Property<double>& rate) {
  auto* field = parent.add<kit::TextField>();
  auto hertz = std::make_shared<KVCFrequencyFormatter>();
  hertz->minValue = 1000;
  hertz->maxValue = 384000;
  field->setFormatter(hertz);
  field->setFixedWidth(100);
  field->bindValue(rate);
  auto* choices = parent.add<kit::PopUpButton>();
  choices->addItem("Rates");
  for (int choice : KVCDSPPageResample::sampleRates()) choices->addItem(KVCFrequencyFormatter::formatNumber(choice) + " Hz");
  // Item 0 is the caption "Rates", so the list is one off: item 8 is sampleRates()[7], 44100. The
  // choice only fills in the rate, and the pop-up returns to its caption. The lambda keeps a
  // reference to the page's property, so the page must outlive this control.
  choices->onSelect = [&rate, choices](int index) {
    if (index > 0) rate = KVCDSPPageResample::sampleRates()[index - 1];
    choices->selectItemAtIndex(0);
  };
  return field;
}

void Layout(KVCDSPPageResample& page) {
  dsppage::Form form;
  form.wide<kit::RadioGroup>(std::vector<std::string>{"Resample to one rate", "Keep the source rate within a range"})
      ->bindSelectedIndex(page.radioMode);
  auto* single = form.row<kit::View>("Sample rate:", kit::Layout::Horizontal);
  single->bindEnabled(page.singleEnabled);
  RateField(*single, page.selectdRate);
  single->addStretch();
  auto* low = form.row<kit::View>("Lowest rate:", kit::Layout::Horizontal);
  low->bindEnabled(page.useMinMax);
  RateField(*low, page.selectdRateMin);
  low->addStretch();
  auto* high = form.row<kit::View>("Highest rate:", kit::Layout::Horizontal);
  high->bindEnabled(page.useMinMax);
  RateField(*high, page.selectdRateMax);
  high->addStretch();
  page.setView(form.finish(440, 170));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageResample>("KVCDSPPageResample", Layout);

}  // namespace

const std::vector<int>& KVCDSPPageResample::sampleRates() {
  static const std::vector<int> rates = {8000,  11025, 12000, 16000,  22050,  24000,  32000,
                                         44100, 48000, 88200, 96000, 176400, 192000, 384000};
  return rates;
}

KVCDSPPageResample::KVCDSPPageResample() : KVCDSPPageView("KVCDSPPageResample") {
  // Each observer sets the property the other one watches, so the round can end only if setting an
  // equal value does not notify again.
  watchMode = radioMode.observe([this](const int& mode) { useMinMax = mode == 1; });
  watchUse = useMinMax.observe([this](const bool& range) {
    radioMode = range ? 1 : 0;
    singleEnabled = !range;
  });
}

void KVCDSPPageResample::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  const int64_t frequency = list.findIntValue(L"frequency");
  const int64_t low = list.findIntValue(L"fmin");
  const int64_t high = list.findIntValue(L"fmax");
  // Range mode needs both limits: with "fmin" alone the page opens on the single rate, and the
  // limit is replaced by 8000.
  if (low != 0 && high != 0) {
    useMinMax = true;
    // Range text carries no single rate, so the field gets a usable one in case the user switches
    // modes.
    selectdRate = 44100;
    selectdRateMin = static_cast<double>(low);
    selectdRateMax = static_cast<double>(high);
  } else {
    useMinMax = false;
    // A frequency of 0 counts as not given; 48000 is taken as it is.
    selectdRate = static_cast<double>(frequency == 0 ? 22050 : frequency);
    selectdRateMin = 8000;
    selectdRateMax = 384000;
  }
}

XStr KVCDSPPageResample::dspArgs() const {
  KVElemValueList list;
  if (useMinMax.get()) {
    list.addElemIntValue(L"fmin", std::llround(selectdRateMin.get()));
    list.addElemIntValue(L"fmax", std::llround(selectdRateMax.get()));
  } else {
    list.addElemIntValue(L"frequency", std::llround(selectdRate.get()));
  }
  return list.mergeToString();
}
