#include "tags/ui/KVLocalizedText.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace {

icu::UnicodeString ToUnicode(const wchar_t* text) {
  if (!text) return icu::UnicodeString();
  const XStr copy(text);
  // wchar_t holds whole code points here (32 bits), exactly what fromUTF32 reads; a
  // value that is no code point becomes U+FFFD.
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(copy.p), copy.Length());
}

XStr FromUnicode(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return XStr::FromUTF8N(utf8.data(), utf8.size());
}

// Case is ignored (secondary strength keeps accents), digits compare by value. Null
// when ICU has no collator at all (no data), in which case callers fall back to the
// natural order of the core.
std::unique_ptr<icu::Collator> MakeCollator(const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale where = locale ? icu::Locale(locale) : icu::Locale::getDefault();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(where, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  if (U_FAILURE(status)) return nullptr;
  return collator;
}

int Compare(icu::Collator* collator, const wchar_t* a, const wchar_t* b) {
  if (!collator) {
    const int order = XStr::CompareNatural(a ? a : L"", b ? b : L"");
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult order = collator->compare(ToUnicode(a), ToUnicode(b), status);
  if (U_FAILURE(status)) return 0;
  return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
}

}  // namespace

XStr KVLocalizedText::lowercase(const wchar_t* text) {
  icu::UnicodeString unicode = ToUnicode(text);
  unicode.toLower(icu::Locale::getRoot());
  return FromUnicode(unicode);
}

int KVLocalizedText::compareStandard(const wchar_t* a, const wchar_t* b, const char* locale) {
  const std::unique_ptr<icu::Collator> collator = MakeCollator(locale);
  return Compare(collator.get(), a, b);
}

void KVLocalizedText::sortStandard(std::vector<XStr>& texts, const char* locale) {
  const std::unique_ptr<icu::Collator> collator = MakeCollator(locale);
  std::stable_sort(texts.begin(), texts.end(), [&](const XStr& a, const XStr& b) {
    return Compare(collator.get(), a.p, b.p) < 0;
  });
}
