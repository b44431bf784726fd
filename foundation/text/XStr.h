#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/text/XFormatArg.h"
#include "foundation/text/XSimpleCStrBuffer.h"

// The one text type of the core: 32-bit characters (one code point each, wchar_t on
// this platform), an inline buffer for short texts and a narrow buffer for views.
//
// Positions are 1-based and 0 means "not found". NumChars counts the terminating
// zero, so the empty text has NumChars 1 and a length of 0.
//
// This header is included nearly everywhere: keep it free of standard-library headers
// beyond the two above (XFormatArg.h adds only <type_traits> for the formatter).
class XStr {
public:
  static_assert(sizeof(wchar_t) == 4 && static_cast<wchar_t>(-1) < 0,
                "wide texts are signed 32-bit code units");

  // The position value that means "at the end": the last character for DeleteChar and
  // FindCharReverse, appending for InsertChar.
  static constexpr int AtEnd = -12345;
  // Characters held without a heap allocation; texts up to 127 characters fit.
  static constexpr int InlineChars = 128;

  wchar_t* p;
  int32_t NumChars;
  uint64_t UserData;
  wchar_t Buffer[InlineChars];
  XSimpleCStrBuffer AnsiC;
  int32_t BufferSize;

  // --- construction, assignment, destruction ---
  XStr();
  XStr(const wchar_t* text);
  XStr(const XStr& other);
  // Moving keeps the text and UserData of `other` (a heap text is taken over, never
  // shared) and leaves `other` empty.
  XStr(XStr&& other) noexcept;
  explicit XStr(int value);
  explicit XStr(long value);
  explicit XStr(long long value);
  // Narrow text: UTF-8 when utf8 is true, Windows-1252 when false.
  XStr(const char* text, bool utf8);
  // Two upper-case hex digits per byte, no separators.
  XStr(const unsigned char* bytes, unsigned count);
  ~XStr();

  // count 0 measures the text; any other count is the new NumChars (count - 1
  // characters copied), stopping early at a zero in the source.
  void Set(const wchar_t* text, int count = 0);
  XStr& operator=(const wchar_t* text);
  XStr& operator=(const XStr& other);
  XStr& operator=(XStr&& other) noexcept;
  XStr& operator=(const char* ansiText);
  // Frees the heap text and the view bytes, leaving NumChars alone; only for the way
  // to destruction.
  void FreeBuffers();

