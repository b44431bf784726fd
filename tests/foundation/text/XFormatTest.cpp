/*
 * Checks the texts shown to users for grouped numbers, durations and byte sizes. Each table row
 * pairs an input with its exact text, and the loops print the input on failure so that a wrong row
 * can be found. The styles of Duration are covered by separate tables for words and for clock
 * texts, followed by the extremes of the 64-bit range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/text/XFormat.h"
#include "foundation/text/XStr.h"

namespace {

std::wstring W(const XStr& s) { return std::wstring(s.p); }

// The text is changed in place. Commas are counted leftwards from the decimal point, the sign does
// not count as a digit, so -123 gets none, and decimals stay ungrouped. A text with two points is
// left as it is.
TEST(XFormat, GroupDigits) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"1234567", L"1,234,567"}, {L"-1234.5", L"-1,234.5"},   {L"-123", L"-123"},
      {L"123", L"123"},           {L"1234", L"1,234"},         {L"-123456", L"-123,456"},
      {L"0.12345", L"0.12345"},   {L"1234.5678", L"1,234.5678"}, {L"", L""},
      {L"1000000", L"1,000,000"}, {L"12.3.4567", L"12.3.4567"},
  };
  for (const auto& c : cases) {
    XStr text(c.in);
    XFormat::GroupDigits(text);
    EXPECT_EQ(W(text), c.out) << c.in;
  }
}

TEST(XFormat, GroupedNumbers) {
  EXPECT_EQ(W(XFormat::IntGrouped(1411)), L"1,411");
  EXPECT_EQ(W(XFormat::IntGrouped(-999)), L"-999");
  EXPECT_EQ(W(XFormat::IntGrouped(0)), L"0");
  // The magnitude of INT64_MIN does not fit in an int64_t, so a plain negation before formatting
  // would overflow.
  EXPECT_EQ(W(XFormat::IntGrouped(INT64_MIN)), L"-9,223,372,036,854,775,808");
  EXPECT_EQ(W(XFormat::UInt64Grouped(UINT64_MAX)), L"18,446,744,073,709,551,615");
  EXPECT_EQ(W(XFormat::DoubleGrouped(1234567.891, 2, false)), L"1,234,567.89");
  // With false as the last argument trailing zeros and a bare point are dropped; with true the
  // requested places stay, as in -1,234.50.
  EXPECT_EQ(W(XFormat::DoubleGrouped(44100.0, 1, false)), L"44,100");
  EXPECT_EQ(W(XFormat::DoubleGrouped(44.1, 1, false)), L"44.1");
  EXPECT_EQ(W(XFormat::DoubleGrouped(-1234.5, 2, true)), L"-1,234.50");
}

// Parts that are zero are left out. Below a minute style 0 shows at most one decimal, and rounding
// does not carry into the next unit: 59999 ms reads 60 seconds. From a minute up, the fraction is
// dropped.
TEST(XFormat, DurationInWords) {
  const struct {
    int64_t ms;
    int style;
    const wchar_t* out;
  } cases[] = {
      {7200000, 0, L"2 hours"},
      {3600000, 0, L"1 hour"},
      {3660000, 0, L"1 hour 1 minute"},
      {3725000, 0, L"1 hour 2 minutes"},  // seconds are not shown next to hours
      {61000, 0, L"1 minute 1 second"},
      {120000, 0, L"2 minutes"},
      {125500, 0, L"2 minutes 5 seconds"},
      {1500, 0, L"1.5 seconds"},
      {1050, 0, L"1 seconds"},
      {1000, 0, L"1 second"},
      {59999, 0, L"60 seconds"},
      {999, 0, L"999 mili-seconds"},
      {1, 0, L"1 mili-second"},
      {0, 0, L"0"},
      {360000000, 0, L"100 hours"},
      {-1500, 0, L"-1.5 seconds"},
      // Style 4 never shows milliseconds.
      {1500, 4, L"1 second"},
      {2999, 4, L"2 seconds"},
      {999, 4, L"0"},
      {3660000, 4, L"1 hour 1 minute"},
  };
  for (const auto& c : cases) EXPECT_EQ(W(XFormat::Duration(c.ms, c.style)), c.out) << c.ms << " style " << c.style;
}

// Style 1 shows hours only when there are some and does not pad the first field. Style 2 has at
// least two digits in every field, and style 3 adds milliseconds.
TEST(XFormat, DurationAsClock) {
  const struct {
    int64_t ms;
    int style;
    const wchar_t* out;
  } cases[] = {
      {65000, 1, L"1:05"},          {3665000, 1, L"1:01:05"},       {0, 1, L"0:00"},
      {599000, 1, L"9:59"},         {65007, 2, L"00:01:05"},        {360000000, 2, L"100:00:00"},
      {65007, 3, L"00:01:05.007"},  {250123, 3, L"00:04:10.123"},   {0, 3, L"00:00:00.000"},
      {-65007, 3, L"-00:01:05.007"},
  };
  for (const auto& c : cases) EXPECT_EQ(W(XFormat::Duration(c.ms, c.style)), c.out) << c.ms << " style " << c.style;
}

// An unknown style gives an empty text. Both extremes show the same clock time, since they differ
// by one millisecond in magnitude and these styles drop milliseconds.
TEST(XFormat, DurationEdges) {
  EXPECT_EQ(W(XFormat::Duration(1000, 5)), L"");
  EXPECT_EQ(W(XFormat::Duration(1000, -1)), L"");
  EXPECT_EQ(W(XFormat::Duration(INT64_MAX, 2)), L"2562047788015:12:55");
  EXPECT_EQ(W(XFormat::Duration(INT64_MIN, 1)), L"-2562047788015:12:55");
}

// The unit is chosen from the byte count before rounding, so 1048575 stays in KB and reads 1,024
// KB, while one byte more reads 1 MB. With inKB set the unit stays KB whatever the size.
TEST(XFormat, ByteSize) {
  const struct {
    int64_t n;
    bool inKB;
    const wchar_t* out;
  } cases[] = {
      {1536, false, L"2 KB"},
      {1025, false, L"1 KB"},
      {1024, false, L"1 KB"},
      {1023, false, L"1023 bytes"},
      {1, false, L"1 byte"},
      {0, false, L"0 bytes"},
      {1048575, false, L"1,024 KB"},
      {1048576, false, L"1 MB"},
      {1610612736, false, L"1.5 GB"},
      {1099511627776LL, false, L"1 TB"},
      {1374389534720LL, false, L"1.25 TB"},
      {INT64_MAX, false, L"8,388,608 TB"},
      {5, true, L"0 KB"},
      {11, true, L"1 KB"},
      {0, true, L"0 KB"},
      {1048576, true, L"1,024 KB"},
      {1610612736, true, L"1,572,864 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(W(XFormat::ByteSize(c.n, c.inKB)), c.out) << c.n << (c.inKB ? " KB" : "");
}

}  // namespace
