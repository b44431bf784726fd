#include "app/kit/Window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/kit/Alert.h"
#include "app/kit/App.h"
#include "app/kit/Button.h"
#include "app/kit/KitPrivate.h"
#include "app/kit/Label.h"
#include "app/kit/TextField.h"
#include "app/kit/TextView.h"
#include "app/kit/View.h"

namespace ob::kit {

namespace {

std::optional<AppProgress>& ProgressState() {
  static std::optional<AppProgress> progress;
  return progress;
}

// The steps the progress is shown in (what a Dock tile's bar could show).
constexpr int kProgressSteps = 50;

// Keeps the title bar strip shown exactly while it has something to show.
class TitleBarWatcher : public QObject {
 public:
  explicit TitleBarWatcher(Window::Impl& owner) : QObject(owner.titleBar->impl().widget), owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) owner_.updateTitleBarVisibility();
    return false;
  }

 private:
  Window::Impl& owner_;
};

QSize ContentMinimum(const QWidget& inner) { return inner.minimumSizeHint().expandedTo(inner.minimumSize()); }

// The scroll area the content lies in. It asks for the content's own sizes, its minimum
// held to the room the window has, so that no window needs more than its screen; where
// the window is smaller than the content needs, the content scrolls. It takes neither
// the focus nor keys of its own: keys reach the window as they did without it.
class ContentScroller : public QScrollArea {
 public:
  explicit ContentScroller(Window::Impl& owner) : owner_(owner) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    // The view that takes the focus (Tab, or the code) scrolls into sight.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      QObject::connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && widget() && widget()->isAncestorOf(now)) ensureWidgetVisible(now);
      });
  }
  QSize sizeHint() const override {
    QWidget* inner = widget();
    return inner ? inner->sizeHint().expandedTo(ContentMinimum(*inner)) : QSize(0, 0);
  }
  QSize minimumSizeHint() const override {
    QWidget* inner = widget();
    if (!inner) return {0, 0};
    const Size room = owner_.roomForContent();
    return ContentMinimum(*inner).boundedTo(QSize(std::max(room.width, 0), std::max(room.height, 0)));
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The content's sizes changed: the window's layout asks again (the content is not an
    // item of that layout, so nothing else would tell it).
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override { event->ignore(); }

 private:
  Window::Impl& owner_;
};

// Whether the button's key equivalent names this key press.
bool KeyMatches(const std::string& equivalent, const KeyEvent& event) {
  if (equivalent.empty()) return false;
  int key = 0;
  uint32_t modifiers = 0;
  if (!KeyEvent::parse(equivalent, key, modifiers)) return false;
  int pressed = event.key;
  if (pressed == Qt::Key_Enter) pressed = Qt::Key_Return;  // the keypad's Enter counts as Return
  return key == pressed && modifiers == (event.modifierFlagsDI() & ~static_cast<uint32_t>(KeyEvent::CapsLock));
}

void CollectEditors(View& view, std::vector<TextField*>& fields, std::vector<TextView*>& texts) {
  for (View* child : view.subviews()) {
    if (auto* field = dynamic_cast<TextField*>(child)) fields.push_back(field);
    if (auto* text = dynamic_cast<TextView*>(child)) texts.push_back(text);
    CollectEditors(*child, fields, texts);
  }
}

void CollectButtons(View& view, std::vector<Button*>& out) {
  for (View* child : view.subviews()) {
    if (auto* button = dynamic_cast<Button*>(child)) out.push_back(button);
    CollectButtons(*child, out);
  }
}

}  // namespace

std::vector<Window*>& liveWindows() {
  static std::vector<Window*>* windows = new std::vector<Window*>;
  return *windows;
}

// --- the window's widget ----------------------------------------------------------------

KitWindowWidget::KitWindowWidget(Window::Impl& owner) : owner(&owner) {}

bool KitWindowWidget::event(QEvent* event) {
  if (owner && owner->delegate) {
    if (event->type() == QEvent::WindowActivate) owner->delegate->windowDidBecomeKey(*owner->self);
    if (event->type() == QEvent::WindowDeactivate) owner->delegate->windowDidResignKey(*owner->self);
  }
  return QWidget::event(event);
}

