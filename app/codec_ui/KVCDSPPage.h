#pragma once

#include "foundation/text/XStr.h"

// What the effect-chain editor needs of an effect's settings page: the effect's settings
// text in and out, and the height its view asks for.
class KVCDSPPage {
public:
  virtual ~KVCDSPPage() = default;
  // Rebuilds the page's rows and controls from the settings text.
  virtual void setDspArgs(const wchar_t* text) = 0;
  // The settings text of the page as it stands.
  virtual XStr dspArgs() const = 0;
  virtual int requiredHeight() const = 0;
};
