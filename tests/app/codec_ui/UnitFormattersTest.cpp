// The decibel and frequency formatters of the effects' pages.
#include <gtest/gtest.h>

#include "app/codec_ui/KVCDecibelFormatter.h"
#include "app/codec_ui/KVCFrequencyFormatter.h"

namespace {

TEST(UnitFormatters, DecibelsShowWithTheirUnitAndReadWithOrWithoutIt) {
  KVCDecibelFormatter decibels;
  EXPECT_EQ(decibels.stringForValue(-3), "-3 dB");
  EXPECT_EQ(decibels.stringForValue(-3.5), "-3.50 dB");
  EXPECT_EQ(decibels.stringForValue(0), "0 dB");
  EXPECT_EQ(decibels.stringForValue(0.5), "0.50 dB");
  const std::pair<const char*, double> accepted[] = {
      {"3 dB", 3}, {"-6.5", -6.5}, {"-6 dB", -6}, {"-6db", -6}, {" -6 ", -6}, {"\t+2.25 DB", 2.25}};
  for (const auto& [text, expected] : accepted) {
    double value = 99;
    std::string error = "x";
    EXPECT_TRUE(decibels.valueForString(text, value, error)) << text;
    EXPECT_DOUBLE_EQ(value, expected) << text;
    EXPECT_EQ(error, "");
  }
  double value = 99;
  std::string error;
  EXPECT_FALSE(decibels.valueForString("abc", value, error));
  EXPECT_NE(error.find("\"abc\" is not a level"), std::string::npos) << error;
  EXPECT_EQ(value, 99);
  decibels.minValue = -20;
  decibels.maxValue = 0;
  ASSERT_TRUE(decibels.valueForString("-40 dB", value, error));
  EXPECT_EQ(value, -20);
  ASSERT_TRUE(decibels.valueForString("3", value, error));
  EXPECT_EQ(value, 0);
}

TEST(UnitFormatters, FrequenciesShowInHertzAndReadAnyUnit) {
  KVCFrequencyFormatter hertz;
  EXPECT_EQ(hertz.stringForValue(44100), "44100 Hz");
  EXPECT_EQ(hertz.stringForValue(-5), "0 Hz");
  const std::pair<const char*, double> accepted[] = {
      {"48000 Hz", 48000}, {"1.2 kHz", 1200}, {"48 kHz", 48000}, {"44.1 kHz", 44100}, {"96000", 96000},
      {"0.5 MHz", 500000}, {" 22050hz\n", 22050}, {"44100.7", 44100}};
  for (const auto& [text, expected] : accepted) {
    double value = 0;
    std::string error;
    EXPECT_TRUE(hertz.valueForString(text, value, error)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  double value = 7;
  std::string error;
  EXPECT_FALSE(hertz.valueForString("abc", value, error));
  EXPECT_NE(error.find("\"abc\" is not a frequency"), std::string::npos) << error;
  EXPECT_FALSE(hertz.valueForString("kHz", value, error));
  EXPECT_EQ(value, 7);
  hertz.maxValue = 192000;
  ASSERT_TRUE(hertz.valueForString("1 GHz", value, error));
  EXPECT_EQ(value, 192000);
}

}  // namespace
