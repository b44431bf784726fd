#pragma once

#include <cstdint>

#include "foundation/text/XMD5.h"
#include "foundation/text/XStr.h"

// The text hash that names library files, tag values and device file names, and the
// check every sync id passes before it becomes part of a path.
class SyncDB {
public:
  // MD5 of the text's code units (4 bytes little-endian each), the two 64-bit halves of
  // the digest combined with exclusive or.
  static int64_t HashString(const wchar_t* text);
  static int64_t HashString(const XStr& text) { return HashString(text.p); }
  // HashString of a start and a rest together, where the start's code units were already
  // given to start (an XMD5 that has taken them; taken by value, it is reused): many texts
  // with one start hash their start once.
  static XMD5 HashStart(const wchar_t* text);
  static int64_t HashStringAfter(XMD5 start, const wchar_t* rest);
  // True when the text is exactly the decimal form of a signed 64-bit number: an
  // optional "-", then 1 to 19 digits, no blanks, no leading zeros (except "0"), in range.
  // Only such ids may name log folders and file lists.
  static bool IsValidUniqueID(const wchar_t* text, int64_t* value = nullptr);
};