void KitWindowWidget::keyPressEvent(QKeyEvent* event) {
  // A key whose handling failed counts as taken: it is not handed on to anyone else.
  bool handled = true;
  guarded([&] { handled = owner && owner->handleKey(keyEventFromQt(*event)); });
  if (handled) {
    event->accept();
    return;
  }
  event->ignore();
}

void KitWindowWidget::closeEvent(QCloseEvent* event) {
  if (!owner || !owner->open) {
    event->accept();
    return;
  }
  if (owner->sheetParent && !owner->closingWithoutAsking) {
    // The close button of a sheet is its Cancel: the sheet ends as Escape ends it (its
    // cancel button, or its delegate's cancel), so that its handler hears of it and the
    // parent is free again. That runs once this close is over: ending the sheet closes
    // its window in turn, which a close in progress would not do.
    event->ignore();
    QPointer<KitWindowWidget> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->owner || !self->owner->sheetParent) return;
      Window* sheet = self->owner->self;
      KeyEvent escape;
      escape.key = KeyEvent::Escape;
      guarded([&] { self->owner->handleKey(escape); });
      // A sheet with no cancel of its own still ends, as cancelled (code 0).
      if (self && self->owner && self->owner->sheetParent) {
        Window::endSheet(*sheet, 0);
        if (self && self->owner) sheet->close();
      }
    });
    return;
  }
  Window& window = *owner->self;
  bool shouldClose = true;
  guarded([&] {
    shouldClose = owner->closingWithoutAsking || !owner->delegate || owner->delegate->windowShouldClose(window);
  });
  if (!shouldClose) {
    event->ignore();
    return;
  }
  owner->open = false;
  if (owner->delegate) guarded([&] { owner->delegate->windowWillClose(window); });
  event->accept();
}

void KitWindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (owner && owner->delegate) owner->delegate->windowDidResize(*owner->self);
}

// --- the shade under a sheet --------------------------------------------------------------

SheetShade::SheetShade(QWidget* over) : QWidget(over) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(over->rect());
  over->installEventFilter(this);
  raise();
  show();
}

bool SheetShade::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

void SheetShade::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 64));
}

// --- Impl -------------------------------------------------------------------------------

int Window::Impl::chromeHeight() const {
  int height = 0;
  if (menuBar && showsMainMenu) height += menuBar->sizeHint().height();
  if (titleBar && !titleBar->isHidden()) height += titleBar->impl().widget->sizeHint().height();
  if (toolbarHolder && !toolbarHolder->isHidden()) height += toolbarHolder->sizeHint().height();
  if (progressBar && !progressBar->isHidden()) height += progressBar->height();
  return height;
}

Size Window::Impl::roomForContent() const {
  if (contentRoom) return *contentRoom;
  QScreen* screen = widget ? widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {kUnbounded, kUnbounded};
  QRect area = screen->availableGeometry();
  // The desktop's decorations, once the window was shown, take their part.
  if (widget && widget->isVisible()) {
    const QRect outer = widget->frameGeometry();
    const QRect inner = widget->geometry();
    area.adjust(0, 0, -(outer.width() - inner.width()), -(outer.height() - inner.height()));
  }
  return {area.width(), std::max(area.height() - chromeHeight(), 0)};
}

void Window::Impl::applyFittedFrame(const Rect& fitted) {
  // The minimum the layout asks for follows the room first, or the frame would not shrink.
  if (!widget) return;
  if (scroller) scroller->updateGeometry();
  frameLayout->invalidate();
  frameLayout->activate();
  // A minimum set on the window gives way as well (the content scrolls).
  const QSize least = widget->minimumSize();
  if (least.width() > fitted.width || least.height() > fitted.height)
    widget->setMinimumSize(std::min(least.width(), fitted.width), std::min(least.height(), fitted.height));
  widget->setGeometry(toQRect(fitted));
}

