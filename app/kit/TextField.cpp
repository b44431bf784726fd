#include "app/kit/TextField.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPalette>
#include <QLineEdit>
#include <QValidator>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

QLineEdit* FieldOf(const View& view) { return static_cast<QLineEdit*>(view.impl().widget.data()); }

// Lets the formatter refuse a text while it is being typed. A whole value the formatter
// takes is Acceptable: the line edit then reports Return and the loss of the focus as
// the end of an edit, as it does for a field without a formatter.
class FormatterValidator : public QValidator {
 public:
  FormatterValidator(std::shared_ptr<Formatter> formatter, QObject* parent)
      : QValidator(parent), formatter_(std::move(formatter)) {}
  State validate(QString& input, int&) const override {
    const std::string text = fromQt(input);
    if (!formatter_->isPartialStringValid(text)) return Invalid;
    double value = 0;
    std::string error;
    return formatter_->valueForString(text, value, error) ? Acceptable : Intermediate;
  }

 private:
  std::shared_ptr<Formatter> formatter_;
};

}  // namespace

struct TextField::State {
  std::shared_ptr<Formatter> formatter;
  // The text as last committed (or set by code): what a refused edit goes back to.
  std::string committed;
  std::optional<double> value;
  std::string error;
  bool settingText = false;
  bool grayed = false;
};

namespace {

// Refuses the focus while the field's owner says no, and commits what was typed when
// the focus leaves: by Tab, by a click elsewhere (an OK button takes the focus before it
// acts), or for another window. The line edit itself reports that only for a text its
// validator calls Acceptable, so a value out of range would pass by unseen; the commit
// then refuses it and the field keeps the typed text, to be told about when the window
// ends editing (Window::endEditing). A window that is being hidden (a sheet cancelled)
// takes the focus away too: that is no commit.
class FocusGate : public QObject {
 public:
  FocusGate(TextField& owner, QObject* parent) : QObject(parent), owner_(owner) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->window()->isVisible()) guarded([this] { owner_.commitEditing(); });
    }
    if (event->type() == QEvent::FocusIn && owner_.shouldTakeFocus && !owner_.shouldTakeFocus()) {
      // Given back once the focus change is complete (taking it back inside the change
      // leaves the window's focus in between).
      if (auto* widget = qobject_cast<QWidget*>(watched))
        QMetaObject::invokeMethod(
            widget, [widget] { if (widget->hasFocus()) widget->clearFocus(); }, Qt::QueuedConnection);
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TextField& owner_;
};

}  // namespace

TextField::TextField(const std::string& text)
    : View(new QLineEdit, Layout::Free), state_(std::make_unique<State>()) {
  QLineEdit* field = FieldOf(*this);
  field->setText(toQt(text));
  state_->committed = text;
  QObject::connect(field, &QLineEdit::textEdited, field, [this](const QString& edited) {
    if (onChange) guarded([&] { onChange(fromQt(edited)); });
  });
  field->installEventFilter(new FocusGate(*this, field));
  // Return ends an edit (leaving the field does too: FocusGate). A text the validator does
  // not take yet goes on to the window, whose OK then tells why it is refused.
  QObject::connect(field, &QLineEdit::returnPressed, field, [this] {
    guarded([this] { editingFinished(); });
  });
}

TextField::~TextField() = default;

void TextField::setText(const std::string& text) {
  state_->committed = text;
  state_->error.clear();
  if (state_->formatter) {
    double value = 0;
    std::string error;
    if (state_->formatter->valueForString(text, value, error))
      state_->value = value;
    else
      state_->value.reset();
  }
  if (QLineEdit* field = FieldOf(*this)) field->setText(toQt(text));
}

std::string TextField::text() const {
  QLineEdit* field = FieldOf(*this);
  return field ? fromQt(field->text()) : std::string();
}

void TextField::setPlaceholder(const std::string& text) {
  if (QLineEdit* field = FieldOf(*this)) field->setPlaceholderText(toQt(text));
}

void TextField::setEditable(bool editable) {
  if (QLineEdit* field = FieldOf(*this)) field->setReadOnly(!editable);
}

