/*
 * Turns the FLAC encoder's argument text into a pop-up selection and a check box, and back again.
 * The layout function creates the controls and routes user changes to onChange; oneTimeInit then
 * fills the pop-up and restores the choice from the host's text, and grabEncoderArgs reads the
 * controls to build the text. Both directions rely on the pop-up index being the compression
 * level, with index 9 for uncompressed.
 */
#include "app/codec_ui/KVCEncoderPageFLAC.h"

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Button.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "engine/pcm/KVElemValueList.h"
#include "foundation/text/XStr2Number.h"

namespace kit = ob::kit;

namespace {

constexpr int kDefaultLevel = 5;
constexpr int kUncompressed = 9;

void BuildLayout(KVCEncoderPageFLAC& owner) {
  EncoderPageLayout layout;
  owner.buttonEncoding = layout.popUpRow("Encoding:");
  owner.buttonEncoding->onSelect = [&owner](int) { owner.onChange(); };
  owner.checkboxVerify = layout.checkBox("Verify the encoded file");
  owner.checkboxVerify->setAction([&owner] { owner.onChange(); });
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageFLAC>("KVCEncoderPageFLAC", BuildLayout);

}  // namespace

KVCEncoderPageFLAC::KVCEncoderPageFLAC(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageFLAC", host) {
  (void)registered;
}

XStr KVCEncoderPageFLAC::strCompressionLevel(int item) {
  if (item == kUncompressed) return L"uncompressed";
  return XStr(L"compression-level-") + XStr2Number::Int64_Str(item);
}

void KVCEncoderPageFLAC::oneTimeInit() {
  buttonEncoding->removeAllItems();
  for (int i = 0; i <= 8; ++i) {
    std::string title = "Lossless Level " + std::to_string(i);
    if (i == 0) title += " (Fast)";
    if (i == kDefaultLevel) title += " (Default)";
    buttonEncoding->addItem(title);
  }
  buttonEncoding->addItem("Lossless Uncompressed");
  const KVElemValueList args(hostText().p);
  checkboxVerify->setChecked(args.containsElem(L"verify"));
  // The lowest matching item wins if the text names several levels. A match returns without
  // onChange, as the host's text already holds the level.
  for (int i = 0; i <= kUncompressed; ++i) {
    if (args.containsElem(strCompressionLevel(i).p)) {
      buttonEncoding->selectItemAtIndex(i);
      return;
    }
  }
  // No level: the default, stored at once whatever the text held.
  buttonEncoding->selectItemAtIndex(kDefaultLevel);
  onChange();
}

XStr KVCEncoderPageFLAC::grabEncoderArgs() {
  KVElemValueList args;
  const int item = buttonEncoding->indexOfSelectedItem();
  // A selection outside 0 to 9, such as -1, falls back to level 5, so the text gets a level
  // element in either case.
  args.addElem(strCompressionLevel(item >= 0 && item <= kUncompressed ? item : kDefaultLevel).p);
  if (checkboxVerify->checked()) args.addElem(L"verify");
  return args.mergeToString();
}
