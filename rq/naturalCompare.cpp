#include "rq/naturalCompare.h"

namespace RQ {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char folded(char c, bool foldCase) {
  const auto u = static_cast<unsigned char>(c);
  if (foldCase && u >= 'A' && u <= 'Z') return static_cast<unsigned char>(u - 'A' + 'a');
  return u;
}

}  // namespace

int naturalCompare(const char* a, size_t lengthA, const char* b, size_t lengthB, bool foldCase) {
  size_t i = 0;
  size_t j = 0;
  while (i < lengthA && j < lengthB) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare the runs as numbers of any length: without leading zeros, the longer run
      // is the larger number, and runs of equal length compare digit by digit.
      while (i < lengthA && a[i] == '0') ++i;
      while (j < lengthB && b[j] == '0') ++j;
      size_t endA = i;
      size_t endB = j;
      while (endA < lengthA && isDigit(a[endA])) ++endA;
      while (endB < lengthB && isDigit(b[endB])) ++endB;
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      for (; i < endA; ++i, ++j) {
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      }
      continue;
    }
    const unsigned char ca = folded(a[i], foldCase);
    const unsigned char cb = folded(b[j], foldCase);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < lengthA) return 1;
  if (j < lengthB) return -1;
  return 0;
}

}  // namespace RQ
