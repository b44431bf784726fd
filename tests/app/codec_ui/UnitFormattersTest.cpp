// The decibel and frequency formatters of the effects' pages.
#include <gtest/gtest.h>

#include <optional>

#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/codec_ui/KVCFrequencyFormatter.h"

namespace {

TEST(UnitFormatters, DecibelsShowWithTheirUnitAndReadWithOrWithoutIt) {
  KVCDecibelFormatter decibels;
  // Whole levels show without decimals and others with exactly two, so -3.5 becomes "-3.50 dB".
  EXPECT_EQ(decibels.stringForValue(-3), "-3 dB");
  EXPECT_EQ(decibels.stringForValue(-3.5), "-3.50 dB");
  EXPECT_EQ(decibels.stringForValue(0), "0 dB");
  EXPECT_EQ(decibels.stringForValue(0.5), "0.50 dB");
  // The unit may be missing, written in any case or joined to the number. Blanks and tabs around
  // the text are skipped, and a leading plus sign is taken.
  const std::pair<const char*, double> accepted[] = {
      {"3 dB", 3}, {"-6.5", -6.5}, {"-6 dB", -6}, {"-6db", -6}, {" -6 ", -6}, {"\t+2.25 DB", 2.25}};
  for (const auto& [text, expected] : accepted) {
    // Both outputs start with values that no case expects, so the checks prove that success writes
    // the number and also clears an old error.
    double value = 99;
    std::string error = "x";
    EXPECT_TRUE(decibels.valueForString(text, value, error)) << text;
    EXPECT_DOUBLE_EQ(value, expected) << text;
    EXPECT_EQ(error, "");
  }
  double value = 99;
  std::string error;
  // On failure the value keeps its earlier content, 99 here, and the message quotes what was
  // typed.
  EXPECT_FALSE(decibels.valueForString("abc", value, error));
  EXPECT_NE(error.find("\"abc\" is not a level"), std::string::npos) << error;
  EXPECT_EQ(value, 99);
}

// A level beyond the limits is refused with the limits in words, never replaced by the
// nearest limit; the limits themselves are taken.
TEST(UnitFormatters, LevelsBeyondTheLimitsAreRefusedInWords) {
  // Either limit may be absent, which leaves that side open. The value field counts only where
  // taken is true; in refused rows its 0 is a filler.
  struct Case {
    std::optional<double> lowest, highest;
    const char* typed;
    bool taken;
    double value;
    const char* error;
  };
  // The typed number is compared unrounded, so 0.01 dB already exceeds a limit of 0. Limits appear
  // in the message in the display format, which makes -60.5 read "-60.50 dB". With a single limit
  // the wording changes to "at least" or "at most".
  const Case cases[] = {
      {-20, 0, "-40 dB", false, 0, "Please enter a level from -20 dB to 0 dB."},
      {-20, 0, "3", false, 0, "Please enter a level from -20 dB to 0 dB."},
      {-20, 0, "0.01 dB", false, 0, "Please enter a level from -20 dB to 0 dB."},
      {-20, 0, "-20.5", false, 0, "Please enter a level from -20 dB to 0 dB."},
      {-20, 0, "-20 dB", true, -20, ""},
      {-20, 0, "0", true, 0, ""},
      {-60.5, 6, "7", false, 0, "Please enter a level from -60.50 dB to 6 dB."},
      {-10, std::nullopt, "-11", false, 0, "Please enter a level of at least -10 dB."},
      {-10, std::nullopt, "+90", true, 90, ""},
      {std::nullopt, 0, "1", false, 0, "Please enter a level of at most 0 dB."},
      {std::nullopt, 0, "-500", true, -500, ""},
  };
  // Each case gets its own formatter, so no limit carries over from the case before.
  for (const Case& c : cases) {
    KVCDecibelFormatter decibels;
    decibels.minValue = c.lowest;
    decibels.maxValue = c.highest;
    double value = 1234;
    std::string error = "x";
    EXPECT_EQ(decibels.valueForString(c.typed, value, error), c.taken) << c.typed;
    // A refused level must leave the 1234 in place. The nearest limit appearing here would mean
    // that the input had been clamped.
    EXPECT_EQ(value, c.taken ? c.value : 1234) << c.typed;
    EXPECT_EQ(error, c.error) << c.typed;
  }
}

TEST(UnitFormatters, FrequenciesShowInHertzAndReadAnyUnit) {
  KVCFrequencyFormatter hertz;
  EXPECT_EQ(hertz.stringForValue(44100), "44100 Hz");
  // There is no negative frequency to show, so anything below zero is displayed as 0 Hz.
  EXPECT_EQ(hertz.stringForValue(-5), "0 Hz");
  // The unit scales the number to hertz, 0.5 MHz giving 500000, and a bare number counts as hertz.
  // Fractions of a hertz are dropped, not rounded: 44100.7 becomes 44100.
  const std::pair<const char*, double> accepted[] = {
      {"48000 Hz", 48000}, {"1.2 kHz", 1200}, {"48 kHz", 48000}, {"44.1 kHz", 44100}, {"96000", 96000},
      {"0.5 MHz", 500000}, {" 22050hz\n", 22050}, {"44100.7", 44100}};
  for (const auto& [text, expected] : accepted) {
    double value = 0;
    std::string error;
    EXPECT_TRUE(hertz.valueForString(text, value, error)) << text;
    // Exact equality is meant: 44.1 kHz must give 44100 itself, without a remainder from the
    // multiplication or the loss of a whole hertz.
    EXPECT_EQ(value, expected) << text;
  }
  double value = 7;
  std::string error;
  EXPECT_FALSE(hertz.valueForString("abc", value, error));
  EXPECT_NE(error.find("\"abc\" is not a frequency"), std::string::npos) << error;
  // A unit without a number in front is refused, not read as zero.
  EXPECT_FALSE(hertz.valueForString("kHz", value, error));
  // One check covers both refusals above, as neither may touch the value.
  EXPECT_EQ(value, 7);
}

// A frequency beyond the limits is refused with the limits in words, whatever unit it was
// typed in; the limits themselves (their whole hertz) are taken.
TEST(UnitFormatters, FrequenciesBeyondTheLimitsAreRefusedInWords) {
  struct Case {
    std::optional<double> lowest, highest;
    const char* typed;
    bool taken;
    double value;
    const char* error;
  };
  // Typed values are converted before the comparison: 0.05 MHz is 50000 Hz and exceeds 48000, and
  // 192.001 kHz is one hertz too many. Limits lose their fractions first, so 1000.7 admits 1000,
  // while 384000.9 becomes 384000 and refuses 384001. The messages name these whole limits in
  // hertz, whatever unit was typed.
  const Case cases[] = {
      {1, 192000, "1 GHz", false, 0, "Please enter a frequency from 1 Hz to 192000 Hz."},
      {1, 192000, "192.001 kHz", false, 0, "Please enter a frequency from 1 Hz to 192000 Hz."},
      {1, 192000, "0", false, 0, "Please enter a frequency from 1 Hz to 192000 Hz."},
      {1, 192000, "192 kHz", true, 192000, ""},
      {1, 192000, "1 Hz", true, 1, ""},
      {1000.7, 384000.9, "1000", true, 1000, ""},
      {1000.7, 384000.9, "384001", false, 0, "Please enter a frequency from 1000 Hz to 384000 Hz."},
      {8000, std::nullopt, "7.9 kHz", false, 0, "Please enter a frequency of at least 8000 Hz."},
      {std::nullopt, 48000, "0.05 MHz", false, 0, "Please enter a frequency of at most 48000 Hz."},
  };
  for (const Case& c : cases) {
    KVCFrequencyFormatter hertz;
    hertz.minValue = c.lowest;
    hertz.maxValue = c.highest;
    double value = 7;
    // The error starts non-empty so that the accepted rows, which expect "", show that success
    // clears it.
    std::string error = "x";
    EXPECT_EQ(hertz.valueForString(c.typed, value, error), c.taken) << c.typed;
    EXPECT_EQ(value, c.taken ? c.value : 7) << c.typed;
    EXPECT_EQ(error, c.error) << c.typed;
  }
}

}  // namespace
