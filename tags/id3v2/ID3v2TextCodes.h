#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The text conversions of the ID3v2 code. Everything inside the parser and the frame
// vocabulary is UTF-8; frames store Windows-1252, ISO-8859-1, UTF-16 in either byte order
// or UTF-8 that may be damaged. Every conversion goes through UTF-16 code units, so a
// text survives the round trip through any frame encoding that can hold it.
namespace id3parser {

// Byte encodings of toUtf16 / fromUtf16.
enum ByteEncoding : int { kCp1252 = 0, kAscii = 1, kLatin1 = 2, kUtf8 = 3 };

// Decodes up to length bytes (or to the first zero byte) into UTF-16 units.
std::u16string toUtf16(int encoding, const uint8_t* bytes, size_t length);
// Encodes UTF-16 units (up to count or the first zero unit) into bytes.
std::string fromUtf16(int encoding, const char16_t* units, size_t count);

std::string cp1252ToUtf8(const uint8_t* bytes, size_t length);
std::string utf8ToCp1252(const char* text, size_t length);
std::string latin1ToUtf8(const uint8_t* bytes, size_t length);
std::string utf8ToLatin1(const char* text, size_t length);
// Machine-order units.
std::string utf16ToUtf8(const char16_t* units, size_t count);
// Big-endian units: the two bytes of every unit are swapped first.
std::string utf16BeToUtf8(const char16_t* units, size_t count);
std::u16string utf8ToUtf16(const char* text, size_t length);
// True when the bytes (to the first zero byte or length) come back unchanged from a
// trip to UTF-16 and back: well-formed, shortest-form UTF-8 within the 20-bit range.
bool isValidUtf8(const uint8_t* bytes, size_t length);
// The bytes themselves when they are valid UTF-8; else, with strict, parseError, and
// without it the bytes kept whole, those that begin no UTF-8 sequence read as
// Windows-1252 (see tags/TagValueText.h).
std::string utf8OrCp1252ToUtf8(const uint8_t* bytes, size_t length, bool strict);

}  // namespace id3parser
