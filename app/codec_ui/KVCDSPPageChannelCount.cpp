/*
 * Edits either one channel count or a minimum and maximum, and writes only the keys of the mode in
 * use. The property minMax decides the mode; the radio group follows it and drives it through two
 * observers, which also switch the pop-ups on and off.
 */
#include "app/codec_ui/KVCDSPPageChannelCount.h"

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

// The parent owns the pop-up; the pointer is returned so that the caller can also bind its enabled
// state.
kit::PopUpButton* ChannelPopUp(kit::View& parent, kit::Property<int>& index) {
  auto* popUp = parent.add<kit::PopUpButton>();
  for (const std::string& label : KVStringTools::channelModeLabelsNo0()) popUp->addItem(label);
  popUp->bindSelectedIndex(index);
  return popUp;
}

void Layout(KVCDSPPageChannelCount& page) {
  dsppage::Form form;
  form.wide<kit::RadioGroup>(std::vector<std::string>{"One channel count", "Keep the source count within a range"})
      ->bindSelectedIndex(page.radioMode);
  auto* fixed = form.row<kit::View>("Channels:", kit::Layout::Horizontal);
  ChannelPopUp(*fixed, page.buttonFixed)->bindEnabled(page.fixedEnabled);
  fixed->addStretch();
  auto* range = form.row<kit::View>("Range:", kit::Layout::Horizontal);
  ChannelPopUp(*range, page.buttonMin)->bindEnabled(page.minMax);
  range->add<kit::Label>("to")->bindEnabled(page.minMax);
  ChannelPopUp(*range, page.buttonMax)->bindEnabled(page.minMax);
  range->addStretch();
  page.setView(form.finish(540, 140));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageChannelCount>("KVCDSPPageChannelCount", Layout);

// Item i stands for i+1 channels; a count outside 1 to 8 shows the nearest end.
int Item(int64_t channels) { return static_cast<int>(channels < 1 ? 0 : channels > 8 ? 7 : channels - 1); }

}  // namespace

KVCDSPPageChannelCount::KVCDSPPageChannelCount() : KVCDSPPageView("KVCDSPPageChannelCount") {
  // A click on a radio reaches minMax here, while a mode set by setDspArgs travels the other way,
  // through the observer below.
  watchMode = radioMode.observe([this](const int& mode) { setMinMax(mode == 1); });
  watchRange = minMax.observe([this](const bool& range) {
    radioMode = range ? 1 : 0;
    fixedEnabled = !range;
  });
}

void KVCDSPPageChannelCount::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  // A missing key selects item 1, which is two channels. A count of 6 selects item 5, and 20 is
  // shown as item 7.
  buttonFixed = list.containsElem(L"channels") ? Item(list.findIntValue(L"channels")) : 1;
  // The presence of "minchannels" alone selects range mode.
  const bool range = list.containsElem(L"minchannels");
  buttonMin = range ? Item(list.findIntValue(L"minchannels")) : 1;
  buttonMax = list.containsElem(L"maxchannels") ? Item(list.findIntValue(L"maxchannels")) : 1;
  setMinMax(range);
}

XStr KVCDSPPageChannelCount::dspArgs() const {
  KVElemValueList list;
  if (minMax.get()) {
    // The items count from 0 and the arguments from 1, hence the added 1, the reverse of Item.
    list.addElemIntValue(L"minchannels", buttonMin.get() + 1);
    list.addElemIntValue(L"maxchannels", buttonMax.get() + 1);
  } else {
    list.addElemIntValue(L"channels", buttonFixed.get() + 1);
  }
  return list.mergeToString();
}
