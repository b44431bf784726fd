// The toolkit text services: Unicode lower-casing and the file browser's order.

#include <gtest/gtest.h>

#include <vector>

#include "tags/ui/KVLocalizedText.h"

namespace {

// Takes the list by value because sortStandard reorders its argument in place, so a caller can
// sort one const list under two locales. Copying into std::wstring makes EXPECT_EQ compare
// characters, not XStr objects.
std::vector<std::wstring> Sorted(std::vector<XStr> texts, const char* locale) {
  KVLocalizedText::sortStandard(texts, locale);
  std::vector<std::wstring> out;
  for (const XStr& text : texts) out.emplace_back(text.p);
  return out;
}

TEST(KVLocalizedText, LowercaseFollowsUnicodeNotJustASCII) {
  EXPECT_STREQ(KVLocalizedText::lowercase(L"ÄRGER Über ΣΟΦΙΑ").p, L"ärger über σοφια");
  EXPECT_STREQ(KVLocalizedText::lowercase(L"_AlbumArt_1_Front").p, L"_albumart_1_front");
  EXPECT_STREQ(KVLocalizedText::lowercase(L"").p, L"");
  // Null must give real empty text: EXPECT_STREQ treats a null pointer and "" as different.
  EXPECT_STREQ(KVLocalizedText::lowercase(nullptr).p, L"");
}

TEST(KVLocalizedText, NumbersCompareByValueAndCaseIsIgnored) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int order;
  };
  // Digit runs compare as numbers, so "file007" equals "file7" (7 = 7) and "Track 2" precedes
  // "Track 10".
  const Case cases[] = {
      {L"Track 2", L"Track 10", -1},
      {L"Track 10", L"Track 9", 1},
      {L"file007", L"file7", 0},
      {L"abc", L"ABC", 0},
      {L"Album", L"album artist", -1},
      {L"Disc 1", L"disc 02", -1},
      {L"résumé", L"resume", 1},  // accents count, after case is ignored
  };
  // EXPECT_EQ pins the result to exactly -1, 0 or 1, not just its sign.
  for (const Case& c : cases)
    EXPECT_EQ(KVLocalizedText::compareStandard(c.a, c.b, "en_US"), c.order) << std::wstring(c.a) << " / " << c.b;
}

TEST(KVLocalizedText, AccentedLettersFollowTheLocale) {
  // Swedish sorts ä after z; German files it with a.
  const std::vector<XStr> words = {L"zebra", L"äpple", L"apple"};
  EXPECT_EQ(Sorted(words, "sv_SE"), (std::vector<std::wstring>{L"apple", L"zebra", L"äpple"}));
  EXPECT_EQ(Sorted(words, "de_DE"), (std::vector<std::wstring>{L"apple", L"äpple", L"zebra"}));
}

TEST(KVLocalizedText, SortIsStableForEqualTexts) {
  // The three spellings of "abc" compare equal, so they must keep their input order.
  EXPECT_EQ(Sorted({L"b", L"ABC", L"abc", L"Abc", L"a10", L"a9"}, "en"),
            (std::vector<std::wstring>{L"a9", L"a10", L"ABC", L"abc", L"Abc", L"b"}));
}

}  // namespace
