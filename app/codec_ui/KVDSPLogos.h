#pragma once

#include <string>

#include "app/kit/Image.h"

class KVDSPDesc;

// The effects' logos: the application images "dsp-logo-<effect name>", 16 by 16 points,
// with "dsp-logo-Generic" for an effect without one of its own. Each name is looked up
// in the images at most once per process (main thread only).
class KVDSPLogos {
public:
  // A null image when there is none.
  static ob::kit::Image grab(const std::string& name);
  static ob::kit::Image generic();
  static ob::kit::Image getForObj(const KVDSPDesc* entry);
};
