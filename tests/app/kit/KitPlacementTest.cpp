// Where things appear: context menus at the click, window frames within the screen, the
// keyboard focus of a radio group, and the tool tips of segments, headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/Controls.h"
#include "app/kit/Label.h"
#include "app/kit/Menu.h"
#include "app/kit/TableView.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

class Rows : public kit::TableViewDelegate {
 public:
  int numberOfRows(kit::TableView&) override { return 6; }
  kit::CellSpec cellFor(kit::TableView&, const std::string& column, int row) override {
    kit::CellSpec cell;
    cell.text = column + std::to_string(row);
    return cell;
  }
};

kit::Point Middle(const kit::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

TEST(KitContextMenu, OpensWhereTheRowWasClicked) {
  kit::Window window;
  Rows rows;
  auto* table = window.contentView().add<kit::TableView>();
  table->addColumn({"a", "A", 120});
  table->addColumn({"b", "B", 160});
  table->setDelegate(&rows);
  auto menu = std::make_unique<kit::Menu>();
  menu->addItem("Sync Now", [](kit::MenuItem&) {});
  table->setMenu(std::move(menu));
  auto header = std::make_unique<kit::Menu>();
  header->addItem("Columns", [](kit::MenuItem&) {});
  table->setHeaderMenu(std::move(header));
  window.setFrame({50, 50, 400, 300});
  window.makeKeyAndOrderFront();
  Driver::processEvents(20);

  // A right click as the mouse makes it, in the middle of a cell far from the corner.
  const kit::Rect cell = table->cellRect("b", 3);
  ASSERT_FALSE(cell.isEmpty());
  table->rightClickCell("b", 3);
  EXPECT_EQ(Driver::lastPoppedUpMenu(), table->menu());
  EXPECT_EQ(table->clickedRow(), 3);
  Driver::PopUpPlace place = Driver::lastPopUpPlace();
  EXPECT_EQ(place.view, table);
  EXPECT_EQ(place.at, Middle(cell));
  // And at a point of the cell's own.
  table->rightClickCell("a", 1, kit::Point{7, 5});
  place = Driver::lastPopUpPlace();
  const kit::Rect first = table->cellRect("a", 1);
  EXPECT_EQ(place.at, (kit::Point{first.x + 7, first.y + 5}));
  EXPECT_EQ(table->clickedRow(), 1);
  // The menu key: at the row.
  table->rightClickRow(4);
  EXPECT_EQ(Driver::lastPopUpPlace().at, Middle(table->cellRect("a", 4)));
  // The header's menu below the header, not over it.
  table->rightClickHeader();
  EXPECT_EQ(Driver::lastPoppedUpMenu(), table->headerMenu());
  EXPECT_GT(Driver::lastPopUpPlace().at.y, 0);
  EXPECT_LE(Driver::lastPopUpPlace().at.y, table->cellRect("a", 0).y);
  table->setDelegate(nullptr);
  window.close();
}

TEST(KitWindow, FramesAreKeptWithinTheScreen) {
  kit::Window window;
  const kit::Rect screen = window.screenFrame();
  ASSERT_FALSE(screen.isEmpty());
  const int right = screen.x + screen.width;
  const int bottom = screen.y + screen.height;
  struct Case {
    const char* name;
    kit::Rect frame;
    kit::Rect kept;
  };
  const Case cases[] = {
      {"fits", {screen.x + 10, screen.y + 20, 300, 200}, {screen.x + 10, screen.y + 20, 300, 200}},
      {"foot below the screen", {screen.x + 10, bottom - 100, 300, 200}, {screen.x + 10, bottom - 200, 300, 200}},
      {"right of the screen", {right - 50, screen.y + 5, 300, 200}, {right - 300, screen.y + 5, 300, 200}},
      {"above and left", {screen.x - 40, screen.y - 30, 300, 200}, {screen.x, screen.y, 300, 200}},
      {"taller than the screen", {screen.x + 10, screen.y + 100, 300, screen.height + 200},
       {screen.x + 10, screen.y, 300, screen.height}},
      {"larger in both", {screen.x + 241, screen.y + 106, screen.width + 10, screen.height + 1},
       {screen.x, screen.y, screen.width, screen.height}},
      {"far away", {screen.x + 5000, screen.y + 5000, 300, 200}, {right - 300, bottom - 200, 300, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window.constrainFrameRect(c.frame), c.kept);
  }
}

// Where the view lies in its window's content area as shown (the content scrolled).
kit::Rect ShownIn(const kit::Window& window, const kit::View& view) {
  kit::Rect at = view.frame();
  for (const kit::View* up = view.superview(); up; up = up->superview()) {
    const kit::Rect frame = up->frame();
    at.x += frame.x;
    at.y += frame.y;
  }
  return at;
}

// A sheet taller than the screen: it opens under its parent's title, no lower than the
// parent's foot and within the screen, its content scrolling instead of being squeezed;
// its OK button comes into sight when it takes the focus, and answers.
TEST(KitWindow, ASheetTallerThanTheScreenFitsAndScrolls) {
  kit::Window parent;
  const kit::Rect screen = parent.screenFrame();
  ASSERT_FALSE(screen.isEmpty());
  parent.setShowsTitleInTitleBar(true);
  parent.setFrame({screen.x + 20, screen.y + 10, 500, screen.height - 60});
  parent.makeKeyAndOrderFront();
  kit::Window sheet;
  // The first focus goes to the field at the top.
  sheet.contentView().add<kit::TextField>();
  auto* tall = sheet.contentView().add<kit::View>();
  tall->setMinimumSize({300, screen.height + 300});
  auto* row = sheet.contentView().add<kit::View>(kit::Layout::Horizontal);
  row->addStretch();
  auto* ok = row->add<kit::Button>("OK");
  int code = -1;
  ok->setAction([&] { kit::Window::endSheet(sheet, 1); });
  const kit::Rect natural = sheet.frame();
  ASSERT_GT(natural.height, screen.height);
  kit::Window::beginSheet(sheet, parent, [&](int answer) { code = answer; });
  Driver::processEvents(20);

  const kit::Rect shown = sheet.frame();
  const kit::Rect over = parent.frame();
  EXPECT_EQ(shown.y, over.y + (over.height - parent.contentRect().height));
  EXPECT_LE(shown.bottom(), over.bottom());
  EXPECT_LE(shown.bottom(), screen.bottom());
  EXPECT_GE(shown.y, screen.y);
  // The content keeps its own height; the window shows part of it.
  EXPECT_GE(tall->frame().height, screen.height + 300);
  const kit::Rect okFirst = ShownIn(sheet, *ok);
  EXPECT_GT(okFirst.bottom(), sheet.contentRect().height);
  ok->focus();
  Driver::processEvents(20);
  const kit::Rect okFocused = ShownIn(sheet, *ok);
  EXPECT_GE(okFocused.y, 0);
  EXPECT_LE(okFocused.bottom(), sheet.contentRect().height);
  ASSERT_TRUE(Driver::pressButtonInSheet(parent, "OK"));
  EXPECT_EQ(code, 1);
  parent.close();
}

// A sheet lies within its parent and the screen: one wider than its parent but able to
// be narrower is narrowed; where the parent is narrower than the sheet's least width or
// shorter than the sheet, the parent grows to hold it, within the screen; a sheet wider
// than the screen is held to it.
TEST(KitWindow, ASheetFitsWithinItsParent) {
  kit::Window probe;
  const kit::Rect screen = probe.screenFrame();
  ASSERT_FALSE(screen.isEmpty());
  ASSERT_GE(screen.width, 600);
  ASSERT_GE(screen.height, 500);
  const std::string words =
      "A long explanation that a sheet shows above its buttons, which breaks into lines at the sheet's width "
      "and so can be narrower than it would like to be, though it would rather be wide.";
  struct Case {
    const char* name;
    kit::Size parent;
    kit::Size least;        // the least size of the sheet's content; empty: a wrapping text
    bool parentGrowsWide;   // the parent must grow to hold the sheet's width
    bool parentGrowsTall;   // ... or its height
  };
  const Case cases[] = {
      {"wider than its parent, can be narrower", {160, screen.height - 100}, {0, 0}, false, false},
      {"least width beyond its parent", {300, screen.height - 100}, {370, 150}, true, false},
      {"parent shorter than the sheet", {400, 120}, {200, 480}, false, true},
      {"wider than the screen", {300, screen.height - 100}, {screen.width + 100, 150}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::Window parent;
    parent.setShowsTitleInTitleBar(true);
    parent.setTitle("Parent");
    parent.setFrame({screen.x + 40, screen.y + 20, c.parent.width, c.parent.height});
    parent.makeKeyAndOrderFront();
    Driver::processEvents(20);
    const kit::Rect before = parent.frame();
    ASSERT_EQ(before.width, c.parent.width);
    kit::Window sheet;
    if (c.least.width == 0) {
      auto* text = sheet.contentView().add<kit::Label>(words);
      text->setWraps(true);
    } else {
      sheet.contentView().add<kit::View>()->setMinimumSize(c.least);
    }
    auto* row = sheet.contentView().add<kit::View>(kit::Layout::Horizontal);
    row->addStretch();
    row->add<kit::Button>("OK")->setAction([&] { kit::Window::endSheet(sheet, 1); });
    const kit::Rect natural = sheet.frame();
    // The sheet would not fit its parent as it is.
    ASSERT_TRUE(natural.width > before.width || natural.height > before.height);
    int code = -1;
    kit::Window::beginSheet(sheet, parent, [&](int answer) { code = answer; });
    Driver::processEvents(20);

    const kit::Rect over = parent.frame();
    const kit::Rect shown = sheet.frame();
    EXPECT_GE(shown.x, over.x);
    EXPECT_LE(shown.x + shown.width, over.x + over.width);
    EXPECT_EQ(shown.y, over.y + (over.height - parent.contentRect().height));
    EXPECT_LE(shown.bottom(), over.bottom());
    for (const kit::Rect& r : {over, shown}) {
      EXPECT_GE(r.x, screen.x);
      EXPECT_GE(r.y, screen.y);
      EXPECT_LE(r.x + r.width, screen.x + screen.width);
      EXPECT_LE(r.bottom(), screen.bottom());
    }
    if (c.parentGrowsWide) {
      EXPECT_GT(over.width, before.width);
      // Its content whole where the screen holds it; otherwise it takes the screen's width.
      if (c.least.width < screen.width) {
        EXPECT_GE(shown.width, c.least.width);
      } else {
        EXPECT_GE(shown.width, screen.width * 9 / 10);
      }
    } else {
      EXPECT_EQ(over.width, before.width);
    }
    if (c.parentGrowsTall) {
      EXPECT_GT(over.height, before.height);
    } else {
      EXPECT_EQ(over.height, before.height);
    }
    // Whole where the screen holds it, under the parent's title.
    if (natural.height + (over.height - parent.contentRect().height) <= screen.height) {
      EXPECT_EQ(shown.height, natural.height);
    }
    ASSERT_TRUE(Driver::pressButtonInSheet(parent, "OK"));
    EXPECT_EQ(code, 1);
    parent.close();
  }
}

// A window larger than the screen is fitted to it when it first shows; a minimum size
// beyond the screen is held to the screen.
TEST(KitWindow, AWindowLargerThanTheScreenShowsWithinIt) {
  kit::Window window;
  const kit::Rect screen = window.screenFrame();
  auto* tall = window.contentView().add<kit::View>();
  tall->setMinimumSize({200, screen.height + 200});
  window.setMinSize({100, screen.height + 100});
  EXPECT_LE(window.minSize().height, screen.height);
  window.makeKeyAndOrderFront();
  Driver::processEvents(20);
  EXPECT_LE(window.frame().height, screen.height);
  EXPECT_GE(window.frame().y, screen.y);
  EXPECT_LE(window.frame().bottom(), screen.bottom());
  EXPECT_GE(tall->frame().height, screen.height + 200);
  window.close();
}

TEST(KitRadioGroup, TheFocusSitsOnTheSelectedOption) {
  kit::Window window;
  auto* radios = window.contentView().add<kit::RadioGroup>(
      std::vector<std::string>{"Removable disk", "Folder", "FTP server", "Phone"});
  window.contentView().add<kit::Button>("Next");
  radios->setSelectedIndex(2);
  window.makeKeyAndOrderFront();
  // The window's first focus goes to the group's selected option, not its first one.
  ASSERT_TRUE(Driver::waitUntil([&] { return radios->focusedIndex() >= 0; }, 2000));
  EXPECT_EQ(radios->focusedIndex(), 2);
  // The selection moved from the code: the focus follows it.
  radios->setSelectedIndex(0);
  EXPECT_EQ(radios->focusedIndex(), 0);
  // A click moves both.
  radios->performClick(3);
  EXPECT_EQ(radios->selectedIndex(), 3);
  window.close();
}

TEST(KitSegmentedControl, SegmentsThatShowSignsCarryToolTips) {
  kit::SegmentedControl buttons({"+", "\u2212", "\u2699"}, kit::SegmentedControl::Mode::Momentary);
  buttons.setSegmentToolTip(0, "Add Sync");
  buttons.setSegmentToolTip(2, "More");
  EXPECT_EQ(buttons.segmentToolTip(0), "Add Sync");
  EXPECT_EQ(buttons.segmentToolTip(1), "");
  EXPECT_EQ(buttons.segmentToolTip(2), "More");
  EXPECT_EQ(buttons.segmentToolTip(3), "");
}

}  // namespace
