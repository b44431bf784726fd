/*
 * Turns a template into display text by rewriting one string in passes: tokens become blue labels,
 * then action names turn green, then the recent-list separator is removed. Each pass searches the
 * result of the one before, and each marked piece ends by switching back to the plain colour.
 */
#include <string>

#include "sync/naming/DynamicNaming.h"
#include "tags/NamingTokens.h"

namespace {

using WStr = std::wstring;

// The colour markers of the description (see KVStringTools).
const wchar_t kBlue[] = L"_RGB_-RGB-000-000-120";
const wchar_t kGreen[] = L"_RGB_-RGB-000-120-000";
const wchar_t kPlain[] = L"_RGB_-RGB-000-000-000";

// The closing bracket is part of each name, so "[TAG]" cannot match inside "[TAGS]". An action
// shows in the spelling used here: "[if]" comes out as "[IF]".
const wchar_t* const kActionNames[] = {
    L"[]",        L"[IFVALUE]", L"[IFEQUALS]", L"[IF!EQUALS]", L"[TAG]",   L"[TAGS]",
    L"[IF]",      L"[UPPER]",   L"[LOWER]",    L"[RIGHT]",     L"[GRAB]",  L"[TRIM]",
    L"[SETLEN]",  L"[IFCOMP]",  L"[IF!COMP]",  L"[IFMULTI]",   L"[IF!MULTI]", L"[TRIMFIRSTFOLDER]",
    L"[TRIMLASTFOLDER]", L"[MAXLENGTH]", L"[FRONTFOLDER]", L"[BACKFOLDER]", L"[REPLACE]", L"[WORD]",
    L"[GROUP]",   L"[SPLIT]",
};

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Replaces every occurrence ignoring ASCII case, searching on behind each replacement.
void ReplaceNoCase(WStr& text, const WStr& find, const WStr& with) {
  // LowerAscii maps one character to one, so a position found in lowerText is valid in text too.
  // find must not be empty, or pos would never advance.
  WStr lowerFind;
  for (wchar_t c : find) lowerFind += LowerAscii(c);
  WStr lowerText;
  for (wchar_t c : text) lowerText += LowerAscii(c);
  WStr out;
  size_t pos = 0;
  for (;;) {
    size_t hit = lowerText.find(lowerFind, pos);
    if (hit == WStr::npos) break;
    out.append(text, pos, hit - pos);
    out += with;
    pos = hit + find.size();
  }
  out.append(text, pos, WStr::npos);
  text = std::move(out);
}

}  // namespace

XStr DynamicNaming::Describe(const XStr& templateText) {
  WStr text(templateText.p);
  for (const NamingToken& token : NamingTokens::All()) {
    ReplaceNoCase(text, token.token, WStr(kBlue) + token.label + kPlain);
  }
  for (const wchar_t* action : kActionNames) {
    ReplaceNoCase(text, action, WStr(kGreen) + action + kPlain);
  }
  // The separator of the recent-pattern list never shows.
  ReplaceNoCase(text, L"{_._}", L"");
  return XStr(text.c_str());
}
