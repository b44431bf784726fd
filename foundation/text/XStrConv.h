#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Conversions between wide texts and their byte forms: UTF-8 and Windows-1252 ("Ansi"
// everywhere in the system).
class XStrConv {
public:
  // The two forms the system writes one character in. Strict is well-formed UTF-8: a
  // surrogate or a value past U+10FFFF becomes U+FFFD, so whatever reads it (a log viewer,
  // a peer, a terminal) gets valid text. Generalised writes every 31-bit value in the old
  // 1-6 byte layout and surrogates as their 3-byte form: the bytes wide texts have always
  // been stored and named as, which the stored files and the file names already on disk
  // hold, so a text keeps the bytes it always had.
  enum class Utf8Form { Strict, Generalised };

  // Largest byte count one character takes (the generalised 6-byte form).
  static constexpr size_t kMaxUTF8Bytes = 6;

  // Writes the UTF-8 form of code point c to dest (room for kMaxUTF8Bytes) and returns
  // its byte count. The one encoder of the system: every other writer of UTF-8 calls it.
  static size_t EncodeUTF8(uint32_t c, char* dest, Utf8Form form);
  // The same, appended to out.
  static void AppendUTF8(std::string& out, uint32_t c, Utf8Form form = Utf8Form::Strict);

  // Reads the character of UTF-16 little-endian text that starts at bytes[at] (at + 1 <
  // size) and moves `at` past it: a surrogate pair joins into one code point, a surrogate
  // without its partner becomes U+FFFD. The one reader of UTF-16 files of the system.
  static uint32_t ReadUTF16LE(const uint8_t* bytes, size_t size, size_t& at);

  // Decodes at most `length` bytes of UTF-8 into dest, stopping at a zero byte, at a
  // malformed or overlong sequence, or at a sequence cut off by the end of the input.
  // Writes no terminating zero; dest holds at least `length` characters. Returns the
  // number of characters written.
  static size_t Decode(const char* src, size_t length, wchar_t* dest);

  // Decodes exactly `length` bytes of UTF-8 into dest for text that must be read even when
  // parts of it are damaged (a file edited by hand): every malformed, overlong, surrogate
  // or cut-off sequence becomes one U+FFFD per maximal ill-formed piece, and so does a
  // zero byte, which a wide text cannot hold. Writes no terminating zero; dest holds at
  // least `length` characters. Returns the number of characters written.
  static size_t DecodeReplacing(const char* src, size_t length, wchar_t* dest);

  // Encodes the zero-terminated text as UTF-8 (the generalised form) with its zero byte;
  // characters with the top bit set have no UTF-8 form and are skipped. With dest null only measures.
  // Returns the byte count including the zero byte.
  static size_t Encode(const wchar_t* src, char* dest);

  // Windows-1252 in both directions; the five bytes the code page leaves unassigned
  // decode to '_', characters it cannot hold encode to '_'. With dest null only
  // measures. Return the count including the terminating zero.
  static size_t DecodeAnsi(const char* src, wchar_t* dest);
  static size_t EncodeAnsi(const wchar_t* src, char* dest);

  static wchar_t AnsiToWide(unsigned char c);
  static char WideToAnsi(wchar_t c);
};