void Window::Impl::fitAgainWhenShown(std::optional<int> bottom) {
  if (!widget) return;
  // The desktop's decorations are known only once the window is shown: the frame is
  // fitted again with them, after the show has been handled.
  QTimer::singleShot(0, widget.data(), [this, bottom] {
    if (!widget || !widget->isVisible()) return;
    const Rect current = self->frame();
    const Rect fitted = fitFrame(current, bottom);
    if (fitted == current) return;
    if (contentRoom || fitted.height < current.height || fitted.width < current.width)
      contentRoom = self->contentSizeForFrameSize(fitted.size());
    applyFittedFrame(fitted);
  });
}

Rect Window::Impl::fitFrame(Rect frame, std::optional<int> bottom) const {
  const int natural = frame.height;
  if (bottom && frame.bottom() > *bottom) frame.height = std::max(*bottom - frame.y, 0);
  Rect out = self->constrainFrameRect(frame);
  if (out.height < natural && widget) {
    // A vertical scroll bar takes its width from the content, which would then scroll
    // sideways too.
    const int bar = widget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget);
    Rect wider = out;
    wider.x -= bar / 2;
    wider.width += bar;
    out = self->constrainFrameRect(wider);
  }
  return out;
}

void Window::Impl::updateTitle() {
  if (titleLabel) titleLabel->setText(title);
  if (widget) widget->setWindowTitle(toQt(self->displayedTitle()));
}

void Window::Impl::updateProgress() {
  const std::optional<AppProgress>& progress = ProgressState();
  if (progressBar) {
    progressBar->setHidden(!progress);
    if (progress) {
      progressBar->setValue(static_cast<int>(std::floor(std::clamp(progress->fraction, 0.0, 1.0) * kProgressSteps + 0.5)));
      progressBar->setStyleSheet(progress->paused ? "QProgressBar::chunk { background: #aaaaaa; }" : QString());
    }
  }
  updateTitle();
}

void Window::Impl::updateTitleBarVisibility() {
  if (!titleBar) return;
  bool show = showsTitleInTitleBar;
  for (View* child : titleBar->subviews())
    if (child != titleLabel) show = true;
  titleBar->setHidden(!show);
}

void Window::Impl::rebuildMenuBar() {
  if (!widget) return;
  Menu* mainMenu = App::shared() ? App::shared()->mainMenu() : nullptr;
  if (!showsMainMenu || !mainMenu) {
    if (menuBar) {
      frameLayout->setMenuBar(nullptr);
      delete menuBar.data();
    }
    return;
  }
  if (!menuBar) {
    menuBar = new QMenuBar(widget);
    frameLayout->setMenuBar(menuBar);
  }
  fillMenuBar(*menuBar, mainMenu);
}

bool Window::Impl::pressButtonWithKeyEquivalent(const KeyEvent& event) {
  if (!content) return false;
  std::vector<Button*> buttons;
  CollectButtons(*content, buttons);
  if (titleBar) CollectButtons(*titleBar, buttons);
  for (Button* button : buttons) {
    if (!button->isEnabled() || !button->isVisible()) continue;
    if (!KeyMatches(button->keyEquivalent(), event)) continue;
    button->performClick();
    return true;
  }
  return false;
}

bool Window::Impl::handleKey(const KeyEvent& event) {
  if (!event.isKeyDown()) return false;
  if (delegate && delegate->windowPerformKeyEquivalent(*self, event)) return true;
  if (pressButtonWithKeyEquivalent(event)) return true;
  const uint32_t modifiers = event.modifierFlagsDI() & ~static_cast<uint32_t>(KeyEvent::CapsLock | KeyEvent::Keypad);
  if (event.key == Qt::Key_Escape && modifiers == 0) return delegate && delegate->windowCancel(*self);
  // What nothing in the window took: the application's own key equivalents (a key with
  // a modifier, not the press of the modifier itself).
  const bool modifierKey = event.key == Qt::Key_Control || event.key == Qt::Key_Shift || event.key == Qt::Key_Alt ||
                           event.key == Qt::Key_Meta || event.key == Qt::Key_AltGr || event.key == Qt::Key_Super_L ||
                           event.key == Qt::Key_Super_R;
  if (!modifierKey && (modifiers & (KeyEvent::Control | KeyEvent::Alt | KeyEvent::Meta))) {
    App* app = App::shared();
    if (app && app->delegate() && app->delegate()->applicationPerformKeyEquivalent(*app, event)) return true;
  }
  return false;
}

