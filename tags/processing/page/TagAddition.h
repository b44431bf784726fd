#pragma once

#include "foundation/text/XStr.h"

// One row of the additions table of the ID Tag Processing page: a field to add.
class TagAddition {
public:
  // Shown in a new row until the user types a value; a row that still holds it is not
  // written to the settings.
  static const wchar_t* valueDefault() { return L"[type tag value]"; }

  XStr name;
  XStr value;

  bool isValid() const { return !(value == valueDefault()); }
};
