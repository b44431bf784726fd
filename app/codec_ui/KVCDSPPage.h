#pragma once

#include "foundation/text/XStr.h"

namespace ob::kit {
class View;
}

// An effect's settings page, as the settings sheet hosts it: the effect's settings text
// in (setDspArgs) and out (dspArgs), and the view to show. The text is the page's only
// storage; a page keeps nothing between sheets.
class KVCDSPPage {
public:
  virtual ~KVCDSPPage() = default;
  // Rebuilds the page's rows and controls from the settings text.
  virtual void setDspArgs(const wchar_t* text) = 0;
  // The settings text of the page as it stands.
  virtual XStr dspArgs() const = 0;
  // False while the settings on screen may not be taken; the sheet then stays open.
  virtual bool dspValidate() { return true; }
  // The height the page asks of the sheet; 0 lets the view's own size decide.
  virtual int requiredHeight() const { return 0; }
  // The view to embed, made on first use.
  virtual ob::kit::View& pageView() = 0;
};
