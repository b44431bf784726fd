/*
 * Shows a note and nothing to edit, so the argument text is ignored on the way in and empty on the
 * way out.
 */
#include "app/codec_ui/KVCDSPPagePreserveSourceAttributes.h"

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void Layout(KVCDSPPagePreserveSourceAttributes& page) {
  dsppage::Form form;
  form.note("The converted file takes the source file's dates and permissions. "
            "This effect has no settings.");
  page.setView(form.finish(380, 90));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPagePreserveSourceAttributes>(
    "KVCDSPPagePreserveSourceAttributes", Layout);

}  // namespace

KVCDSPPagePreserveSourceAttributes::KVCDSPPagePreserveSourceAttributes()
    : KVCDSPPageView("KVCDSPPagePreserveSourceAttributes") {}

void KVCDSPPagePreserveSourceAttributes::setDspArgs(const wchar_t*) {}

// Whatever text the page was opened with, confirming it leaves the effect with empty arguments.
XStr KVCDSPPagePreserveSourceAttributes::dspArgs() const { return XStr(); }
