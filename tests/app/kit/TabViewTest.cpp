// The tab view: pages owned elsewhere shown one at a time, the selection reported, and
// pages that outlive the tab view or die before it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/Controls.h"
#include "app/kit/TabView.h"
#include "app/kit/testing/Driver.h"

namespace kit = ob::kit;

namespace {

TEST(KitTabView, ShowsOnePageAtATimeAndReportsTheChoice) {
  auto tabs = std::make_unique<kit::TabView>();
  kit::View first(kit::Layout::Vertical);
  auto* field = first.add<kit::TextField>("kept");
  kit::View second(kit::Layout::Vertical);
  EXPECT_EQ(tabs->selectedIndex(), -1);
  std::vector<int> chosen;
  tabs->onSelect = [&](int index) { chosen.push_back(index); };
  EXPECT_EQ(tabs->addTab("Audio Types", first), 0);
  EXPECT_EQ(tabs->addTab("Date", second), 1);
  EXPECT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->label(1), "Date");
  EXPECT_EQ(tabs->selectedIndex(), 0);
  tabs->selectTab(1);
  tabs->selectTab(5);  // no such tab: nothing changes
  EXPECT_EQ(tabs->selectedIndex(), 1);
  EXPECT_EQ(chosen, (std::vector<int>{0, 1}));
  // The pages are their owners': the tab view goes, they stay whole.
  tabs.reset();
  EXPECT_EQ(first.superview(), nullptr);
  EXPECT_EQ(field->text(), "kept");
}

TEST(KitTabView, APageMayDieBeforeTheTabView) {
  kit::TabView tabs;
  auto page = std::make_unique<kit::View>(kit::Layout::Vertical);
  page->add<kit::Label>("gone soon");
  tabs.addTab("Artist", *page);
  page.reset();
  EXPECT_EQ(tabs.count(), 1);
  kit::View other;
  tabs.addTab("Album", other);
  tabs.selectTab(1);
  EXPECT_EQ(tabs.selectedIndex(), 1);
}

}  // namespace
