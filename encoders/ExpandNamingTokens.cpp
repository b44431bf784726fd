#include "encoders/ExpandNamingTokens.h"

#include <cstdio>
#include <ctime>

#include "tags/NTag.h"

namespace {

const wchar_t* const kBuiltinTokens[] = {
    L"[artist]",   L"[title]",           L"[unique]",          L"[extension]",      L"[frequency]",
    L"[channels]", L"[channels_subone]", L"[bits_per_sample]", L"[bytes_per_sample]", L"[date]",
    L"[time]",     L"[day_of_week]",     L"[now_year]"};

bool IsToken(const XStr& token, const XStrList& extraTokens) {
  for (const wchar_t* builtin : kBuiltinTokens)
    if (token.Comparei(builtin) == 0)
      return true;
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
    if (IsToken(token, extraTokens)) {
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

void AddNamingDateItems(NTag& tags) {
  static const wchar_t* const kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                         L"Thursday", L"Friday", L"Saturday"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", static_cast<unsigned>(local.tm_year + 1900),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday));
  tags.AddTag(L"date", XStr::FromUTF8(text).p);
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
  tags.AddTag(L"time", XStr::FromUTF8(text).p);
  tags.AddTag(L"day_of_week", kDays[local.tm_wday % 7]);
  std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(local.tm_year + 1900));
  tags.AddTag(L"now_year", XStr::FromUTF8(text).p);
}
