#pragma once

#include "app/kit/Image.h"

// The application's progress, shown on every window (the title's progress text and a bar
// at the window's foot) and drawn over the application icon, in place of a bar in the
// Dock icon. Progress is kept in 50 steps; an update that changes neither the step nor
// the paused flag draws nothing.
//
// One instance at a time owns the progress: the one made last. Its instance methods
// forward to the class methods; an older instance's do nothing, and destroying the owner
// hides the progress.
class RQDockProgress {
 public:
  static constexpr int kSteps = 50;

  static void showProgress(double fraction, bool paused = false);
  static void hideProgress();
  // The application icon with the bar drawn over it at the present step.
  static ob::kit::Image makeImage();
  // The step shown now (0 to 50), whether paused, whether shown, and how often the bar
  // has been drawn.
  static int steps();
  static bool paused();
  static bool isShown();
  static int drawCount();

  RQDockProgress();
  ~RQDockProgress();
  RQDockProgress(const RQDockProgress&) = delete;
  RQDockProgress& operator=(const RQDockProgress&) = delete;

  bool isOwner() const;
  void show(double fraction, bool paused = false);
  void hide();
  // Hides the progress and gives up ownership (when this one owns it).
  void invalidate();
};
