#pragma once

#include <functional>
#include <string>

#include "app/kit/RichText.h"
#include "foundation/text/XStr.h"

namespace ob::kit {
class Window;
}

// How the smart-playlist pages edit a folder template: the naming pattern editor as a
// sheet, and the template shown with its naming elements coloured.
class OBNamingSheet {
 public:
  // Called with the edited pattern when the editor ends with OK; never on cancel.
  using Done = std::function<void(const XStr& pattern)>;
  // Replaces the naming pattern editor (tests answer in its place); unset, edit opens the
  // editor as a sheet.
  static inline std::function<void(ob::kit::Window& parent, const XStr& pattern, Done done)> editor;

  // Opens the naming pattern editor as a sheet on the window, starting from the pattern.
  static void edit(ob::kit::Window* parent, const XStr& pattern, Done done);
  // The pattern with its naming elements in the colours of the naming description.
  static ob::kit::RichText coloured(const XStr& pattern);
};
