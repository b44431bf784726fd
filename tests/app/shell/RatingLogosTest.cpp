// The rating stars (drawing and click-to-rate, also in a table cell), the codec logo
// table and the tag-mapping rules sheet.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/PopUpButton.h"
#include "app/kit/Resources.h"
#include "app/kit/TextView.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/KVCCodecLogos.h"
#include "app/shell/KVCIDTagRuleBasedMapping.h"
#include "app/shell/KVCTableView.h"
#include "app/shell/KVRatingStarsCtrl.h"
#include "app/shell/SheetFallback.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// Exercises a rating control, a codec picture lookup and a text sheet through what a user sees and
// does. The rating tests render the control to an image and count gold and opaque pixels by
// column, then click it, alone in a window and inside a table cell whose callback writes the
// rating back to the delegate. The logo test checks names, keys and pictures against one table,
// and the sheet test takes the same edit to an OK and to a Cancel ending.
class WithResources : public ::testing::Test {
 protected:
  void SetUp() override { kit::Resources::setFolder(ORBISYNC_SOURCE_DIR "/app/resources"); }
};

// The star picture's filled stars are gold; its empty ones grey outlines.
bool Gold(kit::Color c) { return c.alpha > 128 && c.red > 200 && c.green > 130 && c.blue < 90; }
bool Drawn(kit::Color c) { return c.alpha > 128; }

// Pixels of each kind in the columns [from, to) of the picture.
struct Counts {
  int gold = 0;
  int drawn = 0;
};
// The range is in pixels, while the pictures are rendered from a size in points, so the column
// numbers used below hold only at one pixel per point.
Counts Count(const kit::Image& image, int from, int to) {
  Counts counts;
  for (int x = from; x < to; ++x)
    for (int y = 0; y < image.sizeInPixels().height; ++y) {
      const kit::Color c = image.pixel(x, y);
      counts.gold += Gold(c);
      counts.drawn += Drawn(c);
    }
  return counts;
}

TEST_F(WithResources, RatingsDrawFilledEmptyAndTextStates) {
  KVRatingStarsCtrl stars;
  const kit::Size size{200, 40};
  struct Case {
    double rating;
    bool summary;
    int goldFifths;  // fifths of the width holding gold: stars filled, left to right
    bool text;       // "Not Rated" or "Rate All" drawn, no full stars
  };
  const Case cases[] = {
      {0, false, 0, true},
      {-3, false, 0, true},
      {std::numeric_limits<double>::quiet_NaN(), false, 0, true},
      {5, false, 2, false},  // two full stars and half of the third
      {10, false, 5, false},
      {12, false, 5, false},
      {7, true, 0, true},  // the summary state whatever the rating
  };
  for (const Case& c : cases) {
    // One control serves every case, so both properties are set each time and nothing carries
    // over.
    stars.setDoubleValue(c.rating);
    stars.setSummary(c.summary);
    const kit::Image picture = stars.render(size);
    ASSERT_FALSE(picture.isNull());
    for (int fifth = 0; fifth < 5; ++fifth) {
      const Counts counts = Count(picture, fifth * 40, fifth * 40 + 40);
      const bool gold = counts.gold > 50;
      // A rating counts half stars: 5 / 2 is 2.5, so star 2, in columns 80 to 119, is gold up to
      // its middle. It is neither full nor empty and needs its own branch; column 100, on the
      // dividing edge, is left out of both checks.
      const bool half = c.rating == 5 && fifth == 2;
      if (half) {
        EXPECT_GT(Count(picture, 80, 100).gold, 50) << "left half of the third star, rating " << c.rating;
        EXPECT_EQ(Count(picture, 101, 120).gold, 0) << "right half of the third star, rating " << c.rating;
      } else {
        EXPECT_EQ(gold, fifth < c.goldFifths) << "star " << fifth << ", rating " << c.rating;
      }
    }
    const Counts all = Count(picture, 0, size.width);
    if (c.text) {
      EXPECT_EQ(all.gold, 0) << c.rating;
      EXPECT_GT(all.drawn, 20) << "some text, rating " << c.rating;
    }
  }
  // "Not Rated" has no star outlines; "Rate All" draws them under its text.
  stars.setSummary(false);
  stars.setDoubleValue(0);
  // Only the 15 leftmost columns are counted: the first star's outline reaches into them, the "Not
  // Rated" text does not.
  const int notRated = Count(stars.render(size), 0, 15).drawn;
  stars.setSummary(true);
  const int rateAll = Count(stars.render(size), 0, 15).drawn;
  EXPECT_EQ(notRated, 0);
  EXPECT_GT(rateAll, 20);

  // The split keeps the origin for the left part and measures the right part from 0.
  const auto left = KVRatingStarsCtrl::divideRect({10, 2, 100, 20}, 0.25, false);
  const auto right = KVRatingStarsCtrl::divideRect({10, 2, 100, 20}, 0.25, true);
  EXPECT_DOUBLE_EQ(left.x, 10);
  EXPECT_DOUBLE_EQ(left.width, 25);
  EXPECT_DOUBLE_EQ(right.x, 25);
  EXPECT_DOUBLE_EQ(right.width, 75);
  EXPECT_DOUBLE_EQ(right.height, 20);
}