// --- Window -----------------------------------------------------------------------------

Window::Window() : d_(std::make_unique<Impl>()) {
  d_->self = this;
  auto* widget = new KitWindowWidget(*d_);
  d_->widget = widget;
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  d_->frameLayout = new QVBoxLayout(widget);
  d_->frameLayout->setContentsMargins(0, 0, 0, 0);
  d_->frameLayout->setSpacing(0);

  d_->titleBar = std::make_unique<View>(Layout::Horizontal);
  d_->titleBar->setMargins(10, 4, 5, 4);
  d_->titleBar->setSpacing(4);
  d_->titleLabel = d_->titleBar->add<Label>();
  d_->titleLabel->setBold(true);
  d_->titleLabel->setHidden(true);
  d_->titleBar->addStretch();
  QWidget* strip = d_->titleBar->impl().widget;
  strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  strip->setAutoFillBackground(true);
  QPalette palette = strip->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Window).darker(108));
  strip->setPalette(palette);
  d_->frameLayout->addWidget(strip);
  strip->setHidden(true);
  d_->titleBar->setHidden(true);
  strip->installEventFilter(new TitleBarWatcher(*d_));

  d_->toolbarHolder = new QWidget;
  auto* toolbarLayout = new QVBoxLayout(d_->toolbarHolder);
  toolbarLayout->setContentsMargins(0, 0, 0, 0);
  d_->toolbarHolder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  d_->frameLayout->addWidget(d_->toolbarHolder);
  d_->toolbarHolder->hide();

  d_->content = std::make_unique<View>(Layout::Vertical);
  auto* scroller = new ContentScroller(*d_);
  d_->scroller = scroller;
  scroller->setWidget(d_->content->impl().widget);
  d_->frameLayout->addWidget(scroller, 1);
  d_->content->impl().widget->show();

  d_->progressBar = new QProgressBar;
  d_->progressBar->setRange(0, kProgressSteps);
  d_->progressBar->setTextVisible(false);
  d_->progressBar->setFixedHeight(4);
  d_->frameLayout->addWidget(d_->progressBar);
  liveWindows().push_back(this);
  d_->updateProgress();
}

Window::~Window() {
  auto& windows = liveWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  if (lastKeyWindow() == this) lastKeyWindow() = nullptr;
  // A sheet shown over this window is a child of its widget: it leaves first so that it
  // lives on with its owner.
  if (d_->attachedSheet) {
    Window* sheet = d_->attachedSheet;
    sheet->d_->sheetParent = nullptr;
    sheet->d_->sheetHandler = nullptr;
    if (sheet->d_->widget) {
      sheet->d_->widget->hide();
      sheet->d_->widget->setParent(nullptr, Qt::Window);
    }
    d_->attachedSheet = nullptr;
  }
  if (d_->sheetParent) {
    d_->sheetParent->d_->attachedSheet = nullptr;
    d_->sheetParent = nullptr;
  }
  d_->open = false;
  if (d_->widget) d_->widget->owner = nullptr;
  setToolbar(nullptr);
  // The views go before the widget that holds them (a panel's view embedded in the
  // content leaves it whole).
  d_->content.reset();
  d_->titleBar.reset();
  delete d_->widget.data();
}

void Window::setDelegate(WindowDelegate* delegate) { d_->delegate = delegate; }
WindowDelegate* Window::delegate() const { return d_->delegate; }

void Window::setTitle(const std::string& title) {
  d_->title = title;
  d_->updateTitle();
}

const std::string& Window::title() const { return d_->title; }

void Window::setShowsTitleInTitleBar(bool shows) {
  d_->showsTitleInTitleBar = shows;
  d_->titleLabel->setHidden(!shows);
  d_->updateTitleBarVisibility();
}

View& Window::contentView() { return *d_->content; }
View& Window::titleBar() { return *d_->titleBar; }

void Window::setShowsMainMenu(bool shows) {
  d_->showsMainMenu = shows;
  d_->rebuildMenuBar();
}

