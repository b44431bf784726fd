#include "app/kit/Alert.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPushButton>
#include <QTimer>

#include "app/kit/App.h"
#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

QMessageBox::Icon IconFor(Alert::Style style) {
  switch (style) {
    case Alert::Style::Informational:
      return QMessageBox::Information;
    case Alert::Style::Critical:
      return QMessageBox::Critical;
    case Alert::Style::Warning:
      break;
  }
  return QMessageBox::Warning;
}

std::vector<std::string> ButtonsOf(const std::vector<std::string>& buttons) {
  return buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
}

int EscapeIndex(const std::vector<std::string>& buttons, const std::string& chosen) {
  if (buttons.size() == 1) return 0;
  for (const std::string& title : {chosen, std::string("Cancel"), std::string("No")}) {
    if (title.empty()) continue;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == title) return static_cast<int>(i);
  }
  return -1;
}

// Builds the box; buttons[i] answers kFirstButton + i.
QMessageBox* MakeBox(const Alert& alert, const std::vector<std::string>& buttons, QWidget* parent,
                     std::vector<QAbstractButton*>& made) {
  auto* box = new QMessageBox(parent);
  box->setIcon(IconFor(alert.style));
  box->setText(toQt(alert.messageText));
  box->setInformativeText(toQt(alert.informativeText));
  box->setWindowTitle(QApplication::applicationName());
  for (size_t i = 0; i < buttons.size(); ++i) {
    const QMessageBox::ButtonRole role =
        i == 0 ? QMessageBox::AcceptRole : (buttons[i] == "Cancel" ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    QPushButton* button = box->addButton(toQt(buttons[i]), role);
    if (i == 0) box->setDefaultButton(button);
    made.push_back(button);
  }
  // Set in every case: left to itself the box would pick no button for Escape among "No"
  // and "Yes", or one by its own rules.
  const int escape = EscapeIndex(buttons, alert.escapeButton);
  if (escape >= 0) box->setEscapeButton(made[static_cast<size_t>(escape)]);
  if (alert.showsSuppressionButton) box->setCheckBox(new QCheckBox(QObject::tr("Do not show this message again")));
  return box;
}

// A key queued as a test's answer is pressed on the alert as it would be shown: the box
// decides which button the key presses. -1 when the key presses none.
int AnswerByKey(Alert& alert, const std::vector<std::string>& buttons, const std::string& key) {
  int code = 0;
  uint32_t modifiers = 0;
  if (!KeyEvent::parse(key, code, modifiers)) return -1;
  std::vector<QAbstractButton*> made;
  std::unique_ptr<QMessageBox> box(MakeBox(alert, buttons, nullptr, made));
  box->show();
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QCoreApplication::sendEvent(box.get(), &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
  QCoreApplication::sendEvent(box.get(), &release);
  box->hide();
  for (size_t i = 0; i < made.size(); ++i)
    if (box->clickedButton() == made[i]) return static_cast<int>(i);
  return -1;
}

// The answer a test queued, as the button's code; a missing or unknown answer fails the
// test and answers as Escape would (else the last button).
int QueuedAnswer(Alert& alert, const std::vector<std::string>& buttons) {
  TestHooks& hooks = testHooks();
  hooks.alertsShown.push_back(alert.messageText);
  int fallback = EscapeIndex(buttons, alert.escapeButton);
  if (fallback < 0) fallback = static_cast<int>(buttons.size()) - 1;
  if (hooks.alertAnswers.empty()) {
    if (hooks.fail) hooks.fail("an alert appeared with no answer queued: \"" + alert.messageText + "\"");
    return Alert::kFirstButton + fallback;
  }
  const TestHooks::AlertAnswer answer = hooks.alertAnswers.front();
  hooks.alertAnswers.pop_front();
  if (!answer.key.empty()) {
    const int pressed = AnswerByKey(alert, buttons, answer.key);
    if (pressed >= 0) return Alert::kFirstButton + pressed;
    if (hooks.fail) hooks.fail("the key " + answer.key + " answers nothing on the alert \"" + alert.messageText + "\"");
    return Alert::kFirstButton + fallback;
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == answer.button) {
      alert.suppressed = alert.showsSuppressionButton && answer.suppress;
      return Alert::kFirstButton + static_cast<int>(i);
    }
  }
  if (hooks.fail) hooks.fail("the alert \"" + alert.messageText + "\" has no button \"" + answer.button + "\"");
  return Alert::kFirstButton + fallback;
}

int AnswerOf(QMessageBox& box, const std::vector<QAbstractButton*>& made) {
  for (size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return Alert::kFirstButton + static_cast<int>(i);
  // Closed without a button: as the escape button, else the last.
  for (size_t i = 0; i < made.size(); ++i)
    if (box.escapeButton() == made[i]) return Alert::kFirstButton + static_cast<int>(i);
  return Alert::kFirstButton + static_cast<int>(made.size()) - 1;
}

// See forwardApplicationKeys.
class ApplicationKeys : public QObject {
 public:
  ApplicationKeys(QWidget* modal, std::function<void()> cancel) : QObject(modal), modal_(modal), cancel_(std::move(cancel)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Watched from the application, for the key reaches the part's widget with the focus
    // first: a file panel's name field and its list take Ctrl+Q as theirs, so the key never
    // went on to the panel itself and a quit typed there did nothing.
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != modal_) return false;
    const KeyEvent key = keyEventFromQt(*static_cast<QKeyEvent*>(event));
    if (key.isModifierKey() || !(key.modifierFlagsDI() & (KeyEvent::Control | KeyEvent::Alt | KeyEvent::Meta)))
      return false;
    App* app = App::shared();
    if (!app || !app->delegate()) return false;
    bool taken = false;
    guarded([&] { taken = app->delegate()->applicationPerformKeyEquivalent(*app, key); });
    if (!taken) return false;
    std::function<void()> cancel = cancel_;
    if (cancel) guarded([&] { cancel(); });
    return true;
  }

 private:
  QWidget* modal_;
  std::function<void()> cancel_;
};

}  // namespace

