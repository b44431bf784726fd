#pragma once

#include <vector>

#include "foundation/text/XStr.h"

// The text services the user-interface layer takes from the platform's toolkit: full
// Unicode lower-casing (names shown in lists and matched in sets) and the "localised
// standard" comparison of file browsers: letter case ignored, accents significant and
// ordered by the locale's rules, runs of digits compared by their value ("Track 2"
// before "Track 10"). Both are built on ICU; its headers stay in the .cpp.
class KVLocalizedText {
public:
  // Every character lower-cased by the Unicode root rules ("ÄRGER" gives "ärger").
  static XStr lowercase(const wchar_t* text);

  // -1, 0 or 1. locale is an ICU locale id ("de", "sv_SE"); null takes the process's
  // locale (LC_ALL, LC_COLLATE, LANG), and an unknown id falls back to the root rules.
  static int compareStandard(const wchar_t* a, const wchar_t* b, const char* locale = nullptr);

  // A stable sort by compareStandard: texts that compare equal keep their order.
  static void sortStandard(std::vector<XStr>& texts, const char* locale = nullptr);
};
