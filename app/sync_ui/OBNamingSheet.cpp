#include "app/sync_ui/OBNamingSheet.h"

#include <optional>

#include "app/kit/Alert.h"
#include "app/kit/Window.h"
#include "sync/KVCFileNaming.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

std::optional<kit::Color> ColourOf(const KVTextColor& colour) {
  const auto component = [](double value) {
    if (value <= 0.0) return static_cast<uint8_t>(0);
    if (value >= 1.0) return static_cast<uint8_t>(255);
    return static_cast<uint8_t>(value * 255.0 + 0.5);
  };
  switch (colour.role) {
    case KVTextColor::Role::Text:
      return std::nullopt;
    case KVTextColor::Role::SystemBlue:
      return kit::Color::rgb(0x00, 0x7A, 0xFF);
    case KVTextColor::Role::SystemGreen:
      return kit::Color::rgb(0x28, 0xA7, 0x45);
    case KVTextColor::Role::Custom:
      return kit::Color::rgb(component(colour.red), component(colour.green), component(colour.blue));
  }
  return std::nullopt;
}

}  // namespace

void OBNamingSheet::edit(kit::Window* parent, const XStr& pattern, Done done) {
  if (editor && parent) {
    editor(*parent, pattern, std::move(done));
    return;
  }
  kit::Alert::showMessage(parent, "The naming editor is not available in this version.",
                          "The folder template stays as it is.");
}

kit::RichText OBNamingSheet::coloured(const XStr& pattern) {
  kit::RichText text;
  for (const KVStyledRun& run : KVCFileNaming::addColorsToPattern(pattern).runs)
    {
    XStr part = run.text;
    text.append(part.GetUTF8(), ColourOf(run.color));
  }
  return text;
}
