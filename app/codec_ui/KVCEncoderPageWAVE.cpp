/*
 * Three pop-ups describe the wave format, and their selected items are the page's only state. The
 * first call fills them and then selects items from the host's text; grabEncoderArgs turns the
 * items back into elements. Item 0 of each means the source's own value and writes nothing.
 */
#include "app/codec_ui/KVCEncoderPageWAVE.h"

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "engine/pcm/KVElemValueList.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

// The "bits" values of bit-depth items 1 to 5, compared as text (case included).
const wchar_t* const kBits[] = {L"8", L"16", L"24", L"32", L"float"};

void BuildLayout(KVCEncoderPageWAVE& owner) {
  EncoderPageLayout layout;
  owner.buttonBitDepth = layout.popUpRow("Bit depth:");
  owner.buttonSampleRate = layout.popUpRow("Sample rate:");
  owner.buttonChannels = layout.popUpRow("Channels:");
  for (kit::PopUpButton* popUp : {owner.buttonBitDepth, owner.buttonSampleRate, owner.buttonChannels})
    popUp->onSelect = [&owner](int) { owner.onChange(); };
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageWAVE>("KVCEncoderPageWAVE", BuildLayout);

}  // namespace

KVCEncoderPageWAVE::KVCEncoderPageWAVE(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageWAVE", host) {
  (void)registered;
}

// The index is the pop-up's item in both directions, and the leading 0 takes the place of "as
// source".
const std::vector<int>& KVCEncoderPageWAVE::sampleRates() {
  static const std::vector<int> rates = {0,     8000,  11025, 12000, 16000,  22050,  24000, 32000,
                                         44100, 48000, 88200, 96000, 176400, 192000, 384000};
  return rates;
}

void KVCEncoderPageWAVE::oneTimeInit() {
  for (const char* title : {"[as source]", "8 bit", "16 bit (CD)", "24 bit (DVD)", "32 bit", "32 bit IEE float"})
    buttonBitDepth->addItem(title);
  for (int rate : sampleRates()) buttonSampleRate->addItem(KVStringTools::formatSampleRate(rate));
  for (const std::string& label : KVStringTools::channelModeLabels()) buttonChannels->addItem(label);

  const XStr text = hostText();
  const KVElemValueList args(text.p);
  // Text that matches no entry leaves item 0. "24" is kBits[2] and so selects item 3, and
  // grabEncoderArgs subtracts the 1 again.
  const XStr bits = args.findValue(L"bits", L"");
  int bitsItem = 0;
  for (int i = 0; i < 5; ++i)
    if (bits == kBits[i]) bitsItem = i + 1;
  buttonBitDepth->selectItemAtIndex(bitsItem);
  const int64_t freq = args.findIntValue(L"freq");
  int rateItem = 0;
  // A missing or unlisted rate falls back to item 0.
  if (freq >= 1)
    for (size_t i = 0; i < sampleRates().size(); ++i)
      if (sampleRates()[i] == freq) rateItem = static_cast<int>(i);
  buttonSampleRate->selectItemAtIndex(rateItem);
  const int64_t channels = args.findIntValue(L"channels");
  // The channel value is the item index itself, so it is checked against count(). This needs the
  // pop-up to be filled already.
  buttonChannels->selectItemAtIndex(channels > 0 && channels < buttonChannels->count() ? static_cast<int>(channels) : 0);
  // Gives a host that has no text yet the settings shown.
  if (text.IsEmpty()) onChange();
}

XStr KVCEncoderPageWAVE::grabEncoderArgs() {
  KVElemValueList args;
  const int bits = buttonBitDepth->indexOfSelectedItem();
  if (bits >= 1 && bits <= 5) args.addElem(L"bits", kBits[bits - 1]);
  const int rate = buttonSampleRate->indexOfSelectedItem();
  if (rate > 0 && rate < static_cast<int>(sampleRates().size())) args.addElemIntValue(L"freq", sampleRates()[rate]);
  const int channels = buttonChannels->indexOfSelectedItem();
  if (channels > 0) args.addElemIntValue(L"channels", channels);
  return args.mergeToString();
}
