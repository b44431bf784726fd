#include "foundation/text/XStr.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"

namespace {

// Growth headroom of the editing operations: appends and inserts usually come in
// runs, so each reallocation leaves room for the next few.
constexpr int kConcatExtra = 25;
constexpr int kInsertExtra = 32;

[[noreturn]] void Fatal(const char* what) {
  // Nothing in the core is prepared for a text that could not be stored; going on
  // with a truncated one would corrupt file names and settings silently.
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

wchar_t* AllocChars(int64_t n) {
  if (n > INT32_MAX)
    Fatal("Text too long");
  auto* mem = static_cast<wchar_t*>(std::malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
  if (!mem)
    Fatal("Out of memory while storing a text");
  return mem;
}

size_t Measure(const wchar_t* text) {
  return text ? std::wcslen(text) : 0;
}

inline wchar_t FoldAscii(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? c + 32 : c;
}

bool SameAt(const wchar_t* text, const wchar_t* sub, size_t n, bool ignoreCase) {
  if (!ignoreCase)
    return std::wmemcmp(text, sub, n) == 0;
  for (size_t k = 0; k < n; ++k) {
    if (FoldAscii(text[k]) != FoldAscii(sub[k]))
      return false;
  }
  return true;
}

wchar_t HexDigit(unsigned v) {
  return static_cast<wchar_t>(v < 10 ? L'0' + v : L'A' + (v - 10));
}

}  // namespace

// --- construction, assignment, destruction ---

XStr::XStr() : p(Buffer), NumChars(1), UserData(0), BufferSize(InlineChars) {
  Buffer[0] = 0;
}

XStr::XStr(const wchar_t* text) : XStr() {
  Set(text);
}

XStr::XStr(const XStr& other) : XStr() {
  Set(other.p, other.NumChars);
  UserData = other.UserData;
}

XStr::XStr(XStr&& other) noexcept : XStr() {
  if (other.p != other.Buffer) {
    p = other.p;
    BufferSize = other.BufferSize;
    other.p = other.Buffer;
    other.BufferSize = InlineChars;
  } else {
    std::wmemcpy(Buffer, other.Buffer, other.NumChars);
  }
  NumChars = other.NumChars;
  UserData = other.UserData;
  other.NumChars = 1;
  other.p[0] = 0;
}

XStr::XStr(int value) : XStr(static_cast<long long>(value)) {}

XStr::XStr(long value) : XStr(static_cast<long long>(value)) {}

XStr::XStr(long long value) : XStr() {
  XStr digits = XStr2Number::Int64_Str(value);
  Set(digits.p, digits.NumChars);
}

XStr::XStr(const char* text, bool utf8) : XStr() {
  if (!text)
    return;
  if (utf8) {
    DecodeUTF8(text, std::strlen(text));
    return;
  }
  const size_t count = XStrConv::DecodeAnsi(text, nullptr);
  if (count > INT32_MAX)
    Fatal("Text too long");
  AllocBuffer(static_cast<int>(count));
  XStrConv::DecodeAnsi(text, p);
  NumChars = static_cast<int32_t>(count);
}

void XStr::DecodeUTF8(const char* text, size_t length) {
  // Every byte yields at most one character; the spare three are the terminator's
  // room and a margin the decoder never needs.
  if (length >= INT32_MAX - 3)
    Fatal("Text too long");
  AllocBuffer(static_cast<int>(length + 3));
  const size_t n = XStrConv::Decode(text, length, p);
  p[n] = 0;
  NumChars = static_cast<int32_t>(n + 1);
}

XStr::XStr(const unsigned char* bytes, unsigned count) : XStr() {
  if (!bytes || count == 0)
    return;
  const int64_t chars = int64_t{count} * 2;
  if (chars >= INT32_MAX)
    Fatal("Text too long");
  AllocBuffer(static_cast<int>(chars + 1));
  for (unsigned i = 0; i < count; ++i) {
    p[2 * i] = HexDigit(bytes[i] >> 4);
    p[2 * i + 1] = HexDigit(bytes[i] & 0x0F);
  }
  p[chars] = 0;
  NumChars = static_cast<int32_t>(chars + 1);
}

XStr::~XStr() {
  FreeBuffers();
}

void XStr::Set(const wchar_t* text, int count) {
  if (!text) {
    p[0] = 0;
    NumChars = 1;
    return;
  }
  // A given count is an upper bound: a zero before it ends the copy, so the string
  // never holds a zero in front of its terminator.
  const size_t length = count > 0 ? wcsnlen(text, static_cast<size_t>(count - 1))
                                  : std::wcslen(text);
  if (length >= INT32_MAX)
    Fatal("Text too long");
  if (Aliases(text)) {
    // A piece of this very text: it fits the current buffer, move it down in place.
    std::wmemmove(p, text, length);
  } else {
    AllocBuffer(static_cast<int>(length + 1));
    std::wmemcpy(p, text, length);
  }
  p[length] = 0;
  NumChars = static_cast<int32_t>(length + 1);
}

XStr& XStr::operator=(const wchar_t* text) {
  Set(text);
  return *this;
}

XStr& XStr::operator=(const XStr& other) {
  if (this != &other)
    Set(other.p, other.NumChars);
  return *this;
}

XStr& XStr::operator=(XStr&& other) noexcept {
  if (this == &other)
    return *this;
  // Taking over the other heap text is only worth it when that does not leave this
  // string with less room than it had.
  if (other.p != other.Buffer && other.BufferSize >= BufferSize) {
    if (p != Buffer)
      std::free(p);
    p = other.p;
    BufferSize = other.BufferSize;
    NumChars = other.NumChars;
    other.p = other.Buffer;
    other.BufferSize = InlineChars;
  } else {
    Set(other.p, other.NumChars);
  }
  other.NumChars = 1;
  other.p[0] = 0;
  return *this;
}

XStr& XStr::operator=(const char* ansiText) {
  XStr decoded(ansiText, false);
  Set(decoded.p, decoded.NumChars);
  return *this;
}

void XStr::FreeBuffers() {
  if (p != Buffer)
    std::free(p);
  p = Buffer;
  BufferSize = InlineChars;
  // The heap text is gone: leave an empty text behind rather than a count that points
  // past what the inline buffer holds.
  Buffer[0] = 0;
  NumChars = 1;
  AnsiC.Free();
}

XStr XStr::FromUTF8(const char* text) {
  return XStr(text, true);
}

XStr XStr::FromUTF8(const char* text, size_t length) {
  XStr r;
  if (text && length > 0)
    r.DecodeUTF8(text, length);
  return r;
}

XStr XStr::FromUTF8N(const char* bytes, size_t length) {
  return FromUTF8(bytes, length);
}

XStr XStr::FromAnsi(const char* text) {
  return XStr(text, false);
}

XStr XStr::FromAnsiN(const char* bytes, size_t length) {
  XStr r;
  if (!bytes)
    return r;
  const size_t n = strnlen(bytes, length);
  if (n >= INT32_MAX)
    Fatal("Text too long");
  r.AllocBuffer(static_cast<int>(n + 1));
  for (size_t i = 0; i < n; ++i)
    r.p[i] = XStrConv::AnsiToWide(static_cast<unsigned char>(bytes[i]));
  r.p[n] = 0;
  r.NumChars = static_cast<int32_t>(n + 1);
  return r;
}

XStr XStr::FromASCII(const char* text) {
  return FromASCII(text, text ? std::strlen(text) : 0);
}

XStr XStr::FromASCII(const char* text, size_t length) {
  XStr r;
  if (!text)
    return r;
  const size_t n = strnlen(text, length);
  if (n >= INT32_MAX)
    Fatal("Text too long");
  r.AllocBuffer(static_cast<int>(n + 1));
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    r.p[i] = c < 0x80 ? static_cast<wchar_t>(c) : L'_';
  }
  r.p[n] = 0;
  r.NumChars = static_cast<int32_t>(n + 1);
  return r;
}

XStr XStr::FromUTF16(const char16_t* text) {
  XStr r;
  if (!text)
    return r;
  size_t n = 0;
  while (text[n])
    ++n;
  if (n >= INT32_MAX)
    Fatal("Text too long");
  r.AllocBuffer(static_cast<int>(n + 1));
  for (size_t i = 0; i < n; ++i)
    r.p[i] = static_cast<wchar_t>(text[i]);
  r.p[n] = 0;
  r.NumChars = static_cast<int32_t>(n + 1);
  return r;
}

// --- capacity ---

void XStr::AllocBuffer(int n) {
  if (BufferSize >= n)
    return;
  wchar_t* mem = AllocChars(n);
  if (p != Buffer)
    std::free(p);
  p = mem;
  BufferSize = n;
  p[0] = 0;
  NumChars = 1;
}

void XStr::Grow(int n, int extra) {
  if (BufferSize >= n)
    return;
  const int64_t size = int64_t{n} + (extra > 0 ? extra : 0);
  wchar_t* mem = AllocChars(size);
  std::wmemcpy(mem, p, NumChars);
  if (p != Buffer)
    std::free(p);
  p = mem;
  BufferSize = static_cast<int32_t>(size);
}

bool XStr::Aliases(const wchar_t* text) const {
  const auto t = reinterpret_cast<uintptr_t>(text);
  const auto b = reinterpret_cast<uintptr_t>(p);
  return t >= b && t < b + static_cast<uintptr_t>(BufferSize) * sizeof(wchar_t);
}

void XStr::AppendChars(const wchar_t* text, int64_t count, int extra) {
  if (count <= 0)
    return;
  if (Aliases(text)) {
    // Growing would free the very characters being appended.
    XStr copy;
    copy.Set(text, static_cast<int>(count + 1));
    AppendChars(copy.p, copy.NumChars - 1, extra);
    return;
  }
  const int64_t need = int64_t{NumChars} + count;
  if (need > INT32_MAX)
    Fatal("Text too long");
  if (extra < 0)  // the Append rule: a third of the new count
    extra = static_cast<int>(need / 3);
  Grow(static_cast<int>(need), extra);
  std::wmemcpy(p + NumChars - 1, text, static_cast<size_t>(count));
  NumChars = static_cast<int32_t>(need);
  p[NumChars - 1] = 0;
}

void XStr::InsertChars(const wchar_t* text, int64_t count, int pos) {
  if (count <= 0 || pos < 1 || pos > NumChars)
    return;
  if (Aliases(text)) {
    XStr copy;
    copy.Set(text, static_cast<int>(count + 1));
    InsertChars(copy.p, copy.NumChars - 1, pos);
    return;
  }
  const int64_t need = int64_t{NumChars} + count;
  if (need > INT32_MAX)
    Fatal("Text too long");
  Grow(static_cast<int>(need), kInsertExtra);
  // Move the tail, terminating zero included, to make the gap.
  std::wmemmove(p + pos - 1 + count, p + pos - 1, static_cast<size_t>(NumChars - pos + 1));
  std::wmemcpy(p + pos - 1, text, static_cast<size_t>(count));
  NumChars = static_cast<int32_t>(need);
}

void XStr::CutTo(int64_t length) {
  p[length] = 0;
  NumChars = static_cast<int32_t>(length + 1);
}

// --- narrow views ---

const char* XStr::GetAnsi() {
  char* out = AnsiC.Resize(static_cast<uint64_t>(NumChars));
  XStrConv::EncodeAnsi(p, out);
  return out;
}

const char* XStr::GetUTF8() {
  // Six bytes cover the longest sequence; the fixed size lets repeated views of one
  // text reuse the block.
  char* out = AnsiC.Resize(static_cast<uint64_t>(NumChars) * 6 + 12);
  XStrConv::Encode(p, out);
  return out;
}

const char16_t* XStr::GetUTF16() {
  auto* out = reinterpret_cast<char16_t*>(AnsiC.Resize(static_cast<uint64_t>(NumChars) * 2));
  for (int32_t i = 0; i < NumChars; ++i)
    out[i] = static_cast<char16_t>(static_cast<uint32_t>(p[i]) & 0xFFFF);
  return out;
}

void XStr::CopyAnsiTo(char* dest) const {
  if (dest)
    XStrConv::EncodeAnsi(p, dest);
}

void XStr::CopyTo(wchar_t* dest) const {
  if (dest)
    std::wmemcpy(dest, p, NumChars);
}

// --- comparison and case ---

int XStr::CompareStatic(const wchar_t* a, const wchar_t* b, int numChars, bool ignoreCase) {
  if (!b)
    return 1;
  if (!a)
    a = L"";
  if (numChars == -1)
    numChars = static_cast<int>(std::wcslen(b));
  // Any other negative count can never be reached: the same as no limit.
  for (int64_t i = 0;; ++i) {
    if (numChars > 0 && i >= numChars)
      return 0;
    wchar_t ca = a[i];
    wchar_t cb = b[i];
    if (ca == 0)
      return cb == 0 ? 0 : -1;
    if (ignoreCase) {
      ca = FoldAscii(ca);
      cb = FoldAscii(cb);
    }
    if (cb < ca)
      return 1;
    if (cb > ca)
      return -1;
  }
}

int XStr::Compare(const wchar_t* text) const {
  return CompareStatic(p, text, 0, false);
}

int XStr::Comparei(const wchar_t* text) const {
  return CompareStatic(p, text, 0, true);
}

bool XStr::EndsWith(const wchar_t* suffix, bool ignoreCase) const {
  const size_t n = Measure(suffix);
  const auto length = static_cast<size_t>(NumChars - 1);
  if (n > length)
    return false;
  return n == 0 || SameAt(p + (length - n), suffix, n, ignoreCase);
}

XStr XStr::Upper() const {
  XStr r(p);
  for (int32_t i = 0; i < r.NumChars - 1; ++i) {
    if (r.p[i] >= L'a' && r.p[i] <= L'z')
      r.p[i] -= 32;
  }
  return r;
}

XStr XStr::Lower() const {
  XStr r(p);
  for (int32_t i = 0; i < r.NumChars - 1; ++i)
    r.p[i] = FoldAscii(r.p[i]);
  return r;
}

// --- search ---

int XStr::Find(const wchar_t* sub, int startPos, bool ignoreCase) const {
  if (startPos < 1 || startPos >= NumChars)
    return 0;
  const size_t n = Measure(sub);
  if (n == 0)
    return startPos;
  const auto length = static_cast<size_t>(NumChars - 1);
  for (size_t i = static_cast<size_t>(startPos - 1); i + n <= length; ++i) {
    if (SameAt(p + i, sub, n, ignoreCase))
      return static_cast<int>(i + 1);
  }
  return 0;
}

int XStr::FindLast(const wchar_t* sub, bool ignoreCase) const {
  const size_t n = Measure(sub);
  const auto length = static_cast<size_t>(NumChars - 1);
  if (n == 0)
    return static_cast<int>(length);
  if (n > length)
    return 0;
  for (size_t i = length - n + 1; i-- > 0;) {
    if (SameAt(p + i, sub, n, ignoreCase))
      return static_cast<int>(i + 1);
  }
  return 0;
}

int XStr::FindChar(wchar_t c, int startPos) const {
  const wchar_t one[2] = {c, 0};
  return Find(one, startPos, false);
}

int XStr::FindCharReverse(wchar_t c, int startPos) const {
  if (startPos == AtEnd)
    startPos = NumChars - 1;
  if (startPos < 1 || startPos >= NumChars)
    return 0;
  for (int i = startPos; i >= 1; --i) {
    if (p[i - 1] == c)
      return i;
  }
  return 0;
}

void XStr::SplitAt(const wchar_t* sep, XStr& left, XStr& right, int startPos,
                   bool ignoreCase) const {
  if (&left == this || &right == this) {
    // Emptying the outputs first would wipe the text being split.
    const XStr self(*this);
    self.SplitAt(sep, left, right, startPos, ignoreCase);
    return;
  }
  left.Set(L"");
  right.Set(L"");
  const int pos = Find(sep, startPos, ignoreCase);
  if (pos == 0) {
    left.Set(p, NumChars);
    return;
  }
  left.Set(p, pos);
  right.Set(p + (pos - 1) + Measure(sep));
}

// --- substrings ---

XStr XStr::Mid(int from, int to) const {
  XStr r;
  if (from < 1 || from >= NumChars)
    return r;
  if (to > NumChars - 1)
    to = NumChars - 1;
  if (to < from)
    return r;
  r.Set(p + from - 1, to - from + 2);
  return r;
}

XStr XStr::Mid(int from) const {
  return Mid(from, NumChars - 1);
}

XStr XStr::Left(int n) const {
  return Mid(1, n);
}

XStr XStr::Right(int n) const {
  int64_t from = int64_t{NumChars} - n;
  if (from < 1)
    from = 1;
  if (from >= NumChars)
    return XStr();
  return Mid(static_cast<int>(from));
}

// --- editing ---

void XStr::Append(const wchar_t* text) {
  AppendChars(text, static_cast<int64_t>(Measure(text)), -1);
}

void XStr::AppendChar(wchar_t c) {
  if (c != 0)
    AppendChars(&c, 1, kConcatExtra);
}

void XStr::Concat(const wchar_t* text) {
  AppendChars(text, static_cast<int64_t>(Measure(text)), kConcatExtra);
}

XStr& XStr::operator+=(const wchar_t* text) {
  Concat(text);
  return *this;
}

XStr& XStr::operator+=(const XStr& other) {
  AppendChars(other.p, other.NumChars - 1, kConcatExtra);
  return *this;
}

void XStr::Insert(const wchar_t* text, int pos) {
  InsertChars(text, static_cast<int64_t>(Measure(text)), pos);
}

void XStr::InsertChar(wchar_t c, int pos) {
  if (c == 0)
    return;
  if (pos == AtEnd)
    pos = NumChars;
  InsertChars(&c, 1, pos);
}

wchar_t XStr::DeleteChar(int pos) {
  const int length = NumChars - 1;
  if (pos == AtEnd)
    pos = length;
  if (pos < 1 || pos > length)
    return 0;
  const wchar_t c = p[pos - 1];
  std::wmemmove(p + pos - 1, p + pos, static_cast<size_t>(NumChars - pos));
  --NumChars;
  return c;
}

void XStr::DeleteRange(int from, int to) {
  const int length = NumChars - 1;
  if (from < 1 || from > length || to < from)
    return;
  if (to > length)
    to = length;
  // Shift the tail after `to`, terminating zero included.
  std::wmemmove(p + from - 1, p + to, static_cast<size_t>(NumChars - to));
  NumChars -= to - from + 1;
}

void XStr::DeleteLeft(int n) {
  if (n <= 0)
    return;
  if (n >= NumChars - 1)
    CutTo(0);
  else
    DeleteRange(1, n);
}

void XStr::DeleteRight(int n) {
  if (n <= 0)
    return;
  const int length = NumChars - 1;
  CutTo(n >= length ? 0 : length - n);
}

void XStr::Delete(int pos, int count) {
  const int length = NumChars - 1;
  if (pos < 1 || pos > length || count <= 0)
    return;
  const int64_t last = int64_t{pos} + count - 1;
  DeleteRange(pos, last > length ? length : static_cast<int>(last));
}

void XStr::SetLength(int n, wchar_t pad, bool allowGrow) {
  const int length = NumChars - 1;
  if (n < 0 || n == length)
    return;
  if (n < length) {
    CutTo(n);
    return;
  }
  // A zero pad would end the text early: treat it like a refused growth.
  if (!allowGrow || pad == 0)
    return;
  if (n >= INT32_MAX)
    Fatal("Text too long");
  Grow(n + 1, 0);
  for (int i = length; i < n; ++i)
    p[i] = pad;
  CutTo(n);
}

void XStr::TrimLeft() {
  int k = 0;
  while (p[k] == L' ')
    ++k;
  if (k > 0)
    DeleteRange(1, k);
}

void XStr::TrimRight() {
  TrimTrailingChar(L' ');
}

void XStr::TrimTrailingChar(wchar_t c) {
  if (c == 0)
    return;
  int length = NumChars - 1;
  while (length > 0 && p[length - 1] == c)
    --length;
  CutTo(length);
}

void XStr::EnsureTrailingChar(wchar_t c) {
  if (NumChars <= 1 || p[NumChars - 2] != c)
    AppendChar(c);
}

void XStr::Replace(const wchar_t* find, const wchar_t* with, bool ignoreCase) {
  const size_t findLength = Measure(find);
  if (findLength == 0)
    return;
  int pos = Find(find, 1, ignoreCase);
  if (pos == 0)
    return;
  // Built into a second text in one pass: left to right, never overlapping, and what
  // a replacement produced is never searched again.
  const size_t withLength = Measure(with);
  XStr out;
  int next = 1;  // first character not yet copied
  while (pos != 0) {
    out.AppendChars(p + next - 1, pos - next, kConcatExtra);
    out.AppendChars(with, static_cast<int64_t>(withLength), kConcatExtra);
    next = pos + static_cast<int>(findLength);
    pos = Find(find, next, ignoreCase);
  }
  out.AppendChars(p + next - 1, NumChars - next, kConcatExtra);
  Set(out.p, out.NumChars);
}

XStr operator+(const XStr& a, const XStr& b) {
  XStr r(a.p);
  r += b;
  return r;
}

XStr operator+(const XStr& a, const wchar_t* b) {
  XStr r(a.p);
  r.Concat(b);
  return r;
}

XStr operator+(const wchar_t* a, const XStr& b) {
  XStr r(a);
  r += b;
  return r;
}