void forwardApplicationKeys(QWidget* modal, std::function<void()> cancel) {
  // Owned by the part, so it goes with it (and out of the application's filters).
  if (modal && qApp) qApp->installEventFilter(new ApplicationKeys(modal, std::move(cancel)));
}

void Alert::addButton(const std::string& title) { buttons_.push_back(title); }

int Alert::escapeButtonIndex() const { return EscapeIndex(ButtonsOf(buttons_), escapeButton); }

int Alert::runModal() {
  const std::vector<std::string> buttons = ButtonsOf(buttons_);
  if (testHooks().active) return QueuedAnswer(*this, buttons);
  std::vector<QAbstractButton*> made;
  std::unique_ptr<QMessageBox> box(MakeBox(*this, buttons, nullptr, made));
  // Only an alert with a safe answer gives it for a quit: any other answer would be one
  // the user never chose.
  if (QAbstractButton* escape = box->escapeButton()) forwardApplicationKeys(box.get(), [escape] { escape->click(); });
  box->exec();
  suppressed = box->checkBox() && box->checkBox()->isChecked();
  return AnswerOf(*box, made);
}

void Alert::beginSheet(Window& parent, std::function<void(int answer)> handler) {
  const std::vector<std::string> buttons = ButtonsOf(buttons_);
  if (testHooks().active) {
    const int answer = QueuedAnswer(*this, buttons);
    // As a real sheet answers: later, from the event loop.
    QTimer::singleShot(0, [handler, answer] {
      if (handler) guarded([&] { handler(answer); });
    });
    return;
  }
  std::vector<QAbstractButton*> made;
  QMessageBox* box = MakeBox(*this, buttons, parent.impl().widget, made);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> shade;
  if (QWidget* over = parent.impl().widget) shade = new SheetShade(over);
  QObject::connect(box, &QMessageBox::finished, box, [box, made, handler, shade](int) {
    delete shade.data();
    if (handler) guarded([&] { handler(AnswerOf(*box, made)); });
  });
  // A quit typed while it is open answers its safe answer; an alert without one closes
  // unanswered (any other answer would be one the user never chose).
  forwardApplicationKeys(box, [box, shade] {
    if (QAbstractButton* escape = box->escapeButton()) {
      escape->click();
      return;
    }
    QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
    delete shade.data();
    box->close();
  });
  // It spans the parent's width, so no line of the page shows beside it: the box is never
  // narrower than its layout's least width.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    const QMargins margins = grid->contentsMargins();
    const int width = parent.contentRect().width - margins.left() - margins.right();
    if (width > 0)
      grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                    grid->columnCount());
  }
  box->open();
  // Where a sheet opens: under the parent's title, across its middle, within the screen
  // (rather than centred, where it would cut through the first lines of the parent's
  // page and leave their halves showing above it).
  const Rect content = parent.contentRect();
  const QSize size = box->size();
  const Rect place = parent.constrainFrameRect(
      {content.x + (content.width - size.width()) / 2, content.y, size.width(), size.height()});
  box->move(place.x, place.y);
}

void Alert::showMessage(Window* parent, const std::string& message, const std::string& information) {
  Alert alert;
  alert.messageText = message;
  alert.informativeText = information;
  alert.style = Style::Informational;
  alert.addButton("OK");
  if (parent)
    alert.beginSheet(*parent, nullptr);
  else
    alert.runModal();
}

}  // namespace ob::kit
