#pragma once

#include "foundation/text/XStr.h"

// One row of the mappings table of the ID Tag Processing page: a field renamed.
class TagMapping {
public:
  static const wchar_t* nameFromDefault() { return L"[name mapping from]"; }
  static const wchar_t* nameToDefault() { return L"[name mapping to]"; }

  XStr nameFrom;
  XStr nameTo;

  // Both names were typed (neither still holds its placeholder).
  bool isValid() const { return !(nameFrom == nameFromDefault()) && !(nameTo == nameToDefault()); }
};
