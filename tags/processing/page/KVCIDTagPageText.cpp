/*
 * Escapes and unescapes text by plain substring replacement, treating a null text as empty.
 */
#include "tags/processing/page/KVCIDTagPageText.h"

namespace {
XStr Replaced(const wchar_t* text, const wchar_t* find, const wchar_t* with) {
  XStr out(text ? text : L"");
  out.Replace(find, with);
  return out;
}
}  // namespace

XStr KVCIDTagPageText::makeCLISafe(const wchar_t* text) { return Replaced(text, L"\"", L"{qtD}"); }

XStr KVCIDTagPageText::importCLISafe(const wchar_t* text) { return Replaced(text, L"{qtD}", L"\""); }

XStr KVCIDTagPageText::tagNameSanity(const wchar_t* name) { return Replaced(name, L"=", L"-"); }

// A text of a"b, a line feed and c becomes a{_QUTE_}b{_RET_}c, which leaves no raw quote or line
// break in the settings value.
XStr KVCIDTagPageText::escapeString(const wchar_t* text) {
  XStr out = Replaced(text, L"\n", L"{_RET_}");
  out.Replace(L"\"", L"{_QUTE_}");
  return out;
}

XStr KVCIDTagPageText::unEscapeString(const wchar_t* text) {
  XStr out = Replaced(text, L"{_RET_}", L"\n");
  out.Replace(L"{_QUTE_}", L"\"");
  return out;
}
