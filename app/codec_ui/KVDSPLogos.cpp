/*
 * Looks up effect logos by name and remembers the outcome, found or not, in two static containers.
 * getForObj tries the effect's own name first and falls back to the generic image, which can
 * itself be null.
 */
#include "app/codec_ui/KVDSPLogos.h"

#include <map>
#include <set>

#include "app/codec_ui/KVDSPDesc.h"
#include "app/kit/Resources.h"

namespace kit = ob::kit;

kit::Image KVDSPLogos::grab(const std::string& name) {
  static std::map<std::string, kit::Image> found;
  static std::set<std::string> missing;
  if (auto hit = found.find(name); hit != found.end()) return hit->second;
  if (missing.count(name)) return kit::Image();
  kit::Image image = kit::Resources::image("dsp-logo-" + name);
  if (image.isNull()) {
    missing.insert(name);
    return image;
  }
  // Sized before it is cached, so later hits need no sizing.
  image.setSize(16, 16);
  found.emplace(name, image);
  return image;
}

kit::Image KVDSPLogos::generic() { return grab("Generic"); }

kit::Image KVDSPLogos::getForObj(const KVDSPDesc* entry) {
  if (entry) {
    kit::Image own = grab(XStr(entry->name).GetUTF8());
    if (!own.isNull()) return own;
  }
  return generic();
}
