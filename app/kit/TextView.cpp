#include "app/kit/TextView.h"

#include <QFontDatabase>
#include <QPlainTextEdit>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {
QPlainTextEdit* EditOf(const View& view) { return static_cast<QPlainTextEdit*>(view.impl().widget.data()); }
}  // namespace

TextView::TextView(const std::string& text) : View(new QPlainTextEdit, Layout::Free) {
  QPlainTextEdit* edit = EditOf(*this);
  edit->setPlainText(toQt(text));
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, edit] {
    if (onChange) onChange(fromQt(edit->toPlainText()));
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

}  // namespace ob::kit
