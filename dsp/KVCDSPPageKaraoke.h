#pragma once
// KVCDSPPageKaraoke: the model of the karaoke effect's settings page. Two radio buttons
// choose between voice removal and instrument removal; the page turns the effect's
// settings text into their states and back. The window that shows the buttons comes
// with the user interface and drives this model.

#include "foundation/text/XStr.h"

class KVCDSPPageKaraoke {
public:
  // The checked state of one of the page's buttons, as the toolkit's buttons answer it.
  class RadioButton {
  public:
    bool checked() const { return on; }
    void setChecked(bool state) { on = state; }

  private:
    bool on = false;
  };

  // A new page shows voice removal, the effect's default.
  KVCDSPPageKaraoke();

  // Checks radioInstrument when the text holds the element "i", radioKaraoke otherwise.
  void setDspArgs(const wchar_t* text);
  // The settings text: "-i" for instrument removal, empty for voice removal.
  XStr dspArgs() const;

  // A click on a radio button: the toolkit checks the clicked button, the page unchecks
  // the other one.
  void onRadioKaraoke();
  void onRadioInstrument();

  RadioButton radioKaraoke;
  RadioButton radioInstrument;
};
