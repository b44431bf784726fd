/*
 * Offers the twelve slow-down factors in a pop-up and keeps the chosen position, not the factor
 * itself, under the "speed" key.
 */
#include "app/codec_ui/KVCDSPPageCPUThrottle.h"

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

// The effect applies the factor at the stored position of this list.
const int KVCDSPPageCPUThrottle::kFactors[12] = {1, 2, 4, 8, 12, 16, 24, 32, 48, 64, 80, 96};

namespace {

void Layout(KVCDSPPageCPUThrottle& page) {
  dsppage::Form form;
  auto* popUp = form.row<kit::PopUpButton>("Slow conversion down by:");
  // Items follow the order of kFactors, so the pop-up's index can be stored directly.
  for (int factor : KVCDSPPageCPUThrottle::kFactors) popUp->addItem("x" + std::to_string(factor));
  popUp->bindSelectedIndex(page.buttonSpeed);
  form.note("Leaves processor time to other programs while converting.");
  page.setView(form.finish(380, 110));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageCPUThrottle>("KVCDSPPageCPUThrottle", Layout);

}  // namespace

KVCDSPPageCPUThrottle::KVCDSPPageCPUThrottle() : KVCDSPPageView("KVCDSPPageCPUThrottle") {}

void KVCDSPPageCPUThrottle::setDspArgs(const wchar_t* text) {
  const KVElemValueList list(text ? text : L"");
  if (!list.containsElem(L"speed")) {
    // Position 4 is x12, the same choice a new page starts with.
    buttonSpeed = 4;
    return;
  }
  // A position outside the list shows the nearest end of it.
  const int64_t index = list.findIntValue(L"speed");
  // The limit is applied to the 64-bit value before narrowing, so a huge number cannot wrap into
  // the list: 15 becomes 11 (x96) and -1 becomes 0 (x1).
  buttonSpeed = static_cast<int>(index < 0 ? 0 : index > 11 ? 11 : index);
}

XStr KVCDSPPageCPUThrottle::dspArgs() const {
  KVElemValueList list;
  list.addElemIntValue(L"speed", buttonSpeed.get());
  return list.mergeToString();
}
