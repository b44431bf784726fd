/*
 * Pins the list of naming elements by position: its length, sample names and descriptions, which
 * entries are labels, and that two calls return equal texts in separate objects.
 */
#include "sync/KVCFileNamingElement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KVCFileNamingElementTest, TheListInOrderWithItsLabels) {
  auto list = KVCFileNamingElement::elements();
  ASSERT_EQ(list.size(), 57u);
  EXPECT_EQ(std::wstring(list[0]->name().p), L"[artist]");
  EXPECT_EQ(std::wstring(list[29]->description().p), L"Original Folder Path  ie Folder1/Folder2");
  EXPECT_EQ(std::wstring(list[56]->name().p), L"[MAXLENGTH]maxlength,string[]");
  int labels = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->isLabel()) {
      ++labels;
      // Passes trivially when nothing is a label, so the count of 2 after the loop is what proves
      // that both 35 and 36 are.
      EXPECT_TRUE(i == 35 || i == 36) << i;
    }
  }
  EXPECT_EQ(labels, 2);
  EXPECT_TRUE(list[35]->name().IsEmpty());
  EXPECT_EQ(std::wstring(list[36]->name().p), L"Advanced (programmable actions on elements)");
}

TEST(KVCFileNamingElementTest, EveryCallMakesNewEntries) {
  auto a = KVCFileNamingElement::elements();
  auto b = KVCFileNamingElement::elements();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Both lists are still alive, so equal addresses could only mean a shared entry.
    EXPECT_NE(a[i].get(), b[i].get());
    EXPECT_EQ(std::wstring(a[i]->name().p), std::wstring(b[i]->name().p));
    EXPECT_EQ(std::wstring(a[i]->description().p), std::wstring(b[i]->description().p));
  }
}

}  // namespace