void Window::setToolbar(View* toolbar) {
  if (d_->toolbar == toolbar) return;
  if (d_->toolbar) {
    if (QWidget* old = d_->toolbar->impl().widget) {
      d_->toolbarHolder->layout()->removeWidget(old);
      old->hide();
      old->setParent(nullptr);
    }
  }
  d_->toolbar = toolbar;
  if (toolbar && toolbar->impl().widget && d_->toolbarHolder) {
    d_->toolbarHolder->layout()->addWidget(toolbar->impl().widget);
    toolbar->impl().widget->setVisible(!toolbar->isHidden());
  }
  if (d_->toolbarHolder) d_->toolbarHolder->setVisible(toolbar != nullptr);
}

View* Window::toolbar() const { return d_->toolbar; }

Rect Window::frame() const {
  QWidget* widget = d_->widget;
  if (!widget) return {};
  if (!widget->testAttribute(Qt::WA_Resized) && !widget->isVisible()) {
    const QSize hint = widget->sizeHint().expandedTo(widget->minimumSizeHint()).expandedTo(widget->minimumSize());
    return {widget->x(), widget->y(), hint.width(), hint.height()};
  }
  return fromQRect(widget->geometry());
}

void Window::setFrame(const Rect& frame) {
  if (d_->widget) d_->widget->setGeometry(toQRect(frame));
}

void Window::setFrameOrigin(const Point& origin) {
  if (d_->widget) d_->widget->move(origin.x, origin.y);
}

Rect Window::contentRect() const {
  const Rect outer = frame();
  const int chrome = d_->chromeHeight();
  return {outer.x, outer.y + chrome, outer.width, std::max(outer.height - chrome, 0)};
}

Size Window::frameSizeForContentSize(const Size& content) const {
  return {content.width, content.height + d_->chromeHeight()};
}

Rect Window::frameRectForContentRect(const Rect& content) const {
  const int chrome = d_->chromeHeight();
  return {content.x, content.y - chrome, content.width, content.height + chrome};
}

Size Window::contentSizeForFrameSize(const Size& frame) const {
  return {frame.width, std::max(frame.height - d_->chromeHeight(), 0)};
}

void Window::setMinSize(const Size& size) {
  if (!d_->widget) return;
  // Never more than the screen holds: the content scrolls instead.
  const Rect screen = screenFrame();
  int width = std::max(size.width, 0);
  int height = std::max(size.height, 0);
  if (!screen.isEmpty()) {
    width = std::min(width, screen.width);
    height = std::min(height, screen.height);
  }
  d_->widget->setMinimumSize(width, height);
}

Size Window::minSize() const { return d_->widget ? fromQSize(d_->widget->minimumSize()) : Size{}; }

void Window::setMaxSize(const Size& size) {
  if (d_->widget)
    d_->widget->setMaximumSize(std::clamp(size.width, 0, kUnbounded), std::clamp(size.height, 0, kUnbounded));
}

Size Window::maxSize() const { return d_->widget ? fromQSize(d_->widget->maximumSize()) : Size{}; }

Rect Window::screenFrame() const {
  QScreen* screen = d_->widget ? d_->widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? fromQRect(screen->availableGeometry()) : Rect{};
}

Rect Window::constrainFrameRect(const Rect& frame) const {
  QScreen* screen = nullptr;
  int bestArea = 0;
  for (QScreen* candidate : QGuiApplication::screens()) {
    const QRect common = candidate->availableGeometry().intersected(toQRect(frame));
    const int area = common.isValid() ? common.width() * common.height() : 0;
    if (area > bestArea) {
      bestArea = area;
      screen = candidate;
    }
  }
  if (!screen && d_->widget) screen = d_->widget->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return frame;
  // The window system's title bar and borders (known once the window was shown) count
  // too: they must not end up off the screen either.
  QMargins decorations;
  if (QWidget* widget = d_->widget; widget && widget->isVisible()) {
    const QRect outer = widget->frameGeometry();
    const QRect inner = widget->geometry();
    decorations = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
  }
  const QRect area = screen->availableGeometry().marginsRemoved(decorations);
  Rect out = frame;
  out.width = std::min(out.width, area.width());
  out.height = std::min(out.height, area.height());
  out.x = std::clamp(out.x, area.left(), area.left() + area.width() - out.width);
  out.y = std::clamp(out.y, area.top(), area.top() + area.height() - out.height);
  return out;
}

