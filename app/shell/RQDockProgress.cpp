/*
 * Turns a progress fraction into one of a fixed number of steps and puts it on the windows and the
 * application icon, drawing only when the step, the paused flag or the visibility changed. One
 * function-local record holds the step, the flags, the draw count and the owning instance; an
 * instance's calls pass on to the class methods only while it is that owner. The record has no
 * lock, so calls must come from one thread.
 */
#include "app/shell/RQDockProgress.h"

#include <algorithm>
#include <cmath>

#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/Window.h"

namespace kit = ob::kit;

namespace {

struct State {
  int steps = -1;  // none drawn yet
  bool paused = false;
  bool shown = false;
  int draws = 0;
  RQDockProgress* owner = nullptr;
};

State& TheState() {
  static State state;
  return state;
}

// The icon's size: what a desktop shows in a task switcher.
constexpr int kIconSize = 128;

kit::Image AppIcon() {
  kit::Image icon = kit::Resources::image("AppIcon");
  if (icon.isNull()) return kit::Image::withSizeInPixels(kIconSize, kIconSize);
  return icon.resizeImageTo({kIconSize, kIconSize});
}

void ShowPlainIcon() {
  if (kit::App* app = kit::App::shared()) app->setApplicationIcon(AppIcon());
}

}  // namespace

void RQDockProgress::showProgress(double fraction, bool paused) {
  State& state = TheState();
  // NaN and infinity count as 0: std::clamp would let NaN through, and converting it to int is
  // undefined.
  const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  // Rounds to the nearest step: 0.337 gives 16.85, plus 0.5 and floored 17, so the windows get
  // 17/50 = 0.34.
  const int steps = static_cast<int>(std::floor(clamped * kSteps + 0.5));
  if (state.shown && steps == state.steps && paused == state.paused) return;
  // Stored before makeImage runs, which draws from the state and takes no arguments.
  state.steps = steps;
  state.paused = paused;
  state.shown = true;
  ++state.draws;
  kit::Window::setAppProgress(kit::AppProgress{static_cast<double>(steps) / kSteps, paused});
  if (kit::App* app = kit::App::shared()) app->setApplicationIcon(makeImage());
}

void RQDockProgress::hideProgress() {
  State& state = TheState();
  if (!state.shown) return;
  state.shown = false;
  // Forgotten, so that the same progress shown again draws again.
  state.steps = -1;
  kit::Window::setAppProgress(std::nullopt);
  ShowPlainIcon();
}

kit::Image RQDockProgress::makeImage() {
  const State& state = TheState();
  kit::Image image = kit::Image::withSizeInPixels(kIconSize, kIconSize);
  const kit::Image icon = AppIcon();
  const int steps = std::max(state.steps, 0);
  const bool paused = state.paused;
  image.draw([&](kit::Painter& painter) {
    painter.drawImage({0, 0, kIconSize, kIconSize}, icon);
    // A black rounded bar 13 high, 7 above the foot, the whole width; the progress in it,
    // inset by 1, white (light gray while paused).
    const double barTop = kIconSize - 7.0 - 13.0;
    painter.fillRoundedRect(0, barTop, kIconSize, 13, 6.5, kit::Color::black());
    // At step 17 this is 126 * 17 / 50 = 42.84 pixels; at step 0 only the black bar is drawn.
    const double innerWidth = (kIconSize - 2.0) * steps / kSteps;
    if (innerWidth > 0)
      painter.fillRoundedRect(1, barTop + 1, innerWidth, 11, 5.5, paused ? kit::Color::lightGray() : kit::Color::white());
  });
  return image;
}

int RQDockProgress::steps() { return std::max(TheState().steps, 0); }
bool RQDockProgress::paused() { return TheState().paused; }
bool RQDockProgress::isShown() { return TheState().shown; }
int RQDockProgress::drawCount() { return TheState().draws; }

RQDockProgress::RQDockProgress() { TheState().owner = this; }

RQDockProgress::~RQDockProgress() { invalidate(); }

bool RQDockProgress::isOwner() const { return TheState().owner == this; }

void RQDockProgress::show(double fraction, bool paused) {
  if (isOwner()) showProgress(fraction, paused);
}

void RQDockProgress::hide() {
  if (isOwner()) hideProgress();
}

void RQDockProgress::invalidate() {
  // Destroying an older instance must not hide the progress of the newer owner.
  if (!isOwner()) return;
  hideProgress();
  TheState().owner = nullptr;
}
