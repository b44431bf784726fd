#pragma once

// The kit's own header over the toolkit: only the kit's .cpp files (and its test driver)
// include it. Nothing outside app/kit/ sees a Qt type.

#include <QColor>
#include <QImage>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/DragData.h"
#include "app/kit/Image.h"
#include "app/kit/KeyEvent.h"
#include "app/kit/Menu.h"
#include "app/kit/View.h"
#include "app/kit/Window.h"

class QAction;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QPainter;
class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace ob::kit {

class Label;

inline QString toQt(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
inline std::string fromQt(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
inline QColor toQColor(Color color) { return QColor(color.red, color.green, color.blue, color.alpha); }
inline QRect toQRect(const Rect& r) { return QRect(r.x, r.y, r.width, r.height); }
inline Rect fromQRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
inline QSize toQSize(const Size& s) { return QSize(s.width, s.height); }
inline Size fromQSize(const QSize& s) { return {s.width(), s.height()}; }

struct View::Impl {
  View* self = nullptr;
  QPointer<QWidget> widget;
  Layout layout = Layout::Vertical;
  // The view that owns or shows this one.
  View* parent = nullptr;
  // Added and embedded views, in order; the added ones are also in owned.
  std::vector<View*> children;
  std::vector<std::unique_ptr<View>> owned;
  std::string identifier;
  // Hidden by setHidden (the widget itself also hides while it has no parent).
  bool hidden = false;
  std::vector<Subscription> subscriptions;
  // Kit-internal: places an embedded view in a Free container.
  QObject* freeFiller = nullptr;

  QLayout* qlayout() const { return widget ? widget->layout() : nullptr; }
  bool owns(const View* child) const;
  void detachChild(View* child);
};

// The kit view a widget stands for, or null.
View* viewForWidget(const QWidget* widget);

// The widget of a top-level kit window.
class KitWindowWidget : public QWidget {
 public:
  explicit KitWindowWidget(Window::Impl& owner);
  Window::Impl* owner;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

struct Window::Impl {
  Window* self = nullptr;
  QPointer<KitWindowWidget> widget;
  QVBoxLayout* frameLayout = nullptr;
  std::unique_ptr<View> titleBar;
  Label* titleLabel = nullptr;
  bool showsTitleInTitleBar = false;
  QPointer<QWidget> toolbarHolder;
  View* toolbar = nullptr;
  std::unique_ptr<View> content;
  // Holds the content: it scrolls only where the window is smaller than the content
  // needs (a window or sheet taller than the screen shrinks to it).
  QPointer<QScrollArea> scroller;
  // Not empty: the most room the content is given (a sheet fitted under its parent's
  // title); otherwise the screen's usable area less the window's chrome.
  std::optional<Size> contentRoom;
  QPointer<QProgressBar> progressBar;
  QPointer<QMenuBar> menuBar;
  bool showsMainMenu = false;
  WindowDelegate* delegate = nullptr;
  std::string title;
  Window* sheetParent = nullptr;
  Window* attachedSheet = nullptr;
  // The shade over this window while a sheet is shown on it.
  QPointer<QWidget> sheetShade;
  std::function<void(int)> sheetHandler;
  bool closingWithoutAsking = false;
  // Not closed since it was made or last shown (hiding with orderOut keeps a window
  // open): a close tells the delegate once.
  bool open = true;

  // Heights of what the frame holds besides the content.
  int chromeHeight() const;
  // The room the content may ask for at least (see contentRoom).
  Size roomForContent() const;
  // The frame made to fit the screen (and a bottom edge, where given), as
  // constrainFrameRect does; where it cuts the content's height, it widens the frame by
  // a scroll bar's width (where there is room) so that only the height scrolls.
  Rect fitFrame(Rect frame, std::optional<int> bottom) const;
  // A window shown for the first time is fitted to its screen first, and again once its
  // decorations are known.
  void fitBeforeShowing();
  void fitAgainWhenShown(std::optional<int> bottom);
  // Sets the frame after letting the layout's minimum follow the room.
  void applyFittedFrame(const Rect& fitted);
  void updateTitle();
  void updateProgress();
  void updateTitleBarVisibility();
  void rebuildMenuBar();
  // The key handling of the window (what the focused view did not take).
  bool handleKey(const KeyEvent& event);
  bool pressButtonWithKeyEquivalent(const KeyEvent& event);
};

// A shade over a window while a sheet or an alert is shown on it, following the window's
// size: what lies under the sheet reads as behind it. Without a frame from the desktop
// (and in screenshots) the page's text would otherwise seem to run on around the sheet.
class SheetShade : public QWidget {
 public:
  explicit SheetShade(QWidget* over);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

KeyEvent keyEventFromQt(const QKeyEvent& event);

// While a modal part (an alert, a file panel) has the keyboard, a key with Control, Alt or
// Meta that the part leaves alone goes to the application's delegate, as it does from
// every window (Ctrl+Q quits); when the delegate takes it, the part is answered by
// `cancel` (its safe answer), so that nobody waits for it any more.
void forwardApplicationKeys(QWidget* modal, std::function<void()> cancel);

// Hands an exception that work of the event loop ended in to the application's handler
// (App::setUncaughtExceptionHandler); without one it goes on up (App.cpp).
void reportUncaughtException(std::exception_ptr error);
// Runs work that the event loop hands to the layers above (an action, posted work, a
// timer's function, a notice): an exception it ends in is reported here, before it could
// unwind through the toolkit's own code, which is built without exceptions and would be
// left half done.
template <class Work>
void guarded(Work&& work) {
  try {
    work();
  } catch (...) {
    reportUncaughtException(std::current_exception());
  }
}

// Every kit window alive, oldest first.
std::vector<Window*>& liveWindows();
// The window brought forward last (what counts as the key window where the platform
// does not say).
Window*& lastKeyWindow();

struct MenuItem::Impl {
  QPointer<QAction> action;
};

struct Menu::Impl {
  QPointer<QMenu> menu;
};
QMenu* qmenuOf(const Menu& menu);
// Makes the menu bar of a window show the application's main menu.
void fillMenuBar(QMenuBar& bar, Menu* mainMenu);

struct Image::Impl {
  QImage image;
  // The display size; negative: the pixel size.
  double width = -1;
  double height = -1;
};
const QImage& qimageOf(const Image& image);
// The kit's Painter over a QPainter that is drawing now (a view's or a cell's paint).
std::unique_ptr<Painter> painterOver(QPainter& painter);
// Drag data as the toolkit carries it, and back.
std::unique_ptr<QMimeData> toQMimeData(const DragData& data);
DragData dragDataOf(const QMimeData& mime);
Image imageFromQt(QImage image);

// What tests put in place of the modal parts (alerts, file panels, pop-up menus) and of
// the desktop: kit::testing::Driver fills it.
struct TestHooks {
  bool active = false;
  struct AlertAnswer {
    std::string button;
    bool suppress = false;
    // Not empty: the key pressed on the alert instead ("Escape", "Return").
    std::string key;
  };
  std::deque<AlertAnswer> alertAnswers;
  std::deque<std::vector<std::string>> filePanelAnswers;
  // File panels still to be shown as the user sees them (Driver::showNextFilePanel).
  int realFilePanels = 0;
  std::vector<std::string> alertsShown;
  std::vector<std::string> filePanelsShown;
  Menu* lastPoppedUpMenu = nullptr;
  // Where it would have opened: at a point of a view (its coordinates), or at the mouse.
  View* lastPopUpView = nullptr;
  Point lastPopUpPoint;
  bool lastPopUpAtMouse = false;
  std::function<void(const std::string& problem)> fail;
};
TestHooks& testHooks();

}  // namespace ob::kit
