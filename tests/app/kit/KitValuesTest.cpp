// The kit's plain helpers: properties and bindings' core, text scans, list patterns,
// weak lists, formatters, key equivalents and file facts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/FileURL.h"
#include "app/kit/Geometry.h"
#include "app/kit/Formatter.h"
#include "app/kit/KeyEvent.h"
#include "app/kit/Patterns.h"
#include "app/kit/Property.h"
#include "app/kit/TextScan.h"
#include "app/kit/WeakRefArray.h"

namespace kit = ob::kit;
namespace text = ob::kit::text;
namespace patterns = ob::kit::patterns;

namespace {

// The subscription owns the observation: leaving the inner block destroys it, and "d" is then
// stored without being heard. Setting an equal value tells nobody, so the three changes inside the
// block are heard as "b" and "c".
TEST(KitProperty, ObserversHearChangesOnlyUntilTheirSubscriptionEnds) {
  kit::Property<std::string> name{"a"};
  std::vector<std::string> heard;
  {
    kit::Subscription subscription = name.observe([&](const std::string& value) { heard.push_back(value); });
    name = "b";
    name = "b";  // no change
    name.set("c");
  }
  name = "d";
  EXPECT_EQ(heard, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(name.get(), "d");
}

// The setter and the subscription are declared outside the block so that they outlive the
// property. Neither may keep it alive or reach into it once it is gone.
TEST(KitProperty, ASetterAndASubscriptionMayOutliveTheProperty) {
  std::function<void(int)> set;
  kit::Subscription subscription;
  int heard = 0;
  {
    kit::Property<int> count{1};
    set = count.setter();
    subscription = count.observe([&](const int& value) { heard = value; });
    set(5);
    EXPECT_EQ(count.get(), 5);
  }
  set(7);  // nothing left to set: no crash, no effect
  // Ending an observation whose property is already destroyed must do no harm. The count heard
  // stays at 5, since the 7 reached nobody.
  subscription.reset();
  EXPECT_EQ(heard, 5);
}

// The first observer ends the second during the very round in which both would be told. The second
// must be skipped in that same round, not just from the next one on, hence zero calls after two
// changes.
TEST(KitProperty, AnObserverMayEndAnotherObservationWhileBeingTold) {
  kit::Property<int> value{0};
  int secondCalls = 0;
  // Declared before the first observer, whose lambda captures it by reference, and filled only
  // afterwards. In the second round the lambda resets a subscription that has already ended, which
  // has no effect.
  kit::Subscription second;
  kit::Subscription first = value.observe([&](const int&) { second.reset(); });
  second = value.observe([&](const int&) { ++secondCalls; });
  value = 1;
  value = 2;
  EXPECT_EQ(secondCalls, 0);
}

// One text with the results expected of both scanners, integer and floating point, for the same
// mark.
struct ScanCase {
  std::string text;
  std::string after;
  long long integer;
  double number;
};

TEST(KitTextScan, NumbersAfterAText) {
  const std::vector<ScanCase> cases = {
      {"Bitrate: 320 kbps", "Bitrate: ", 320, 320},
      {"gain -12a", "gain ", -12, -12},
      {"peak 0.98 dB", "peak ", 0, 0.98},  // the integer run stops at the dot
      {"nothing here", "Bitrate", 0, 0},
      {"Bitrate:", "Bitrate:", 0, 0},
      {"x=1 x=2", "x=", 1, 1},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Both scanners read at the first place where the mark occurs, so "x=1 x=2" gives 1. A missing
    // mark and a mark without a number after it both give 0, which callers cannot tell from a real
    // 0.
    EXPECT_EQ(text::scanIntAfter(c.text, c.after), c.integer);
    EXPECT_DOUBLE_EQ(text::scanFloatAfter(c.text, c.after), c.number);
  }
}

// With one mark the result runs to the end of the text; with two it stops before the second, or
// runs to the end if that is missing. Without the first mark there is no value at all, which
// differs from an empty one.
TEST(KitTextScan, TextsAfterAndBetween) {
  EXPECT_EQ(text::scanStringAfter("key=value", "="), "value");
  EXPECT_FALSE(text::scanStringAfter("key", "="));
  EXPECT_EQ(text::scanStringAfter("<a>inner</a>", "<a>", "</"), "inner");
  EXPECT_EQ(text::scanStringAfter("<a>no end", "<a>", "</"), "no end");
  EXPECT_FALSE(text::scanStringAfter("none", "<a>", "</"));
}

TEST(KitTextScan, SplitByLinesDropsTrailingReturnsAndKeepsEmptyPieces) {
  // The cut is made at each line feed, giving "a" with two returns, "b" and an empty rest; then
  // the returns at the end of a piece go. A text with n line feeds thus gives n + 1 pieces, and
  // the empty text gives one.
  EXPECT_EQ(text::splitByLines("a\r\r\nb\n"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(text::splitByLines(""), (std::vector<std::string>{""}));
  EXPECT_EQ(text::splitByLines("one"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(text::splitByLines("\n\n"), (std::vector<std::string>{"", "", ""}));
}

TEST(KitPatterns, FindingRunsOfItems) {
  const std::vector<int> list{1, 2, 3, 4};
  EXPECT_EQ(patterns::indexOfPattern(list, {3, 4}), 2u);  // a pattern that ends the list
  EXPECT_EQ(patterns::indexOfPattern(list, {1, 2, 3, 4}), 0u);
  EXPECT_EQ(patterns::indexOfPattern(list, {1, 2, 3, 4, 5}), patterns::kNotFound);
  // Both items are in the list, but not next to each other: a pattern must match as an unbroken
  // run.
  EXPECT_EQ(patterns::indexOfPattern(list, {2, 4}), patterns::kNotFound);
  // The pattern covers indexes 0 and 1, so the answer is the item at index 2. A pattern that ends
  // the list has no item after it and gives no value.
  EXPECT_EQ(patterns::itemFollowingPattern(list, {1, 2}), 3);
  EXPECT_FALSE(patterns::itemFollowingPattern(list, {3, 4}));
  EXPECT_TRUE(patterns::startsWithPattern(list, {1, 2}));
  EXPECT_TRUE(patterns::endsWithPattern(list, {4}));
  EXPECT_FALSE(patterns::endsWithPattern(list, {0, 1, 2, 3, 4}));
  // From index 3 the 4 matches, then the list ends before the 5: running out of items is a
  // mismatch.
  EXPECT_FALSE(patterns::matchPattern(list, {4, 5}, 3));
  // Counts the matching items from the given index: 2 and 3 agree, 9 meets 4, so 2. Starting at
  // index 4, just past the end, is allowed and counts 0.
  EXPECT_EQ(patterns::partialMatch(list, {2, 3, 9}, 1), 2u);
  EXPECT_EQ(patterns::partialMatch(list, {1}, 4), 0u);
  // Even and odd refer to the zero-based positions, not to the values: positions 0 and 2 hold 1
  // and 3.
  EXPECT_EQ(patterns::evenItems(list), (std::vector<int>{1, 3}));
  EXPECT_EQ(patterns::oddItems(list), (std::vector<int>{2, 4}));
}

// The array does not keep its objects alive. When one dies its box stays, so the count may exceed
// the number of live objects and the indexes of the others do not shift until a cleaning.
TEST(KitWeakRefArray, EmptyBoxesStayUntilCleaned) {
  kit::WeakRefArray<int> array;
  auto kept = std::make_shared<int>(1);
  {
    auto gone = std::make_shared<int>(2);
    array.addObject(gone);
    array.addObject(kept);
    EXPECT_EQ(array.findObject(gone.get()), 0u);
  }
  // Two boxes, one of them empty: count takes in both, allObjects just the live one, and the kept
  // object is still at index 1.
  EXPECT_EQ(array.count(), 2u);
  EXPECT_EQ(array.allObjects().size(), 1u);
  EXPECT_EQ(array.findObject(kept.get()), 1u);
  // Removing something that is not there cleans the empty boxes instead.
  int stranger = 3;
  array.removeObject(&stranger);
  EXPECT_EQ(array.count(), 1u);
  EXPECT_TRUE(array.containsObject(kept.get()));
  array.removeObject(kept.get());
  EXPECT_EQ(array.count(), 0u);
}

TEST(KitFormatter, NumbersWithinARange) {
  kit::NumberFormatter formatter(1, 0.0, 10.0);
  // 2.25 is exact in binary, so it lies halfway between 2.2 and 2.3 and goes to the even digit.
  EXPECT_EQ(formatter.stringForValue(2.25), "2.2");  // printf rounding of the binary value
  double value = 0;
  std::string error;
  EXPECT_TRUE(formatter.valueForString(" 7.5 ", value, error));
  EXPECT_DOUBLE_EQ(value, 7.5);
  EXPECT_FALSE(formatter.valueForString("11", value, error));
  EXPECT_EQ(error, "Please enter a number from 0.0 to 10.0.");
  // The whole text must be a number apart from spaces around it; unlike the text scans, a leading
  // number is not enough.
  EXPECT_FALSE(formatter.valueForString("7x", value, error));
  EXPECT_FALSE(formatter.valueForString("", value, error));
  // Both ends of the range are in it; a step past either is not.
  const struct {
    const char* text;
    bool taken;
    // Compared only for texts that are taken; for the refused ones it is a filler.
    double value;
  } bounds[] = {{"0", true, 0.0}, {"0.0", true, 0.0}, {"10", true, 10.0}, {"10.0", true, 10.0},
                {"-0.1", false, 0.0}, {"10.1", false, 0.0}};
  for (const auto& b : bounds) {
    // Presets a value outside the range, so a result left over from the previous round cannot pass
    // for a fresh one. The cleared error likewise shows that success writes no message.
    value = -1;
    error.clear();
    EXPECT_EQ(formatter.valueForString(b.text, value, error), b.taken) << b.text;
    if (b.taken) {
      EXPECT_DOUBLE_EQ(value, b.value) << b.text;
      EXPECT_EQ(error, "") << b.text;
    } else {
      EXPECT_EQ(error, "Please enter a number from 0.0 to 10.0.") << b.text;
    }
  }
  // A range open at one end names the end it has.
  kit::NumberFormatter atLeast(0, 1.0, std::nullopt);
  EXPECT_TRUE(atLeast.valueForString("1", value, error));
  EXPECT_FALSE(atLeast.valueForString("0", value, error));
  // The bound is written with the formatter's own number of decimals: none here, one in the "0.0
  // to 10.0" above.
  EXPECT_EQ(error, "Please enter a number of at least 1.");
  kit::NumberFormatter atMost(0, std::nullopt, 5.0);
  EXPECT_TRUE(atMost.valueForString("5", value, error));
  EXPECT_FALSE(atMost.valueForString("6", value, error));
  EXPECT_EQ(error, "Please enter a number of at most 5.");
  // Checks a text still being typed: "7." may yet become a number, whereas a second dot or a minus
  // sign in this range cannot lead to a valid one.
  EXPECT_TRUE(formatter.isPartialStringValid("7."));
  EXPECT_FALSE(formatter.isPartialStringValid("-1"));  // no negative numbers in 0..10
  EXPECT_FALSE(formatter.isPartialStringValid("7.5.1"));
}

TEST(KitKeyEvent, EquivalentsAndTheCommandKey) {
  int key = 0;
  uint32_t modifiers = 0;
  ASSERT_TRUE(kit::KeyEvent::parse("Ctrl+Shift+N", key, modifiers));
  EXPECT_EQ(key, 'N');
  EXPECT_EQ(modifiers, kit::KeyEvent::Control | kit::KeyEvent::Shift);
  ASSERT_TRUE(kit::KeyEvent::parse("Escape", key, modifiers));
  EXPECT_EQ(key, kit::KeyEvent::Escape);
  // The modifiers still held Ctrl and Shift from the first parse, so this shows that parse
  // overwrites them instead of adding to them.
  EXPECT_EQ(modifiers, 0u);
  EXPECT_FALSE(kit::KeyEvent::parse("", key, modifiers));

  kit::KeyEvent event;
  event.key = 'D';
  event.modifiers = kit::KeyEvent::Control | kit::KeyEvent::Keypad;
  EXPECT_TRUE(event.isCmdKeyDown());  // the keypad flag is device-dependent
  event.modifiers = kit::KeyEvent::Control | kit::KeyEvent::CapsLock;
  EXPECT_FALSE(event.isCmdKeyDown());  // Caps Lock on: not a command
  event.modifiers = kit::KeyEvent::Control | kit::KeyEvent::Shift;
  // Each of the two questions asks for its modifier alone: Ctrl and Shift together answer neither.
  EXPECT_FALSE(event.isCmdKeyDown());
  EXPECT_FALSE(event.isShiftKeyDown());
  event.modifiers = kit::KeyEvent::Shift;
  EXPECT_TRUE(event.isShiftKeyDown());
  // Same modifiers, but a key being released: the answer is about key presses only.
  event.type = kit::KeyEvent::KeyUp;
  EXPECT_FALSE(event.isShiftKeyDown());
  kit::KeyEvent save;
  save.key = 'S';
  save.modifiers = kit::KeyEvent::Control;
  EXPECT_EQ(save.describe(), "Ctrl+S");
}

TEST(KitGeometry, RememberedFrameTexts) {
  struct Case {
    std::string text;
    std::optional<kit::Rect> frame;
  };
  // The text is cut at every single space and must give exactly four parts, so a doubled space
  // adds an empty fifth. Within a part reading is lenient: "640x" gives 640, and no digits give 0,
  // which is still a frame and not a missing one. Numbers beyond the range of int are held to its
  // nearest end; the lowest is written as a subtraction because 2147483648 does not fit an int.
  const std::vector<Case> cases = {
      {"60 50 520 380", kit::Rect{60, 50, 520, 380}},
      {"-12 +7 640x 480", kit::Rect{-12, 7, 640, 480}},  // each part's leading integer
      {" 1 2 3 4", std::nullopt},                        // a leading space makes five parts
      {"1 2  3 4", std::nullopt},
      {"1 2 3", std::nullopt},
      {"", std::nullopt},
      {"a b c d", kit::Rect{0, 0, 0, 0}},
      {"99999999999 -99999999999 0 0", kit::Rect{2147483647, -2147483647 - 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kit::frameFromText(c.text), c.frame);
  }
  EXPECT_EQ(kit::frameText({-5, 6, 700, 400}), "-5 6 700 400");
}

// Parenthood is judged on whole path components, at any depth and without regard to a closing
// slash. That is why "/a" is no parent of "/ab/c", although the text begins the same.
TEST(KitFileURL, ParentsChildrenAndFacts) {
  EXPECT_TRUE(kit::FileURL("/a").isParentOf(kit::FileURL("/a/b/c")));
  EXPECT_TRUE(kit::FileURL("/a/").isParentOf(kit::FileURL("/a/b")));
  EXPECT_FALSE(kit::FileURL("/a").isParentOf(kit::FileURL("/a")));  // the same count of components
  EXPECT_FALSE(kit::FileURL("/a").isParentOf(kit::FileURL("/ab/c")));
  EXPECT_FALSE(kit::FileURL("a").isParentOf(kit::FileURL("a/b")));  // not absolute
  EXPECT_TRUE(kit::FileURL("/a/b").isChildOf(kit::FileURL("/a")));

  char folder[] = "/tmp/kit-fileurl.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/.hidden.txt";
  std::ofstream(file) << "twelve bytes";
  const kit::FileURL url(file);
  EXPECT_EQ(url.name(), ".hidden.txt");
  EXPECT_TRUE(url.isHidden());
  EXPECT_FALSE(url.isDirectory());
  EXPECT_TRUE(kit::FileURL(folder).isDirectory());
  // The text written above has exactly twelve characters and no line end.
  EXPECT_EQ(url.fileSizeBytes(), 12u);
  EXPECT_TRUE(url.lastModified().has_value());
  EXPECT_EQ(url.typeID(), "text/plain");
  EXPECT_TRUE(url.conformsToType("text/plain"));
  EXPECT_FALSE(url.conformsToType("audio/flac"));
  EXPECT_TRUE(kit::FileURL("/").isVolume());
  EXPECT_FALSE(kit::FileURL(folder).isVolume());
  EXPECT_FALSE(kit::FileURL(std::string(folder) + "/missing").isReadable());
  // A missing file also reports size 0, so the size alone does not tell it from an empty one.
  EXPECT_EQ(kit::FileURL(std::string(folder) + "/missing").fileSizeBytes(), 0u);
  // rmdir removes only an empty folder, so the file has to go first.
  unlink(file.c_str());
  rmdir(folder);
}

}  // namespace
