/*
 * Reads and changes the selection of a text field in whole characters, while the line edit beneath
 * counts UTF-16 units. Positions are converted on the way in and out, so a caller's offsets cannot
 * split a surrogate pair.
 */
#include "app/kit/TextFieldEditing.h"

#include <QLineEdit>

#include <algorithm>

#include "app/kit/KitPrivate.h"
#include "app/kit/TextField.h"

namespace ob::kit {

namespace {

QLineEdit* FieldOf(const TextField& field) { return static_cast<QLineEdit*>(field.impl().widget.data()); }

// Qt counts UTF-16 units; a character outside the basic plane is two of them.
int CharactersBefore(const QString& text, int units) {
  return static_cast<int>(text.left(units).toUcs4().size());
}

// The inverse of CharactersBefore, stopping at the text's end. With a letter, a surrogate pair and
// a letter, 2 characters give 1 + 2 = 3 units.
int UnitsBefore(const QString& text, int characters) {
  int units = 0;
  for (int seen = 0; seen < characters && units < text.size(); ++seen)
    units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
  return units;
}

}  // namespace

TextSelection selectionOf(const TextField& field) {
  const QLineEdit* edit = FieldOf(field);
  if (!edit) return {};
  const QString text = edit->text();
  // Without a selection the cursor is reported as an empty one at its position.
  if (!edit->hasSelectedText()) return {CharactersBefore(text, edit->cursorPosition()), 0};
  const int start = edit->selectionStart();
  const int end = start + edit->selectedText().size();
  const int first = CharactersBefore(text, start);
  return {first, CharactersBefore(text, end) - first};
}

void setSelection(TextField& field, TextSelection selection) {
  QLineEdit* edit = FieldOf(field);
  if (!edit) return;
  const QString text = edit->text();
  const int total = static_cast<int>(text.toUcs4().size());
  const int start = std::clamp(selection.start, 0, total);
  // Clamped from the corrected start: in 5 characters, start 3 and length 9 end at 5, selecting 2.
  const int end = std::clamp(start + std::max(selection.length, 0), start, total);
  const int from = UnitsBefore(text, start);
  edit->setSelection(from, UnitsBefore(text, end) - from);
}

void selectAllText(TextField& field) {
  if (QLineEdit* edit = FieldOf(field)) edit->selectAll();
}

void insertText(TextField& field, const std::string& text) {
  QLineEdit* edit = FieldOf(field);
  if (!edit) return;
  edit->insert(toQt(text));
  // Passes the whole text as it stands after the insertion, which a validator may have refused.
  if (field.onChange) field.onChange(fromQt(edit->text()));
}

}  // namespace ob::kit
