#pragma once

#include "app/kit/View.h"

// A view whose coordinates start at its top left corner, for layouts that grow
// downwards. The toolkit's views place from the top left already; the class keeps the
// answer for code that asks.
class KVCFlippedView : public ob::kit::View {
 public:
  using View::View;
  bool isFlipped() const { return true; }
};
