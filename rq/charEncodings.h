#pragma once

// Code points and whole texts between UTF-8 (the long form of up to six bytes a code
// point, values up to 0x7FFFFFFF), UTF-16 in machine byte order and the Windows-1252
// code page, with byte-order-mark handling.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace RQ {

// Bytes written (1 to 6), or 0 for a value of 0x80000000 or above; with a null output
// only the count. Surrogate values are encoded like any other value.
size_t utf8Encode(uint32_t codePoint, char* out);
// Bytes used; 0 at the terminating zero and for an invalid sequence (codePoint is then
// 0). Overlong forms are invalid, so every value has exactly one spelling.
size_t utf8DecodeZ(const char* bytes, uint32_t& codePoint);
// The same within available bytes: 0 when nothing is available, at a zero byte and for
// an invalid or cut sequence.
size_t utf8Decode(const char* bytes, uint32_t& codePoint, size_t available);
// The code point at position, which moves past it; on an invalid sequence or a zero
// byte the answer is 0 and the position stays.
uint32_t utf8DecodeNext(const char* bytes, size_t& position, size_t length);
// True when every sequence up to the terminating zero decodes.
bool isValidUtf8(const char* text);
// The bytes with every byte that begins no sequence that decodes (a stray continuation
// byte, a cut or overlong sequence) replaced by U+FFFD; zero bytes and valid sequences
// stay as they are.
std::string utf8Repaired(const std::string& bytes);

// Units written (1 or 2) into out[0..1]; a value above 0x10FFFF becomes "?".
size_t utf16Encode(uint32_t codePoint, uint16_t* out);
// Units used: 0 for no unit or a zero unit (when more than one is available), 2 for a
// surrogate pair, 1 otherwise (a lone surrogate is its own code point).
size_t utf16Decode(const uint16_t* units, uint32_t& codePoint, size_t available);
uint32_t utf16DecodeNext(const uint16_t* units, size_t& position, size_t count);
// Up to the count or the first zero code point.
std::string utf16ToUtf8(const uint16_t* units, size_t count);

// Windows-1252: bytes 0x01-0x7F and 0xA0-0xFF are their own code points, 0x80-0x9F go
// through the code page's table, in which 0x81, 0x8D, 0x8F, 0x90 and 0x9D are empty.
bool cp1252ToUnicode(uint32_t& codePoint, uint8_t byte);
bool unicodeToCp1252(uint8_t& byte, uint32_t codePoint);
// Up to the length, a zero byte or an invalid sequence; characters the code page lacks
// become "?".
std::string utf8ToCp1252(const char* bytes, size_t length);

// Turns text with a byte-order mark into UTF-8 in place: UTF-16 big- or little-endian
// is converted (a trailing odd byte is ignored, a zero unit ends the text), a UTF-8
// mark is removed. True when there was a mark; otherwise the bytes stay as they are.
bool normalizeToUtf8(std::vector<uint8_t>& bytes);

}  // namespace RQ
