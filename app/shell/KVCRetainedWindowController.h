#pragma once

#include "app/kit/WindowController.h"

// A window controller that keeps itself alive while its window is open, so that a window
// opened and forgotten (the error report window) stays until the user closes it. Every
// kit::WindowController made with std::make_shared does so; this name is what the
// windows that rely on it use.
using KVCRetainedWindowController = ob::kit::WindowController;
