/*
 * Joins a two-way radio group to a model with two separate radio buttons: the removal index is
 * bound to the group, and an observer passes each change on to the model.
 */
#include "app/codec_ui/KVCDSPPageKaraokeView.h"

#include "app/codec_ui/KVCDSPPageForm.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

namespace {

void Layout(KVCDSPPageKaraokeView& page) {
  dsppage::Form form;
  form.wide<kit::RadioGroup>(std::vector<std::string>{"Remove the voice (karaoke)", "Remove the instruments"})
      ->bindSelectedIndex(page.removal);
  form.note("Works on stereo recordings whose voice sits in the centre.");
  page.setView(form.finish(380, 110));
}

const bool registered = kit::Resources::registerLayout<KVCDSPPageKaraokeView>("KVCDSPPageKaraokeView", Layout);

}  // namespace

KVCDSPPageKaraokeView::KVCDSPPageKaraokeView() : KVCDSPPageView("KVCDSPPageKaraokeView") {
  // Index 1 selects the instruments and any other value the karaoke mode. The button is checked
  // before its handler is called.
  watch = removal.observe([this](const int& choice) {
    if (choice == 1) {
      model.radioInstrument.setChecked(true);
      model.onRadioInstrument();
    } else {
      model.radioKaraoke.setChecked(true);
      model.onRadioKaraoke();
    }
  });
}

void KVCDSPPageKaraokeView::setDspArgs(const wchar_t* text) {
  model.setDspArgs(text);
  // The model must have parsed the text before its button is read here.
  removal = model.radioInstrument.checked() ? 1 : 0;
}

XStr KVCDSPPageKaraokeView::dspArgs() const { return model.dspArgs(); }
