/*
 * Keeps a compression level and a verify option in two properties, from which the argument text is
 * built. Loading fills the properties from the host's text and then the controls from the
 * properties; a user's change goes from the control to its property and on to the host.
 */
#include "app/codec_ui/KVCEncoderPageAPE.h"

#include "app/codec_ui/KVCEncoderPageLayout.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "engine/pcm/KVElemValueList.h"

namespace kit = ob::kit;

const char* const KVCEncoderPageAPE::kCannotConvert =
    "No Monkey's Audio output in this version (no compressor for Linux): a conversion to Monkey's Audio "
    "fails with an error. Monkey's Audio files are read and converted to other formats.";

namespace {

void BuildLayout(KVCEncoderPageAPE& owner) {
  EncoderPageLayout layout;
  owner.labelNote = layout.labelRow(KVCEncoderPageAPE::kCannotConvert);
  owner.labelNote->setWraps(true);
  owner.popLevel = layout.popUpRow("Compression:");
  for (const char* title : {"Fast (1000)", "Normal (2000)", "High (3000)", "Extra High (4000)", "Insane (5000)"})
    owner.popLevel->addItem(title);
  // The property has to be set before updateArgs, because grabEncoderArgs reads the properties and
  // not the controls.
  owner.popLevel->onSelect = [&owner](int index) {
    owner.selectedLevelIndex = index;
    owner.updateArgs();
  };
  owner.checkVerify = layout.checkBox("Verify the encoded file");
  owner.checkVerify->setAction([&owner] {
    owner.verifyEnabled = owner.checkVerify->checked();
    owner.updateArgs();
  });
  owner.setView(layout.finish());
}

const bool registered = kit::Resources::registerLayout<KVCEncoderPageAPE>("KVCEncoderPageAPE", BuildLayout);

}  // namespace

KVCEncoderPageAPE::KVCEncoderPageAPE(KVCEncoderPageHost* host) : KVCEncoderPageController("KVCEncoderPageAPE", host) {
  (void)registered;
}

void KVCEncoderPageAPE::oneTimeInit() {
  const XStr text = hostText();
  const KVElemValueList args(text.p);
  const int64_t level = args.findIntValue(L"c");
  // Level 3000 gives index 2, and 3500 rounds down to the same. A level that is absent or outside
  // 1000 to 5000 gives index 1, which is Normal (2000).
  selectedLevelIndex = level >= 1000 && level <= 5000 ? static_cast<int>(level / 1000 - 1) : 1;
  verifyEnabled = args.containsElem(L"v");
  popLevel->selectItemAtIndex(selectedLevelIndex);
  checkVerify->setChecked(verifyEnabled);
  if (text.IsEmpty()) updateArgs();
}

XStr KVCEncoderPageAPE::grabEncoderArgs() {
  KVElemValueList args;
  // Undoes the mapping in oneTimeInit: index 2 writes 3000. A negative index, meaning no
  // selection, writes no level.
  if (selectedLevelIndex.get() >= 0) args.addElemIntValue(L"c", 1000 * (selectedLevelIndex.get() + 1));
  if (verifyEnabled) args.addElem(L"v");
  return args.mergeToString();
}
