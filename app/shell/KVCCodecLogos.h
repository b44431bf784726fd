#pragma once

#include <string>

#include "app/kit/Image.h"

namespace ob::kit {
class PopUpButton;
}

// The logos of codecs and formats: square pictures for lists and 16-point icons for
// pop-up menus, the resource images "CodecSquare-<key>". Several names share a logo (all
// the MP3 encoders show "MP3"); a name the table does not know is its own key.
class KVCCodecLogos {
 public:
  // The logo key of a codec or format name (exact, case-sensitive match).
  static std::string logoKeyOfCodec(const std::string& name);
  // The square logo, or none when the resources hold none.
  static ob::kit::Image squareLogoOfCodec(const std::string& name);
  // A copy of the square logo sized 16 by 16 points, or none.
  static ob::kit::Image comboBoxLogoOfCodec(const std::string& name);
  // Gives every item of the pop-up that has no image yet the logo of its title, when
  // there is one.
  static void addLogosToPicker(ob::kit::PopUpButton& picker);
};