TEST_F(WithResources, ClicksRateInHalfStarStepsOnlyWhenEditable) {
  kit::Window window;
  auto* stars = window.contentView().add<KVRatingStarsCtrl>();
  stars->setFixedSize({100, 20});
  window.makeKeyAndOrderFront();
  int actions = 0;
  stars->setAction([&actions](KVRatingStarsCtrl&) { ++actions; });
  EXPECT_FALSE(stars->acceptsFirstResponder());

  stars->setDoubleValue(4);
  stars->clickAt({50, 10});  // not editable
  EXPECT_EQ(stars->doubleValue(), 4);
  EXPECT_EQ(actions, 0);

  stars->setEditable(true);
  // At 100 points for ten half stars, the expected rating is x / 10 rounded to the nearest whole
  // number, halves up: 24 gives 2.4 and so 2, 25 gives 2.5 and so 3, 99 gives 9.9 and so 10. The
  // left edge rates 0.
  const std::pair<int, double> clicks[] = {{0, 0}, {24, 2}, {25, 3}, {50, 5}, {99, 10}, {100, 10}};
  for (const auto& [x, rating] : clicks) {
    stars->clickAt({x, 10});
    EXPECT_EQ(stars->doubleValue(), rating) << "x " << x;
  }
  // One action for each click, even the last, which left the rating at 10.
  EXPECT_EQ(actions, 6);
  stars->rightClickAt({10, 10});
  EXPECT_EQ(stars->doubleValue(), 10);
  EXPECT_EQ(actions, 6);

  // Object values: numbers are taken, anything else leaves the rating alone.
  stars->setObjectValue(7);
  EXPECT_EQ(stars->doubleValue(), 7);
  stars->setObjectValue(std::string("eight"));
  EXPECT_EQ(stars->doubleValue(), 7);
  // The int 7 comes back as a double; any_cast would throw if another type were held.
  EXPECT_EQ(std::any_cast<double>(stars->objectValue()), 7);
  window.close();
}

// A rating column: the cell holds a rating control that takes the click.
class RatedTracks : public kit::TableViewDelegate {
 public:
  // One entry per row; cellFor indexes it unchecked, so its length must match numberOfRows.
  std::vector<double> ratings{0, 6};
  int changes = 0;
  int numberOfRows(kit::TableView&) override { return 2; }
  kit::CellSpec cellFor(kit::TableView&, const std::string& column, int row) override {
    if (column == "Title") return {.text = "Track " + std::to_string(row)};
    // The callback keeps this and the row number, so the delegate must outlive the cells. It
    // stores the new rating where the next cellFor call for that row reads it.
    return KVTableCellRatingView::cell(ratings[row], true,
                                       [this, row](KVRatingStarsCtrl& stars) { ratings[row] = stars.doubleValue(); });
  }
  void customCellChanged(kit::TableView&, const std::string&, int) override { ++changes; }
};

TEST_F(WithResources, RatingCellsTakeClicks) {
  // Declared before the window and so destroyed after it, as the table is given its address.
  RatedTracks tracks;
  kit::Window window;
  auto* table = window.contentView().add<KVCTableView>();
  table->addColumn({"Title", "Title", 100});
  table->addColumn({"Rating", "Rating", 100});
  table->setDelegate(&tracks);
  window.setFrame({0, 0, 300, 120});
  window.makeKeyAndOrderFront();
  Driver::processEvents();
  const kit::Rect cell = table->cellRect("Rating", 0);
  ASSERT_FALSE(cell.isEmpty());
  // Eight tenths of the cell's width: four stars.
  table->clickCell("Rating", 0, kit::Point{cell.width * 8 / 10, 4});
  EXPECT_EQ(tracks.ratings[0], 8);
  EXPECT_EQ(tracks.changes, 1);
  window.close();
}

