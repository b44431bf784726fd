/*
 * Wraps a Qt push button, check box or tool button as a kit View. The constructor makes the widget
 * for the kind and connects its click to the stored action; later calls find the widget through
 * the base View. Title, icon and checked state live in the widget, while the kind, key equivalent
 * and action live in State.
 */
#include "app/kit/Button.h"

#include <QCheckBox>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

QAbstractButton* MakeButton(Button::Kind kind) {
  switch (kind) {
    case Button::Kind::CheckBox:
      return new QCheckBox;
    case Button::Kind::Tool: {
      auto* tool = new QToolButton;
      tool->setAutoRaise(true);
      return tool;
    }
    case Button::Kind::Push:
      break;
  }
  auto* push = new QPushButton;
  // Return is handled by the window (the button whose key equivalent is "Return"), not by
  // whichever push button had the focus last.
  push->setAutoDefault(false);
  return push;
}

// The unchecked cast holds because the constructor hands View only what MakeButton built. The
// result can be null, so callers test it before use.
QAbstractButton* ButtonOf(const View& view) { return static_cast<QAbstractButton*>(view.impl().widget.data()); }

}  // namespace

struct Button::State {
  Kind kind;
  std::string keyEquivalent;
  std::function<void()> action;
};

Button::Button(const std::string& title, Kind kind)
    : View(MakeButton(kind), Layout::Free), state_(std::make_unique<State>()) {
  state_->kind = kind;
  QAbstractButton* button = ButtonOf(*this);
  button->setText(toQt(title));
  // The action runs after the toolkit has updated the checked state.
  QObject::connect(button, &QAbstractButton::clicked, button, [this] {
    if (state_->action) {
      auto action = state_->action;  // the action may replace itself
      guarded(action);
    }
  });
}

Button::~Button() = default;

Button::Kind Button::kind() const { return state_->kind; }

void Button::setTitle(const std::string& title) {
  if (QAbstractButton* button = ButtonOf(*this)) button->setText(toQt(title));
}

std::string Button::title() const {
  QAbstractButton* button = ButtonOf(*this);
  return button ? fromQt(button->text()) : std::string();
}

void Button::setImage(const Image& image) {
  QAbstractButton* button = ButtonOf(*this);
  if (!button) return;
  if (image.isNull()) {
    button->setIcon(QIcon());
    return;
  }
  button->setIcon(QIcon(QPixmap::fromImage(qimageOf(image))));
  const Image::SizeF size = image.size();
  button->setIconSize(QSize(static_cast<int>(size.width), static_cast<int>(size.height)));
}

void Button::setAction(std::function<void()> action) { state_->action = std::move(action); }

bool Button::checked() const {
  QAbstractButton* button = ButtonOf(*this);
  return button && button->isChecked();
}

void Button::setChecked(bool checked) {
  QAbstractButton* button = ButtonOf(*this);
  if (!button) return;
  // Qt ignores setChecked on a button that is not checkable, so a push or tool button becomes a
  // toggle here, even when checked is false.
  if (!button->isCheckable()) button->setCheckable(true);
  button->setChecked(checked);
}

void Button::setCheckable(bool checkable) {
  if (QAbstractButton* button = ButtonOf(*this)) button->setCheckable(checkable);
}

void Button::setKeyEquivalent(const std::string& key) {
  state_->keyEquivalent = key;
  // Only a push button can be Qt's default; for the other kinds the cast gives null and the key is
  // just stored. Any key but "Return" clears the default.
  if (auto* push = qobject_cast<QPushButton*>(ButtonOf(*this))) push->setDefault(key == "Return");
}

const std::string& Button::keyEquivalent() const { return state_->keyEquivalent; }

void Button::performClick() {
  QAbstractButton* button = ButtonOf(*this);
  // isVisibleTo ignores whether the window itself is shown, so a button in an unshown window can
  // still be clicked, but not one hidden by itself or by a parent inside the window.
  if (!button || !button->isEnabled() || !button->isVisibleTo(button->window())) return;
  button->click();
}

void Button::bindChecked(Property<bool>& checked) {
  setChecked(checked.get());
  // setChecked does not emit clicked, so a change coming from the property is not written back to
  // it.
  keep(checked.observe([this](const bool& value) { setChecked(value); }));
  QAbstractButton* button = ButtonOf(*this);
  auto set = checked.setter();
  QObject::connect(button, &QAbstractButton::clicked, button, [button, set] {
    guarded([&] { set(button->isChecked()); });
  });
}

}  // namespace ob::kit
