#pragma once

#include <string>

namespace ob::kit {

class TextField;

// The caret and selection of a one-line field, in characters (Unicode code points) from
// the start of its text: what an editor that inserts elements at the caret needs.
struct TextSelection {
  int start = 0;
  int length = 0;
  bool operator==(const TextSelection&) const = default;
};

TextSelection selectionOf(const TextField& field);
// Clamped to the text.
void setSelection(TextField& field, TextSelection selection);
void selectAllText(TextField& field);
// Replaces the selection by the text as typing it would (onChange runs, nothing is
// committed yet) and leaves the caret after it.
void insertText(TextField& field, const std::string& text);

}  // namespace ob::kit
