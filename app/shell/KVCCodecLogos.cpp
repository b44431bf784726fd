/*
 * Finds the logo image for a codec name and puts small logos into pop-up menus. A name is first
 * mapped to a logo key, the key names a "CodecSquare-" image, and the combo box form is that image
 * set to menu size.
 */
#include "app/shell/KVCCodecLogos.h"

#include <map>

#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"

namespace {

// Pop-up menus show their icons at this size (points).
constexpr double kComboLogoSize = 16;

// Allocated once and never freed, so the map stays usable while other statics are destroyed at
// exit. Lookups are exact and case-sensitive.
const std::map<std::string, std::string>& LogoKeys() {
  static const auto* keys = new std::map<std::string, std::string>{
      {"mp3 (Lame)", "MP3"},
      {"mp3", "MP3"},
      {"MP3-mpeg123", "MP3"},
      {"m4a", "M4A"},
      {"m4a FDK (AAC)", "M4A"},
      {"m4a [AAC Lossy]", "M4A"},
      {"mp4", "M4A"},
      {"m4b", "M4A"},
      {"m4a [Apple Lossless]", "Apple"},
      {"Apple AAC", "Apple"},
      {"Apple Lossless", "Apple"},
      {"AIFF", "Apple"},
      {"AIFC", "Apple"},
      {"Ogg", "Xiph"},
      {"Vorbis", "Xiph"},
      {"Ogg Vorbis", "Xiph"},
      {"Wave64", "Wave"},
      {"Monkey's Audio", "Monkey"},
      {"Monkeys Audio", "Monkey"},
      {"DSD-sacd", "DSD"},
      {"dsf", "DSD"},
      {"dff", "DSD"},
      {"Wavpack", "WavPack"},
  };
  return *keys;
}

}  // namespace

// A name without an entry is its own key: "m4b" gives "M4A", while "FLAC" stays "FLAC".
std::string KVCCodecLogos::logoKeyOfCodec(const std::string& name) {
  auto it = LogoKeys().find(name);
  return it == LogoKeys().end() ? name : it->second;
}

ob::kit::Image KVCCodecLogos::squareLogoOfCodec(const std::string& name) {
  // (Resources refuses a name that would leave the images folder.)
  return ob::kit::Resources::image("CodecSquare-" + logoKeyOfCodec(name));
}

ob::kit::Image KVCCodecLogos::comboBoxLogoOfCodec(const std::string& name) {
  ob::kit::Image logo = squareLogoOfCodec(name);
  if (logo.isNull()) return {};
  ob::kit::Image icon = logo;
  icon.setSize(kComboLogoSize, kComboLogoSize);
  return icon;
}

void KVCCodecLogos::addLogosToPicker(ob::kit::PopUpButton& picker) {
  for (int i = 0; i < picker.count(); ++i) {
    // Items that already have an image keep it, so a repeated call only fills gaps.
    if (!picker.itemImage(i).isNull()) continue;
    const std::string title = picker.titleAt(i);
    if (title.empty()) continue;
    ob::kit::Image logo = comboBoxLogoOfCodec(title);
    // Without a logo the item stays text only.
    if (!logo.isNull()) picker.setItemImage(i, logo);
  }
}
