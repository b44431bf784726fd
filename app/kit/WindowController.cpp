#include "app/kit/WindowController.h"

#include "app/kit/Resources.h"
#include "foundation/os/XMainThread.h"

namespace ob::kit {

WindowController::WindowController(std::string layoutName) : layoutName_(std::move(layoutName)) {}

WindowController::~WindowController() {
  if (window_) window_->setDelegate(nullptr);
}

Window& WindowController::window() {
  if (!window_) {
    window_ = loadWindow();
    if (!window_) window_ = std::make_unique<Window>();
    window_->setDelegate(this);
    // Kept alive while the window is open; a controller that is not shared (made on the
    // stack or owned by one object) is its owner's to keep.
    retainMe_ = weak_from_this().lock();
    windowDidLoad();
  }
  return *window_;
}

std::unique_ptr<Window> WindowController::loadWindow() {
  if (!layoutName_.empty() && Resources::hasLayout(layoutName_)) return Resources::buildWindowLayout(layoutName_, *this);
  return std::make_unique<Window>();
}

void WindowController::showWindow() {
  Window& shown = window();
  if (!retainMe_) retainMe_ = weak_from_this().lock();
  shown.makeKeyAndOrderFront();
}

void WindowController::close() {
  if (window_) window_->close();
}

void WindowController::beginSheet(Window& parent, std::function<void(int code)> handler) {
  Window& sheet = window();
  if (!retainMe_) retainMe_ = weak_from_this().lock();
  Window::beginSheet(sheet, parent, std::move(handler));
}

void WindowController::endSheet(int code) {
  if (!window_) return;
  // OK takes what was typed; a text a field refuses keeps the sheet open (the user was
  // told why).
  if (code == 1 && !flushEdits()) return;
  Window::endSheet(*window_, code);
  // The sheet is done with: its window closes, and the controller may go.
  window_->close();
}

bool WindowController::flushEdits() {
  return !window_ || window_->endEditing();
}

void WindowController::windowWillClose(Window&) {
  // Let go later, from the event loop: the controller may be the last owner of itself, and
  // this call runs inside its own window's handling. The posted call keeps it until then.
  std::shared_ptr<WindowController> self = weak_from_this().lock();
  retainMe_.reset();
  if (self) XPostToMainThread([self] { self->windowDidClose(); });
}

}  // namespace ob::kit
