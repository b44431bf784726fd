#include "encoders/ExpandNamingTokens.h"

#include <string>

#include "tags/NTag.h"
#include "tags/NamingTokens.h"

namespace {

// The table's token for a template's bracketed text, when encoder templates know it.
const NamingToken* TemplateToken(const XStr& token) {
  const NamingToken* entry = NamingTokens::Find(token.p);
  return entry && entry->inEncoderTemplates ? entry : nullptr;
}

bool IsExtraToken(const XStr& token, const XStrList& extraTokens) {
  for (int64_t i = 0; i < extraTokens.Count(); ++i)
    if (XStr::CompareStatic(token.p, extraTokens.GetText(i)) == 0)
      return true;
  return false;
}

}  // namespace

XStr ExpandNamingTokens(const XStr& text, NTag& tags, const XStrList& extraTokens) {
  XStr result;
  int position = 1;
  const int length = text.Length();
  while (position <= length) {
    const int open = text.FindChar(L'[', position);
    const int close = open > 0 ? text.FindChar(L']', open + 1) : 0;
    if (open == 0 || close == 0) {
      result += text.Mid(position);
      break;
    }
    result += text.Mid(position, open - 1);
    const XStr token = text.Mid(open, close);
    const NamingToken* builtin = TemplateToken(token);
    if (builtin) {
      result += NamingTokens::Format(builtin->form, std::wstring(tags.GetTag(builtin->item).p)).c_str();
      position = close + 1;
    } else if (IsExtraToken(token, extraTokens)) {
      result += tags.GetTag(token.Mid(2, token.Length() - 1).p);
      position = close + 1;
    } else {
      // Not a token: the bracket stays, and the search goes on behind it, so that
      // "[[artist]" still finds the token.
      result += L"[";
      position = open + 1;
    }
  }
  return result;
}

void AddNamingDateItems(NTag& tags) { NamingTokens::AddNowItems(tags); }
