#pragma once
// A command line seen as the words between single blanks (two blanks in a row give an
// empty word, which counts like any other), as the AAC encoder modules read the
// options of their programs.

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class CommandLineWords {
 public:
  explicit CommandLineWords(const XStr& commandLine);
  // The index of the word behind the first place where the option's words (blank
  // separated, e.g. "-u vbrq") stand in sequence; -1 when absent or nothing follows.
  int64_t ValueIndex(const wchar_t* option) const;
  // The option's value; the empty text when it has none.
  XStr Value(const wchar_t* option) const;
  bool HasValue(const wchar_t* option) const { return ValueIndex(option) >= 0; }
  int64_t Number(const wchar_t* option) const;
  // Replaces the option's value; nothing when it has none.
  void SetValue(const wchar_t* option, const XStr& value);
  XStr Join() const;

 private:
  XStrList Words;
};