  static XStr FromUTF8(const char* text);
  static XStr FromUTF8(const char* text, size_t length);
  static XStr FromUTF8N(const char* bytes, size_t length);
  static XStr FromAnsi(const char* text);
  static XStr FromAnsiN(const char* bytes, size_t length);
  static XStr FromASCII(const char* text);
  static XStr FromASCII(const char* text, size_t length);
  static XStr FromUTF16(const char16_t* text);
  // {data, length} span forms (std::span, std::string_view, std::vector<char>...).
  template <class ByteSpan>
  static XStr FromUTF8N(const ByteSpan& bytes) {
    static_assert(sizeof(*bytes.data()) == 1, "a byte span is needed");
    return FromUTF8N(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  template <class ByteSpan>
  static XStr FromAnsiN(const ByteSpan& bytes) {
    static_assert(sizeof(*bytes.data()) == 1, "a byte span is needed");
    return FromAnsiN(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // --- capacity ---
  // Makes room for n characters (terminating zero counted) without keeping the text;
  // when it reallocates, the string is left empty.
  void AllocBuffer(int n);
  // Makes room for n characters, keeping the text; a reallocation adds `extra`.
  void Grow(int n, int extra);

  int Length() const { return NumChars - 1; }
  bool IsEmpty() const { return NumChars <= 1; }

  // --- narrow views (valid until the next view call on this string) ---
  const char* GetAnsi();
  const char* GetUTF8();
  const char16_t* GetUTF16();
  // dest holds at least Length() + 1 bytes.
  void CopyAnsiTo(char* dest) const;
  // dest holds at least NumChars characters.
  void CopyTo(wchar_t* dest) const;

  // --- comparison and case ---
  // -1, 0 or 1. numChars 0: no limit; -1: the length of b (a prefix test).
  static int CompareStatic(const wchar_t* a, const wchar_t* b, int numChars = 0,
                           bool ignoreCase = false);
  int Compare(const wchar_t* text) const;
  int Comparei(const wchar_t* text) const;
  bool operator==(const wchar_t* text) const { return Compare(text) == 0; }
  bool operator==(const XStr& other) const { return Compare(other.p) == 0; }
  bool EndsWith(const wchar_t* suffix, bool ignoreCase = false) const;
  XStr Upper() const;
  XStr Lower() const;

  // --- search ---
  int Find(const wchar_t* sub, int startPos = 1, bool ignoreCase = false) const;
  int FindLast(const wchar_t* sub, bool ignoreCase = false) const;
  int FindChar(wchar_t c, int startPos = 1) const;
  int FindCharReverse(wchar_t c, int startPos = AtEnd) const;
  void SplitAt(const wchar_t* sep, XStr& left, XStr& right, int startPos = 1,
               bool ignoreCase = false) const;

  // --- substrings ---
  XStr Mid(int from, int to) const;
  XStr Mid(int from) const;
  XStr Left(int n) const;
  XStr Right(int n) const;

  // --- editing ---
  void Append(const wchar_t* text);
  void AppendChar(wchar_t c);
  void Concat(const wchar_t* text);
  XStr& operator+=(const wchar_t* text);
  XStr& operator+=(const XStr& other);
  void Insert(const wchar_t* text, int pos);
  void InsertChar(wchar_t c, int pos = AtEnd);
  wchar_t DeleteChar(int pos);
  void DeleteRange(int from, int to);
  void DeleteLeft(int n);
  void DeleteRight(int n);
  void Delete(int pos, int count);
  void SetLength(int n, wchar_t pad = L' ', bool allowGrow = false);
  void TrimLeft();
  void TrimRight();
  void TrimTrailingChar(wchar_t c);
  void EnsureTrailingChar(wchar_t c);
  void Replace(const wchar_t* find, const wchar_t* with, bool ignoreCase = false);

  // --- formatting ---
  // printf-style formatting with the system's own small set of conversions: %d %i
  // %u %x %X (32-bit integers; '0' pad, width, '+'), %c, %s (wide text or XStr),
  // %f (precision = decimals, default 5, trailing zeros removed) and %%. Length
  // modifiers such as 'l' are passed over. A malformed specification empties the
  // whole result. Arguments are typed: a narrow text does not compile, a missing or
  // mismatched argument reads as 0 or as no text. Never pass outside text as format.
  template <class... Args>
  static XStr PrintFStatic(const wchar_t* format, const Args&... args);
  // Replaces this string's text (UserData stays).
  template <class... Args>
  void PrintF(const wchar_t* format, const Args&... args);
  static XStr PrintFStaticV(const wchar_t* format, XFormatArgList args);
  static void PrintFV(XStr& target, const wchar_t* format, XFormatArgList args);
  static void FormatV(XStr& target, const wchar_t* format, XFormatArgList args);

  // --- folding, natural order, quoting ---
  // c itself below 128, the base letter of an accented Latin letter, else fallback.
  static wchar_t FoldAccent(wchar_t c, wchar_t fallback);
  // Every character from 128 up replaced by its base letter, or '_' when it has none.
  static XStr MakeASCIIFolded(const wchar_t* text);
  // Accents folded where the table knows them, then A-Z lowered.
  static wchar_t FoldCharForCompare(wchar_t c);
  // -1, 0 or 1: letters compare folded (ties broken by the raw characters), digit
  // runs by value, so "file9" < "file10" and "ASDF" < "asDF" < "asdf".
  static int CompareNatural(const wchar_t* a, const wchar_t* b);
  // The text as one shell word: unchanged when it is made only of letters, digits
  // and + - . / _, else in double quotes with '"' escaped by a backslash.
  static XStr QuoteForCommandLine(const wchar_t* text);
  // The text in double quotes with every backslash doubled and every '"' escaped by a
  // backslash: the command-line tokeniser of XStrList reads it back unchanged.
  static XStr QuoteEscaped(const wchar_t* text);
  // An option name as it follows the dash of "-name=value", such that the tokeniser and
  // the name/value pairing read the same name back.
  static XStr QuoteOptionName(const wchar_t* name);

private:
  bool Aliases(const wchar_t* text) const;
  void DecodeUTF8(const char* text, size_t length);
  void AppendChars(const wchar_t* text, int64_t count, int extra);
  void InsertChars(const wchar_t* text, int64_t count, int pos);
  void CutTo(int64_t length);
};

XStr operator+(const XStr& a, const XStr& b);
XStr operator+(const XStr& a, const wchar_t* b);
XStr operator+(const wchar_t* a, const XStr& b);

template <class... Args>
XStr XStr::PrintFStatic(const wchar_t* format, const Args&... args) {
  // One spare slot so that a call without arguments does not need a zero-size array.
  const XFormatArg list[sizeof...(Args) + 1] = {XFormatArg(args)...};
  return PrintFStaticV(format, XFormatArgList{list, sizeof...(Args)});
}

template <class... Args>
void XStr::PrintF(const wchar_t* format, const Args&... args) {
  const XFormatArg list[sizeof...(Args) + 1] = {XFormatArg(args)...};
  FormatV(*this, format, XFormatArgList{list, sizeof...(Args)});
}
