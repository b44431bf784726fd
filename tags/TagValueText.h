#pragma once

#include <cstddef>

#include "foundation/text/XStr.h"

// The text of a tag value that its format stores as UTF-8 (Vorbis comments, APEv2 version
// 2, MP4 items, ID3v2 frames marked UTF-8). Old taggers wrote such values in a code page:
// "Bj\xF6rk" in Latin-1. A value is never cut at such a byte; it is kept whole and the
// reader says once per file that it mended values.
namespace TagValueText {

// Decodes length bytes up to the first zero byte: every well-formed UTF-8 sequence as its
// character, every byte that begins none as its Windows-1252 character (Latin-1 with the
// printable characters Windows puts at 0x80-0x9F; the five bytes Windows-1252 leaves
// unassigned as the Latin-1 control of that number). Sets mended when any byte was read
// that way; leaves it alone otherwise.
XStr FromUTF8(const char* bytes, size_t length, bool& mended);

// The one warning a reader gives for a file with count mended values (count > 0).
XStr MendedWarning(int count);

}  // namespace TagValueText
