/*
 * Splits a command line at single blanks into a word list, finds options in it by comparing runs
 * of words, and joins the list again after a value has been replaced.
 */
#include "encoders/CommandLineWords.h"

#include "foundation/text/XStr2Number.h"

CommandLineWords::CommandLineWords(const XStr& commandLine) {
  Words.Split(commandLine.p, L" ");
}

int64_t CommandLineWords::ValueIndex(const wchar_t* option) const {
  XStrList parts;
  parts.Split(option, L" ");
  const int64_t count = Words.Count();
  const int64_t length = parts.Count();
  // The first match decides: for "-u vbrq" in "-x -u vbrq 3" the match starts at 1 and gives index
  // 3, and a match that ends the list gives -1.
  for (int64_t start = 0; start + length <= count; ++start) {
    bool match = true;
    for (int64_t k = 0; k < length && match; ++k)
      match = XStr::CompareStatic(Words.GetText(start + k), parts.GetText(k)) == 0;
    if (match)
      return start + length < count ? start + length : -1;
  }
  return -1;
}

XStr CommandLineWords::Value(const wchar_t* option) const {
  const int64_t index = ValueIndex(option);
  return index >= 0 ? XStr(Words.GetText(index)) : XStr();
}

int64_t CommandLineWords::Number(const wchar_t* option) const {
  return XStr2Number::Str_Int64(Value(option));
}

void CommandLineWords::SetValue(const wchar_t* option, const XStr& value) {
  const int64_t index = ValueIndex(option);
  if (index >= 0)
    *Words.GetAt(index) = value;
}

XStr CommandLineWords::Join() const {
  return Words.Join(L" ");
}