void Window::center() {
  const Rect screen = screenFrame();
  const Rect current = frame();
  setFrameOrigin({screen.x + (screen.width - current.width) / 2, screen.y + (screen.height - current.height) / 2});
}

void Window::Impl::fitBeforeShowing() {
  if (!widget || widget->isVisible() || sheetParent) return;
  const Rect natural = self->frame();
  const Rect fitted = fitFrame(natural, std::nullopt);
  if (fitted != natural) applyFittedFrame(fitted);
  fitAgainWhenShown(std::nullopt);
}

void Window::makeKeyAndOrderFront() {
  QWidget* widget = d_->widget;
  if (!widget) return;
  d_->fitBeforeShowing();
  d_->open = true;
  widget->show();
  widget->raise();
  widget->activateWindow();
  lastKeyWindow() = this;
}

void Window::orderFront() {
  if (!d_->widget) return;
  d_->fitBeforeShowing();
  d_->open = true;
  d_->widget->show();
  d_->widget->raise();
}

void Window::orderOut() {
  if (d_->widget) d_->widget->hide();
}

void Window::performClose() {
  if (d_->widget) d_->widget->close();
}

void Window::close() {
  if (!d_->widget) return;
  d_->closingWithoutAsking = true;
  d_->widget->close();
  d_->closingWithoutAsking = false;
}

bool Window::isVisible() const { return d_->widget && d_->widget->isVisible(); }

bool Window::isKeyWindow() const { return d_->widget && d_->widget->isActiveWindow(); }

bool Window::endEditing(EditingRefusal refusal) {
  QWidget* widget = d_->widget;
  if (!widget) return true;
  // Every field of the window commits, not only the one with the focus: a click on a
  // button has taken the focus from the field before the button acts, and a field left
  // by a focus change that failed to commit still holds its typed text.
  std::vector<TextField*> fields;
  std::vector<TextView*> texts;
  CollectEditors(*d_->content, fields, texts);
  if (d_->titleBar) CollectEditors(*d_->titleBar, fields, texts);
  if (d_->toolbar) CollectEditors(*d_->toolbar, fields, texts);
  for (TextView* text : texts) text->commitEditing();
  TextField* refused = nullptr;
  for (TextField* field : fields)
    if (!field->commitEditing() && !refused) refused = field;
  if (!refused) {
    if (QWidget* focus = widget->focusWidget()) focus->clearFocus();
    return true;
  }
  if (refusal == EditingRefusal::Tell) {
    // The field keeps the typed text and gets the focus back, all of it selected, so
    // that typing replaces it; the user reads why it was not taken.
    refused->focus();
    if (QWidget* edit = refused->impl().widget) {
      if (auto* line = qobject_cast<QLineEdit*>(edit)) line->selectAll();
    }
    Alert alert;
    alert.messageText = "\u201c" + refused->text() + "\u201d can\u2019t be used here.";
    alert.informativeText = refused->lastError();
    alert.style = Alert::Style::Warning;
    alert.addButton("OK");
    alert.beginSheet(*this, nullptr);
  }
  return false;
}

