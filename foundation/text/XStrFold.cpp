// Accent folding, natural sort order and command-line quoting of wide texts.

#include <array>
#include <cstdint>

#include "foundation/text/XStr.h"

namespace {

struct AccentRun {
  uint32_t first;
  uint32_t last;
  uint32_t step;  // 1 for a block of consecutive letters, 2 for every other one
  wchar_t base;
};

// The accented Latin-1 and Latin Extended-A letters with a plain ASCII base letter
// (173 code points). Letters without one (Æ, Œ, ß, Þ, Ð, ÿ) are left
// out on purpose: folding them to a guess would merge names that differ.
constexpr AccentRun kAccentRuns[] = {
    {0x00C0, 0x00C5, 1, L'A'}, {0x0100, 0x0104, 2, L'A'},
    {0x00C7, 0x00C7, 1, L'C'}, {0x0106, 0x010C, 2, L'C'},
    {0x010E, 0x0110, 2, L'D'},
    {0x00C8, 0x00CB, 1, L'E'}, {0x0112, 0x011A, 2, L'E'},
    {0x011C, 0x0122, 2, L'G'},
    {0x00CC, 0x00CF, 1, L'I'}, {0x0128, 0x0130, 2, L'I'},
    {0x0134, 0x0134, 1, L'J'},
    {0x0136, 0x0136, 1, L'K'},
    {0x0139, 0x0141, 2, L'L'},
    {0x00D1, 0x00D1, 1, L'N'}, {0x0143, 0x0147, 2, L'N'}, {0x014A, 0x014A, 1, L'N'},
    {0x00D2, 0x00D6, 1, L'O'}, {0x00D8, 0x00D8, 1, L'O'}, {0x014C, 0x0150, 2, L'O'},
    {0x0154, 0x0158, 2, L'R'},
    {0x015A, 0x0160, 2, L'S'},
    {0x0162, 0x0166, 2, L'T'},
    {0x00D9, 0x00DC, 1, L'U'}, {0x0168, 0x0172, 2, L'U'},
    {0x0174, 0x0174, 1, L'W'},
    {0x00DD, 0x00DD, 1, L'Y'}, {0x0176, 0x0178, 2, L'Y'},
    {0x0179, 0x017D, 2, L'Z'},
    {0x00E0, 0x00E5, 1, L'a'}, {0x0101, 0x0105, 2, L'a'},
    {0x00E7, 0x00E7, 1, L'c'}, {0x0107, 0x010D, 2, L'c'},
    {0x010F, 0x0111, 2, L'd'},
    {0x00E8, 0x00EB, 1, L'e'}, {0x0113, 0x011B, 2, L'e'},
    {0x011D, 0x0123, 2, L'g'},
    {0x00EC, 0x00EF, 1, L'i'}, {0x0129, 0x0131, 2, L'i'},
    {0x0135, 0x0135, 1, L'j'},
    {0x0137, 0x0137, 1, L'k'},
    {0x013A, 0x0142, 2, L'l'},
    {0x00F1, 0x00F1, 1, L'n'}, {0x0144, 0x0148, 2, L'n'}, {0x0149, 0x0149, 1, L'n'}, {0x014B, 0x014B, 1, L'n'},
    {0x00F0, 0x00F0, 1, L'o'}, {0x00F2, 0x00F6, 1, L'o'}, {0x00F8, 0x00F8, 1, L'o'}, {0x014D, 0x0151, 2, L'o'},
    {0x0155, 0x0159, 2, L'r'},
    {0x015B, 0x0161, 2, L's'},
    {0x0163, 0x0167, 2, L't'},
    {0x00F9, 0x00FC, 1, L'u'}, {0x0169, 0x0173, 2, L'u'},
    {0x0175, 0x0175, 1, L'w'},
    {0x00FD, 0x00FD, 1, L'y'}, {0x0177, 0x0177, 1, L'y'},
    {0x017A, 0x017E, 2, L'z'},
};

constexpr uint32_t kFoldFirst = 0x00C0;
constexpr uint32_t kFoldLast = 0x017E;

// Direct lookup from code point to base letter (0 = none), built at compile time
// because natural sorting folds every non-ASCII character it meets.
constexpr std::array<wchar_t, kFoldLast - kFoldFirst + 1> MakeFoldTable() {
  std::array<wchar_t, kFoldLast - kFoldFirst + 1> table{};
  for (const AccentRun& run : kAccentRuns) {
    for (uint32_t c = run.first; c <= run.last; c += run.step) table[c - kFoldFirst] = run.base;
  }
  return table;
}

constexpr auto kFoldTable = MakeFoldTable();

constexpr int CountFolds() {
  int n = 0;
  for (wchar_t b : kFoldTable) n += b != 0;
  return n;
}
static_assert(CountFolds() == 173, "every accented letter must be listed exactly once");

// Base letter of c, or 0 when c is not an accented letter of the table.
wchar_t AccentBase(wchar_t c) {
  const uint32_t u = static_cast<uint32_t>(c);
  if (u < kFoldFirst || u > kFoldLast) return 0;
  return kFoldTable[u - kFoldFirst];
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool IsCommandLineSafe(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || IsDigit(c) || c == L'+' || c == L'-' ||
         c == L'.' || c == L'/' || c == L'_';
}

}  // namespace

wchar_t XStr::FoldAccent(wchar_t c, wchar_t fallback) {
  // Compared unsigned so that a stray value with the top bit set is not taken for ASCII.
  if (static_cast<uint32_t>(c) < 128) return c;
  const wchar_t base = AccentBase(c);
  return base != 0 ? base : fallback;
}

XStr XStr::MakeASCIIFolded(const wchar_t* text) {
  XStr result;
  if (text == nullptr) return result;
  for (const wchar_t* s = text; *s != 0; s++) result.AppendChar(FoldAccent(*s, L'_'));
  return result;
}

wchar_t XStr::FoldCharForCompare(wchar_t c) {
  const wchar_t base = AccentBase(c);
  if (base != 0) c = base;
  if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
  return c;
}

int XStr::CompareNatural(const wchar_t* a, const wchar_t* b) {
  if (a == nullptr) a = L"";
  if (b == nullptr) b = L"";
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    const wchar_t ca = a[i];
    const wchar_t cb = b[j];
    if (!IsDigit(ca) || !IsDigit(cb)) {
      const wchar_t fa = FoldCharForCompare(ca);
      const wchar_t fb = FoldCharForCompare(cb);
      if (fa != fb) return fa < fb ? -1 : 1;
      // Same letter after folding: the raw characters settle it at once, so that
      // texts differing only in case or accents still have a fixed order.
      if (ca != cb) return ca < cb ? -1 : 1;
      if (ca == 0) return 0;
      i++;
      j++;
      continue;
    }
    // Two digit runs compare by value: right-aligned, the shorter one padded with
    // zeros on the left, so "9" < "10" and "007" equals "7".
    size_t la = 0;
    while (IsDigit(a[i + la])) la++;
    size_t lb = 0;
    while (IsDigit(b[j + lb])) lb++;
    const size_t width = la > lb ? la : lb;
    for (size_t k = 0; k < width; k++) {
      const wchar_t da = k < width - la ? L'0' : a[i + k - (width - la)];
      const wchar_t db = k < width - lb ? L'0' : b[j + k - (width - lb)];
      if (da != db) return da < db ? -1 : 1;
    }
    i += la;
    j += lb;
  }
}

XStr XStr::QuoteForCommandLine(const wchar_t* text) {
  if (text == nullptr) text = L"";
  bool safe = *text != 0;
  for (const wchar_t* s = text; safe && *s != 0; s++) safe = IsCommandLineSafe(*s);
  if (safe) return XStr(text);

  // Backslashes are escaped as well as quotes: the tokeniser reading the text back
  // takes a backslash as an escape, so an undoubled one would be lost.
  return QuoteEscaped(text);
}
