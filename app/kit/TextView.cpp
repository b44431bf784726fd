/*
 * Wraps a QPlainTextEdit as a kit view and connects it to an optional string property. Text
 * changes go straight to onChange, whereas the property is set only by commitEditing, which a
 * focus watch on the editor also calls. In the other direction, the property's observer writes new
 * values into the editor.
 */
#include "app/kit/TextView.h"

#include <algorithm>

#include <QEvent>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

// The unchecked cast relies on the constructor having made the widget a QPlainTextEdit; the result
// can be null later, so the methods test it.
QPlainTextEdit* EditOf(const View& view) { return static_cast<QPlainTextEdit*>(view.impl().widget.data()); }

// Tells the view when its editor loses the focus.
class FocusOutWatch : public QObject {
 public:
  FocusOutWatch(TextView& owner, QObject* parent) : QObject(parent), owner_(owner) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) owner_.commitEditing();
    return QObject::eventFilter(watched, event);
  }

 private:
  TextView& owner_;
};

}  // namespace

struct TextView::State {
  std::function<void(const std::string&)> setBound;
};

TextView::TextView(const std::string& text) : View(new QPlainTextEdit, Layout::Free), state_(std::make_unique<State>()) {
  QPlainTextEdit* edit = EditOf(*this);
  edit->installEventFilter(new FocusOutWatch(*this, edit));
  // Set before the signal is connected, so the initial text does not run onChange; later setText
  // and append calls do.
  edit->setPlainText(toQt(text));
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, edit] {
    if (onChange) guarded([&] { onChange(fromQt(edit->toPlainText())); });
  });
}

TextView::~TextView() = default;

void TextView::setText(const std::string& text) {
  if (QPlainTextEdit* edit = EditOf(*this)) edit->setPlainText(toQt(text));
}

std::string TextView::text() const {
  QPlainTextEdit* edit = EditOf(*this);
  return edit ? fromQt(edit->toPlainText()) : std::string();
}

void TextView::append(const std::string& text) {
  QPlainTextEdit* edit = EditOf(*this);
  if (!edit) return;
  // A separate cursor adds the text as it is, without the paragraph break that appendPlainText
  // would put before it.
  QTextCursor cursor(edit->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(toQt(text));
}

void TextView::setEditable(bool editable) {
  if (QPlainTextEdit* edit = EditOf(*this)) edit->setReadOnly(!editable);
}

void TextView::setMonospaced(bool monospaced) {
  if (QPlainTextEdit* edit = EditOf(*this))
    edit->setFont(monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont());
}

void TextView::scrollToLine(int line) {
  QPlainTextEdit* edit = EditOf(*this);
  if (!edit) return;
  const QTextBlock block = edit->document()->findBlockByNumber(std::max(0, line));
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  edit->setTextCursor(cursor);
  // From the bottom, making the caret visible scrolls up just until its line is the top one.
  edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
  edit->ensureCursorVisible();
}

int TextView::firstVisibleLine() const {
  QPlainTextEdit* edit = EditOf(*this);
  return edit ? edit->cursorForPosition(QPoint(0, 0)).blockNumber() : 0;
}

void TextView::bindText(Property<std::string>& text) {
  setText(text.get());
  keep(text.observe([this](const std::string& value) {
    // Equal text is not set again, because setPlainText would reset the caret and the undo
    // history.
    if (value != this->text()) setText(value);
  }));
  state_->setBound = text.setter();
}

void TextView::commitEditing() {
  if (state_->setBound) state_->setBound(text());
}

}  // namespace ob::kit
