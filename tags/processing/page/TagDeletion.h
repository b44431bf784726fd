#pragma once

#include "foundation/text/XStr.h"

// One deletion rule of the ID Tag Processing page.
class TagDeletion {
public:
  static constexpr int RemoveAll = 0;
  static constexpr int RemoveExcept = 1;
  static constexpr int RemoveSingle = 2;

  static const wchar_t* fieldNameUnspec() { return L"[type or select tag element]"; }
  // A Remove All rule, which names no field.
  static TagDeletion deleteAll() { return TagDeletion{RemoveAll, XStr()}; }

  int deletionType = RemoveAll;
  XStr fieldName;

  // A Remove All rule always; another once its field name was typed or chosen.
  bool isValid() const { return deletionType == RemoveAll || !(fieldName == fieldNameUnspec()); }
};
