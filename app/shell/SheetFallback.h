#pragma once

#include <functional>
#include <vector>

namespace ob::kit {
class Window;
}

// Presenting windows as sheets (a window over its parent that blocks the parent, closed
// with a code; 1 means OK). Window controllers have the same as beginSheet/endSheet
// (kit::WindowController); these work on bare windows.
class SheetFallback {
 public:
  static void beginSheet(ob::kit::Window& sheet, ob::kit::Window& parent, std::function<void(int code)> handler);
  // Ends the sheet with the code (the handler runs) and closes the sheet window.
  static void endSheet(ob::kit::Window& sheet, int code);
};

// Moves the window so that its top left corner differs from every other window's: while
// one of them has exactly its corner, 10 is added to both coordinates. (A missing window
// counts with its corner at 0,0.) Nothing moves when nothing had to.
void makePositionUnique(ob::kit::Window& window, const std::vector<ob::kit::Window*>& others);