bool TextField::isEditable() const {
  QLineEdit* field = FieldOf(*this);
  return field && !field->isReadOnly();
}

void TextField::setSecure(bool secure) {
  if (QLineEdit* field = FieldOf(*this)) field->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setAlignment(TextAlignment alignment) {
  QLineEdit* field = FieldOf(*this);
  if (!field) return;
  switch (alignment) {
    case TextAlignment::Left:
      field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      break;
    case TextAlignment::Center:
      field->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
      break;
    case TextAlignment::Right:
      field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      break;
  }
}

void TextField::setGrayed(bool grayed) {
  state_->grayed = grayed;
  QLineEdit* field = FieldOf(*this);
  if (!field) return;
  QPalette palette = field->palette();
  const QPalette standard = QApplication::palette(field);
  const QColor text = grayed ? standard.color(QPalette::Disabled, QPalette::Text)
                             : standard.color(QPalette::Active, QPalette::Text);
  palette.setColor(QPalette::Active, QPalette::Text, text);
  palette.setColor(QPalette::Inactive, QPalette::Text, text);
  field->setPalette(palette);
}

bool TextField::isGrayed() const {
  QLineEdit* field = FieldOf(*this);
  if (!field) return state_->grayed;
  // Grayed is what the text's colour is, as the user sees it.
  return field->palette().color(QPalette::Active, QPalette::Text) ==
         QApplication::palette(field).color(QPalette::Disabled, QPalette::Text);
}

void TextField::setFormatter(std::shared_ptr<Formatter> formatter) {
  state_->formatter = std::move(formatter);
  QLineEdit* field = FieldOf(*this);
  if (!field) return;
  field->setValidator(state_->formatter ? new FormatterValidator(state_->formatter, field) : nullptr);
  setText(text());
}

const std::shared_ptr<Formatter>& TextField::formatter() const { return state_->formatter; }

std::optional<double> TextField::value() const { return state_->value; }

void TextField::setValue(double value) {
  if (!state_->formatter) {
    setText(std::to_string(value));
    return;
  }
  setText(state_->formatter->stringForValue(value));
  state_->value = value;
}

bool TextField::commitEditing() {
  const std::string typed = text();
  if (typed == state_->committed) return true;
  if (state_->formatter) {
    double value = 0;
    std::string error;
    if (!state_->formatter->valueForString(typed, value, error)) {
      // The typed text stays for the user to mend: replacing it by the last good value
      // would take a value the user never chose.
      state_->error = error;
      return false;
    }
    state_->value = value;
    // The field shows the formatter's form of what was typed ("007" becomes "7").
    state_->committed = state_->formatter->stringForValue(value);
    if (QLineEdit* field = FieldOf(*this)) field->setText(toQt(state_->committed));
  } else {
    state_->committed = typed;
  }
  state_->error.clear();
  if (onCommit) onCommit();
  return true;
}

const std::string& TextField::lastError() const { return state_->error; }

void TextField::editingFinished() { commitEditing(); }

void TextField::bindText(Property<std::string>& text, bool continuous) {
  setText(text.get());
  keep(text.observe([this](const std::string& value) {
    if (value != this->text()) setText(value);
  }));
  auto set = text.setter();
  QLineEdit* field = FieldOf(*this);
  if (continuous) {
    QObject::connect(field, &QLineEdit::textEdited, field, [set](const QString& edited) {
      guarded([&] { set(fromQt(edited)); });
    });
  }
  // After every commit (also in continuous mode: a commit may have changed the text).
  auto previous = onCommit;
  onCommit = [this, set, previous] {
    set(state_->committed);
    if (previous) previous();
  };
}

void TextField::bindValue(Property<double>& value) {
  setValue(value.get());
  keep(value.observe([this](const double& number) {
    if (!state_->value || *state_->value != number) setValue(number);
  }));
  auto set = value.setter();
  auto previous = onCommit;
  onCommit = [this, set, previous] {
    if (state_->value) set(*state_->value);
    if (previous) previous();
  };
}

}  // namespace ob::kit
