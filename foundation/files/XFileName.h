#pragma once

#include "foundation/text/XStr.h"

// The path of a file: a wide string with exactly the layout and behaviour of XStr, kept
// as its own type so that a path member says what it holds.
class XFileName : public XStr {
public:
  using XStr::XStr;
  using XStr::operator=;

  XFileName() = default;
  XFileName(const XStr& text) : XStr(text) {}
  XFileName(XStr&& text) noexcept : XStr(static_cast<XStr&&>(text)) {}
};

static_assert(sizeof(XFileName) == sizeof(XStr), "a file name is laid out as a string");
