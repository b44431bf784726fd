#pragma once

#include "app/codec_ui/KVCDSPPage.h"
#include "app/kit/ViewController.h"

// The common ground of the effects' pages: a view controller whose layout is registered
// under the page's class name, and whose view is what the sheet embeds.
class KVCDSPPageView : public ob::kit::ViewController, public KVCDSPPage {
public:
  using ViewController::ViewController;
  ob::kit::View& pageView() override { return view(); }
};
