#pragma once

struct STModuleValue;

// One tag setting a settings page offers for a format module: caption, the value's path
// below "Software\Lindqvar\Kavora", and the texts of its choices (the first is the
// default, value 0; unused slots null).
struct STTagOption {
  static constexpr int kMaxChoices = 6;
  const wchar_t* Caption;
  const wchar_t* Key;
  const wchar_t* Choices[kMaxChoices];

  // Answers Get("ID Tag Options") from a table: for the option at value->Index and its
  // choice value->Choice, Text1 the caption, Text2 the key and Text3 the choice's text,
  // and 1. An index or choice outside the table answers 0.
  static int Answer(const STTagOption* table, int count, STModuleValue* value);
};
