#pragma once

// What kind of character a code point is, by Unicode rather than by ASCII: a name that
// holds "Жара" or "東京" holds letters as much as one that holds "Tide" does.
class XCharClass {
 public:
  // A letter or a digit of any script (Unicode's letters, letter numbers and decimal
  // digits). Punctuation, symbols, marks, blanks and control characters are not.
  static bool IsLetterOrDigit(wchar_t c);
  // The text holds at least one letter or digit; false for null or empty text.
  static bool HoldsLetterOrDigit(const wchar_t* text);
};
