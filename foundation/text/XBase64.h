#pragma once

#include <cstddef>

class XStr;
class XMemBuffer;

// Base64 with the standard alphabet of RFC 4648 (binary settings values, pictures in
// Vorbis comments, binary element=value arguments, relay messages), plus a file-safe
// form that writes '-' for '/' so that the text can stand in a file name.
class XBase64 {
 public:
  // Encoding flags.
  static constexpr int NoPadding = 1;    // no '=' at the end
  static constexpr int NoLineBreaks = 2; // one line; otherwise CR LF after every 76 characters

  // A buffer size sufficient for the encoding of byteCount bytes with these flags.
  static size_t EncodedLength(size_t byteCount, int flags);

  // Encodes into out, whose room is given in *length; on success *length receives
  // the text length (terminator not counted). False when a pointer is null or the
  // room is smaller than EncodedLength (plus one byte for the terminator when
  // terminate is set).
  static bool Encode(const void* bytes, size_t count, char* out, size_t* length, int flags,
                     bool terminate);

  // Decodes up to length characters or the first zero byte, skipping everything
  // outside the alphabet (padding, line breaks, blanks). *size gives the room of out
  // and receives the full decoded size. With out null only the size is computed and
  // the result is false; when the room is too small, writing stops at the first
  // group that does not fit and the result is false.
  static bool Decode(const char* text, size_t length, void* out, size_t* size);

  // The value 0..63 of an alphabet character, -1 for any other character.
  static int CharValue(int c);

  // Empty text on failure.
  static XStr EncodeToStr(const void* bytes, size_t count, int flags);
  // The buffer ends up holding exactly the decoded bytes; with terminate, eight zero
  // bytes follow them in memory (not counted in its size).
  static bool DecodeToBuffer(const char* text, XMemBuffer& buffer, bool terminate);
  static bool DecodeToBuffer(const wchar_t* text, XMemBuffer& buffer, bool terminate);

  // Encodes the text's 16-bit code units (little-endian, each character cut to 16
  // bits, no terminator).
  static XStr EncodeStr(const wchar_t* text, int flags);
  // Decodes, then reads the bytes as 16-bit units (mode 0), UTF-8 (mode 2) or
  // Windows-1252 (any other mode).
  static XStr DecodeStr(const char* text, int mode);
  static XStr DecodeStr(const wchar_t* text, int mode);
  // Encodes the bytes of a zero-terminated narrow text.
  static XStr EncodeCString(const char* text, int flags);

  static XStr EncodeStrFileSafe(const wchar_t* text, int flags);
  static XStr EncodeCStringFileSafe(const char* text, int flags);
  static XStr DecodeStrFileSafe(const wchar_t* text, int mode);
  static void MakeFileSafe(XStr& text);
  static void UndoFileSafe(XStr& text);
};
