#pragma once

#include <optional>

#include "foundation/text/XStr.h"

// The rule-text editor sheet of the ID Tag Processing page: one text of rules. The
// sheet's window comes with the user interface.
class KVCIDTagRuleBasedMapping {
public:
  static constexpr int ReturnOK = 1;

  void setContent(const wchar_t* text) { mContent = text ? text : L""; }
  const XStr& content() const { return mContent; }

  // Ends editing and ends the sheet with ReturnOK.
  int onOK() {
    mEndCode = ReturnOK;
    return ReturnOK;
  }
  std::optional<int> endCode() const { return mEndCode; }

private:
  XStr mContent;
  std::optional<int> mEndCode;
};