TEST_F(WithResources, CodecLogosComeFromTheTableOrTheNameItself) {
  struct Case {
    const char* name;
    const char* key;
    bool image;
  };
  // A name without an entry is its own key, and case matters: FLAC has a picture, flac has none.
  // The last name shows that a key with path steps finds no image either.
  const Case cases[] = {
      {"Ogg Vorbis", "Xiph", true},  {"mp3 (Lame)", "MP3", true},     {"MP3-mpeg123", "MP3", true},
      {"m4b", "M4A", true},          {"AIFC", "Apple", true},         {"Monkey's Audio", "Monkey", true},
      {"dff", "DSD", true},          {"Wavpack", "WavPack", true},    {"Wave64", "Wave", true},
      {"FLAC", "FLAC", true},        {"flac", "flac", false},         {"Unheard Of", "Unheard Of", false},
      {"../images/AppIcon", "../images/AppIcon", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KVCCodecLogos::logoKeyOfCodec(c.name), c.key);
    const kit::Image square = KVCCodecLogos::squareLogoOfCodec(c.name);
    EXPECT_EQ(!square.isNull(), c.image) << c.name;
    const kit::Image icon = KVCCodecLogos::comboBoxLogoOfCodec(c.name);
    EXPECT_EQ(!icon.isNull(), c.image) << c.name;
    if (c.image) {
      EXPECT_EQ(square.sizeInPixels(), kit::Resources::image(std::string("CodecSquare-") + c.key).sizeInPixels());
      EXPECT_EQ(icon.size().width, 16);
      EXPECT_EQ(icon.size().height, 16);
      // The 16-point copy leaves the square logo as it was.
      EXPECT_GT(KVCCodecLogos::squareLogoOfCodec(c.name).size().width, 16);
    }
  }

  kit::PopUpButton picker;
  picker.addItem("mp3 (Lame)");
  picker.addItem("Unheard Of");
  picker.addItem("FLAC");
  const kit::Image own = kit::Image::withSizeInPixels(5, 5);
  // FLAC has a logo, so the 5 by 5 picture survives only if items that already have an image are
  // skipped.
  picker.setItemImage(2, own);
  KVCCodecLogos::addLogosToPicker(picker);
  EXPECT_EQ(picker.itemImage(0).size().width, 16);
  EXPECT_TRUE(picker.itemImage(1).isNull());
  EXPECT_EQ(picker.itemImage(2).sizeInPixels(), (kit::Size{5, 5}));
}

TEST(TagMappingSheet, OkCommitsTheEditInProgress) {
  kit::Window parent;
  parent.setFrame({0, 0, 640, 480});
  parent.makeKeyAndOrderFront();
  struct Run {
    const char* button;
    int code;
    std::string content;
  };
  // Typing goes in ahead of the existing text, so album=%b and the line feed from Return come
  // before artist=%a. After Cancel the result stays empty, as the callback copies the content only
  // for code 1.
  const Run runs[] = {{"OK", 1, "album=%b\nartist=%a"}, {"Cancel", 0, ""}};
  for (const Run& run : runs) {
    auto sheet = std::make_shared<KVCIDTagRuleBasedMapping>();
    sheet->setContent("artist=%a");
    int code = -1;
    std::string result;
    // The callback shares ownership of the sheet but refers to code and result on the stack, so it
    // has to run before this pass of the loop ends.
    SheetFallback::beginSheet(sheet->window(), parent, [&code, &result, sheet](int ended) {
      code = ended;
      if (ended == 1) result = sheet->getContent();
    });
    ASSERT_NE(sheet->textView, nullptr);
    EXPECT_EQ(sheet->textView->text(), "artist=%a");
    sheet->textView->focus();
    Driver::typeText(*sheet->textView, "album=%b");
    Driver::pressKey(sheet->window(), "Return");
    // Still being typed: not in content yet.
    EXPECT_EQ(sheet->getContent(), "artist=%a");
    // OK has to move the text view's pending edit into the content before the callback reads it.
    ASSERT_TRUE(Driver::pressButtonInSheet(parent, run.button));
    Driver::processEvents();
    EXPECT_EQ(code, run.code) << run.button;
    EXPECT_EQ(result, run.content) << run.button;
  }
  parent.close();
}

}  // namespace
