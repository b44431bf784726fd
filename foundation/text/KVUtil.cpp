#include "foundation/text/KVUtil.h"

#include "foundation/text/XStr.h"

namespace {

// Fields whose values legitimately span several lines; all others are one line.
constexpr const wchar_t* kMultiLineFields[] = {
    L"contact", L"copyright", L"title", L"comment", L"description", L"lyrics", L"album",
};

bool IsMultiLineField(const wchar_t* fieldName) {
  if (fieldName == nullptr) return false;
  for (const wchar_t* name : kMultiLineFields) {
    if (XStr::CompareStatic(fieldName, name, 0, true) == 0) return true;
  }
  return false;
}

bool IsAsciiUpper(wchar_t c) { return c >= L'A' && c <= L'Z'; }
bool IsAsciiLower(wchar_t c) { return c >= L'a' && c <= L'z'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool IsUnicodeSpace(wchar_t c) {
  // No-break space, the typographic spaces from en space to hair space, narrow
  // no-break space, medium mathematical space and the ideographic space.
  return c == 0x00A0 || (c >= 0x2002 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

void KVUtil::TagMultiLine(const wchar_t* fieldName, XStr& value, bool flatten, bool escape) {
  if (IsMultiLineField(fieldName)) {
    if (!flatten) {
      value.Replace(L"{CR}", L"\r");
      value.Replace(L"{LF}", L"\n");
    } else if (escape) {
      value.Replace(L"\r", L"{CR}");
      value.Replace(L"\n", L"{LF}");
    }
    return;
  }
  if (flatten) {
    value.Replace(L"\r", L"; ");
  } else {
    value.Replace(L"; ", L"\r");
  }
}

void KVUtil::NormalizeSpaces(XStr& text) {
  for (int i = 0; i < text.Length(); i++) {
    if (IsUnicodeSpace(text.p[i])) text.p[i] = L' ';
  }
  text.TrimLeft();
  text.TrimRight();
}

XStr KVUtil::SplitWords(const wchar_t* text) {
  XStr result(text);
  int i = 1;  // 0-based index of the current character; the walk starts at the second
  while (i < result.Length()) {
    const wchar_t prev = result.p[i - 1];
    const wchar_t cur = result.p[i];
    const wchar_t next = result.p[i + 1];  // the terminating zero at the end
    const bool caseBoundary = IsAsciiUpper(cur) && (IsAsciiLower(prev) || IsAsciiLower(next));
    const bool split = IsDigit(prev) ? (!IsDigit(cur) || caseBoundary) : (IsDigit(cur) || caseBoundary);
    if (split) {
      result.InsertChar(L' ', i + 1);  // before the current character (1-based position)
      i += 2;
    } else {
      i += 1;
    }
  }
  return result;
}
