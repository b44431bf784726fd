#pragma once

#include "foundation/text/XStr.h"

// One word replacement: every occurrence of toReplace in a tag value becomes
// replaceWith.
class KVCIDTagWordManipulationItem {
public:
  // Both texts of a row the user has just added.
  static const wchar_t* placeholder() { return L"[type here]"; }

  XStr toReplace;
  XStr replaceWith;
};
