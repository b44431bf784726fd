#include "foundation/text/XCharClass.h"

#include <locale.h>
#include <wctype.h>

namespace {

// The C library's Unicode character classes: the built-in "C.UTF-8" locale (glibc 2.35
// on) classifies every code point, whatever locale the process runs in. Made once and kept
// for the process's life; null when the C library has no such locale.
locale_t UnicodeClasses() {
  static const locale_t classes = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return classes;
}

}  // namespace

bool XCharClass::IsLetterOrDigit(wchar_t c) {
  if (c < 0x80) return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
  if (const locale_t classes = UnicodeClasses()) return iswalnum_l(static_cast<wint_t>(c), classes) != 0;
  // Without the classes, text beyond ASCII is taken for letters: a name is then kept
  // rather than replaced on a guess.
  return true;
}

bool XCharClass::HoldsLetterOrDigit(const wchar_t* text) {
  if (!text) return false;
  for (const wchar_t* c = text; *c; ++c)
    if (IsLetterOrDigit(*c)) return true;
  return false;
}
