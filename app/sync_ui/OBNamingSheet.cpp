/*
 * Opens the naming pattern editor as a sheet and renders a pattern as coloured text. A pattern
 * goes in as XStr, is edited as UTF-8 and comes back through the done callback; without a parent
 * window nothing happens.
 */
#include "app/sync_ui/OBNamingSheet.h"

#include <optional>

#include "app/kit/Alert.h"
#include "app/kit/Window.h"
#include "app/sync_ui/KVCDynamicNamingDialogV2.h"
#include "sync/KVCFileNaming.h"
#include "sync/KVStringTools.h"

namespace kit = ob::kit;

namespace {

// An empty result leaves the run without a colour of its own.
std::optional<kit::Color> ColourOf(const KVTextColor& colour) {
  const auto component = [](double value) {
    if (value <= 0.0) return static_cast<uint8_t>(0);
    if (value >= 1.0) return static_cast<uint8_t>(255);
    // Adding 0.5 rounds to the nearest step: 0.25 gives 63.75 + 0.5, cut to 64.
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
  if (!parent) return;
  // A set editor hook replaces the dialog entirely and takes over the callback.
  if (editor) {
    editor(*parent, pattern, std::move(done));
    return;
  }
  // The naming pattern editor as a sheet; the template changes only on OK.
  auto dialog = std::make_shared<KVCDynamicNamingDialogV2>();
  XStr start = pattern;
  dialog->setCurPattern(start.GetUTF8());
  // Capturing the dialog keeps it alive until the answer, when its pattern is read.
  dialog->beginSheet(*parent, [dialog, done = std::move(done)](int code) {
    if (code == 1 && done) done(XStr::FromUTF8(dialog->curPattern().c_str()));
  });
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