void Window::beginSheet(Window& sheet, Window& parent, std::function<void(int code)> handler) {
  if (&sheet == &parent || sheet.d_->sheetParent) return;
  QWidget* sheetWidget = sheet.d_->widget;
  QWidget* parentWidget = parent.d_->widget;
  if (!sheetWidget || !parentWidget) return;
  sheet.d_->sheetParent = &parent;
  sheet.d_->sheetHandler = std::move(handler);
  parent.d_->attachedSheet = &sheet;
  // A window of its own, kept above its parent, which it blocks while it is shown.
  sheetWidget->setParent(parentWidget, Qt::Dialog);
  sheetWidget->setWindowModality(Qt::WindowModal);
  // Under the parent's title and within the parent: at its natural size where the parent
  // holds it, otherwise narrower (down to its least width). A parent too small for it
  // grows to hold it, as far as the screen allows; where the screen cannot hold it either,
  // its content scrolls, with a scroll bar beside it.
  sheet.d_->contentRoom.reset();
  const Rect size = sheet.frame();
  const int leastWidth = std::max(sheetWidget->minimumSizeHint().width(), sheetWidget->minimumWidth());
  const int chrome = parent.d_->chromeHeight();
  const int bar = sheetWidget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sheetWidget);
  Rect over = parent.frame();
  auto growParent = [&](int width, int height) {
    if (width <= over.width && height <= over.height) return;
    Rect grown = over;
    if (width > over.width) {
      grown.x -= (width - over.width) / 2;
      grown.width = width;
    }
    grown.height = std::max(over.height, height);
    parent.setFrame(parent.constrainFrameRect(grown));
    over = parent.frame();
  };
  // The width the sheet takes in a parent of the width given, with a scroll bar's gutter.
  auto widthIn = [&](int room, int gutter) { return std::max(std::min(size.width, room - gutter), leastWidth) + gutter; };
  growParent(widthIn(over.width, 0), chrome + size.height);
  const bool scrolls = size.height > over.height - chrome;
  const int gutter = scrolls ? bar : 0;
  if (scrolls) growParent(widthIn(over.width, gutter), 0);
  // Without the gutter: fitFrame gives the scroll bar its room where it cuts the height.
  const int shownWidth = std::max(std::min(widthIn(over.width, gutter), over.width) - gutter, 0);
  const Rect natural{over.x + (over.width - shownWidth) / 2, over.y + chrome, shownWidth, size.height};
  const int bottom = over.bottom();
  const Rect fitted = sheet.d_->fitFrame(natural, bottom);
  if (fitted.height < natural.height) sheet.d_->contentRoom = sheet.contentSizeForFrameSize(fitted.size());
  sheet.d_->applyFittedFrame(fitted);
  if (!parent.d_->sheetShade) parent.d_->sheetShade = new SheetShade(parentWidget);
  sheet.makeKeyAndOrderFront();
  sheet.d_->fitAgainWhenShown(bottom);
}

void Window::endSheet(Window& sheet, int code) {
  Window* parent = sheet.d_->sheetParent;
  if (!parent) return;
  std::function<void(int)> handler = std::move(sheet.d_->sheetHandler);
  sheet.d_->sheetHandler = nullptr;
  sheet.d_->sheetParent = nullptr;
  sheet.d_->contentRoom.reset();
  parent->d_->attachedSheet = nullptr;
  delete parent->d_->sheetShade.data();
  if (QWidget* widget = sheet.d_->widget) {
    widget->hide();
    widget->setWindowModality(Qt::NonModal);
    widget->setParent(nullptr, Qt::Window);
  }
  if (parent->d_->widget) parent->d_->widget->activateWindow();
  if (handler) handler(code);
}

Window* Window::sheetParent() const { return d_->sheetParent; }
Window* Window::attachedSheet() const { return d_->attachedSheet; }

void Window::handleKey(const KeyEvent& event) { d_->handleKey(event); }

Image Window::snapshot() const {
  QWidget* widget = d_->widget;
  if (!widget) return Image();
  // The window as its views draw it: whole also where other windows or the screen's edge
  // would hide part of it on the display.
  return imageFromQt(widget->grab().toImage());
}

std::vector<Window*> Window::allWindows() { return liveWindows(); }

void Window::setAppProgress(std::optional<AppProgress> progress) {
  ProgressState() = progress;
  for (Window* window : liveWindows()) window->d_->updateProgress();
}

std::optional<AppProgress> Window::appProgress() { return ProgressState(); }

std::string Window::displayedTitle() const {
  const std::optional<AppProgress>& progress = ProgressState();
  if (!progress) return d_->title;
  const int steps = static_cast<int>(std::floor(std::clamp(progress->fraction, 0.0, 1.0) * kProgressSteps + 0.5));
  std::string text = d_->title + " \u2014 " + std::to_string(steps * 100 / kProgressSteps) + "%";
  if (progress->paused) text += " (paused)";
  return text;
}

}  // namespace ob::kit
