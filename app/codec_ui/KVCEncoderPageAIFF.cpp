/*
 * Maps three pop-ups to an argument text and back by item index, where item 0 keeps the source's
 * value and is written as no element at all. oneTimeInit fills the pop-ups, then importArgs
 * selects from the host's text. After that, a selection by the user rebuilds the whole text
 * through grabEncoderArgs.
 */
#include "app/codec_ui/KVCEncoderPageAIFF.h"

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "engine/pcm/KVElemValueList.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(KVCEncoderPageAIFF& owner) {
  EncoderPageLayout layout;
  owner.buttonBitDepth = layout.popUpRow("Bit depth:");
  owner.buttonSampleRate = layout.popUpRow("Sample rate:");
  owner.buttonChannels = layout.popUpRow("Channels:");
  for (kit::PopUpButton* popUp : {owner.buttonBitDepth, owner.buttonSampleRate, owner.buttonChannels})
    popUp->onSelect = [&owner](int) { owner.onChange(); };
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageAIFF>("KVCEncoderPageAIFF", BuildLayout);

}  // namespace

KVCEncoderPageAIFF::KVCEncoderPageAIFF(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageAIFF", host) {
  (void)registered;
}

// Item i of the sample-rate pop-up is entry i here, for reading as well as writing, so 0 must stay
// first.
const std::vector<int>& KVCEncoderPageAIFF::sampleRates() {
  static const std::vector<int> rates = {0, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 192000};
  return rates;
}

// The items must exist before importArgs, which selects by index and checks the channel count
// against the number of items.
void KVCEncoderPageAIFF::oneTimeInit() {
  for (const char* title : {"[as source]", "8 bit", "16 bit (CD)", "24 bit (DVD)", "32 bit"}) buttonBitDepth->addItem(title);
  for (int rate : sampleRates()) buttonSampleRate->addItem(KVStringTools::formatSampleRate(rate));
  for (const std::string& label : KVStringTools::channelModeLabels()) buttonChannels->addItem(label);
  if (!importArgs()) onChange();
}

bool KVCEncoderPageAIFF::importArgs() {
  const XStr text = hostText();
  const KVElemValueList args(text.p);
  int rateItem = 0;
  // A rate that is not in the list leaves item 0 selected.
  if (args.containsElem(L"freq")) {
    const int64_t freq = args.findIntValue(L"freq");
    for (size_t i = 0; i < sampleRates().size(); ++i)
      if (sampleRates()[i] == freq) rateItem = static_cast<int>(i);
  }
  buttonSampleRate->selectItemAtIndex(rateItem);
  const int64_t bits = args.findIntValue(L"bits");
  // The items step by 8 bits, so 24 selects item 3. A value between steps rounds down: 20 shows as
  // 16 bit.
  buttonBitDepth->selectItemAtIndex(bits >= 8 && bits <= 32 ? static_cast<int>(bits / 8) : 0);
  // A channel count beyond the list is shown (and kept) as "[as source]".
  const int64_t channels = args.findIntValue(L"channels");
  buttonChannels->selectItemAtIndex(channels > 0 && channels < buttonChannels->count() ? static_cast<int>(channels) : 0);
  return !text.IsEmpty();
}

// The reverse of importArgs: depth item 2 writes bits=16 and rate item 8 writes freq=44100. The
// tests for more than 0 also leave out a negative index.
XStr KVCEncoderPageAIFF::grabEncoderArgs() {
  KVElemValueList args;
  const int bits = buttonBitDepth->indexOfSelectedItem();
  if (bits > 0) args.addElemIntValue(L"bits", 8 * bits);
  const int rate = buttonSampleRate->indexOfSelectedItem();
  if (rate > 0 && rate < static_cast<int>(sampleRates().size())) args.addElemIntValue(L"freq", sampleRates()[rate]);
  const int channels = buttonChannels->indexOfSelectedItem();
  if (channels > 0) args.addElemIntValue(L"channels", channels);
  return args.mergeToString();
}
