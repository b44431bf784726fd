/*
 * Hands sheets on to the window class and moves apart windows whose corners coincide.
 */
#include "app/shell/SheetFallback.h"

#include <algorithm>

#include "app/kit/Window.h"

namespace kit = ob::kit;

void SheetFallback::beginSheet(kit::Window& sheet, kit::Window& parent, std::function<void(int code)> handler) {
  kit::Window::beginSheet(sheet, parent, std::move(handler));
}

void SheetFallback::endSheet(kit::Window& sheet, int code) {
  kit::Window::endSheet(sheet, code);
  sheet.close();
}

// The window itself must not be among `others`, or it would count as its own neighbour. From
// 100,100 with others at 100,100 and 110,110 it moves to 120,120.
void makePositionUnique(kit::Window& window, const std::vector<kit::Window*>& others) {
  std::vector<kit::Point> taken;
  for (kit::Window* other : others) taken.push_back(other ? other->frame().origin() : kit::Point{0, 0});
  const kit::Point start = window.frame().origin();
  kit::Point origin = start;
  while (std::find(taken.begin(), taken.end(), origin) != taken.end()) {
    origin.x += 10;
    origin.y += 10;
  }
  if (!(origin == start)) window.setFrameOrigin(origin);
}
