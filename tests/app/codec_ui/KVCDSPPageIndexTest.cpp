// The effect-chain editor's page factory.

#include <gtest/gtest.h>

#include "app/codec_ui/KVCDSPPageIndex.h"

namespace {

TEST(KVCDSPPageIndex, IDTagProcessingPageTakesAndGivesItsSettingsText) {
  std::unique_ptr<KVCDSPPage> page = KVCDSPPageIndex::createFor(L"ID Tag Processing");
  // The assertion ends the test here when there is no page, because the next lines dereference the
  // pointer.
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->requiredHeight(), 600);
  // The text read back is compared character for character, so the order of the options, their
  // quoting and the valueless -delall0 must all survive.
  const wchar_t* text =
      L"-add0=\"Genre=Rock\" -delall0 -exportart=\"Folder.jpg\" -importart=\"(none)\" -maxart=\"500\" "
      L"-maxartkb=\"(any)\" -case=\"2\"";
  page->setDspArgs(text);
  EXPECT_STREQ(page->dspArgs().p, text);
}

TEST(KVCDSPPageIndex, EffectsWithoutAPageGetNone) {
  EXPECT_EQ(KVCDSPPageIndex::createFor(L"id tag processing"), nullptr);  // display names are exact
  EXPECT_EQ(KVCDSPPageIndex::createFor(L"Resample"), nullptr);
  // A null name is a permitted argument and gets the same answer as an unknown one.
  EXPECT_EQ(KVCDSPPageIndex::createFor(nullptr), nullptr);
}

}  // namespace
