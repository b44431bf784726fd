#include "rq/fileTime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "rq/exceptions.h"

namespace {

constexpr uint64_t kEpoch = 116444736000000000ULL;

bool operator==(const RQ::dateTime& a, const RQ::dateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

TEST(RQFileTime, UnixAndFileTimes) {
  EXPECT_EQ(RQ::unixTimeToFileTime(0), kEpoch);
  EXPECT_EQ(RQ::unixTimeToFileTime(1), kEpoch + 10000000);
  EXPECT_EQ(RQ::fileTimeToUnixTime(kEpoch + 15000000), 2);   // 1.5 s rounds up
  EXPECT_EQ(RQ::fileTimeToUnixTime(kEpoch + 14999999), 1);
  EXPECT_EQ(RQ::fileTimeToUnixTime(kEpoch - 10000000), -1);  // before 1970
  EXPECT_EQ(RQ::unixTimeDoubleToFileTime(1.25), kEpoch + 12500000);
  EXPECT_EQ(RQ::unixTimeDoubleToFileTime(0.00000005), kEpoch + 1);
  const int64_t now = RQ::nowUnixTime();
  EXPECT_NEAR(static_cast<double>(RQ::fileTimeToUnixTime(RQ::nowFileTime())), static_cast<double>(now), 2);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(time(nullptr)), 2);
}

TEST(RQFileTime, DatesInUTC) {
  // 2019-03-07 09:05:04 UTC.
  const int64_t t = 1551949504;
  EXPECT_TRUE((RQ::unixTimeToDate(t) == RQ::dateTime{2019, 3, 7, 9, 5, 4}));
  // Half a second past a full second rounds up.
  EXPECT_TRUE((RQ::fileTimeToDate(RQ::unixTimeToFileTime(t) + 5000000) == RQ::dateTime{2019, 3, 7, 9, 5, 5}));
  EXPECT_TRUE((RQ::fileTimeToDate(RQ::unixTimeToFileTime(t) + 4999999) == RQ::dateTime{2019, 3, 7, 9, 5, 4}));
  EXPECT_GE(RQ::nowDate().year, 2024);
}

TEST(RQFileTime, DatesBackAsLocalStandardTime) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  // Three hours west of UTC, with summer time: the date still reads as standard time.
  setenv("TZ", "XST3XDT,M3.2.0,M11.1.0", 1);
  tzset();
  const RQ::dateTime summer{2019, 7, 1, 12, 0, 0};
  EXPECT_EQ(RQ::dateToUnixTime(summer), 1561982400 + 3 * 3600);
  EXPECT_EQ(RQ::dateToFileTime(summer), RQ::unixTimeToFileTime(1561982400 + 3 * 3600));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(RQFileTime, MonthNamesAndNumbers) {
  EXPECT_EQ(RQ::monthName(1), "Jan");
  EXPECT_EQ(RQ::monthName(12), "Dec");
  EXPECT_EQ(RQ::monthName(0), "");
  EXPECT_EQ(RQ::monthName(13), "");
  const struct {
    const char* text;
    uint32_t month;
  } cases[] = {{"dec", 12}, {"DEC", 12}, {"Jan", 1}, {"12", 12}, {"7", 7}, {"99", 99}, {"007", 7}};
  for (const auto& c : cases) EXPECT_EQ(RQ::monthFromText(c.text), c.month) << c.text;
  for (const char* bad : {"December", "", "Ja", "1a", "x"}) EXPECT_THROW(RQ::monthFromText(bad), RQ::invalid_input) << bad;
  EXPECT_THROW(RQ::monthFromText("4294967296"), RQ::overflow);
}

TEST(RQFileTime, ListingDates) {
  const RQ::dateTime d{2019, 3, 7, 9, 5, 0};
  EXPECT_EQ(RQ::formatListingDate(d, 2019), "Mar 7 09:05");
  EXPECT_EQ(RQ::formatListingDate(d, 2020), "Mar 7  2019");
  EXPECT_EQ(RQ::formatListingDate(d), "Mar 7  2019");
  EXPECT_EQ(RQ::formatListingDate(RQ::dateTime{812, 12, 25, 0, 0, 0}), "Dec 25  0812");
}

}  // namespace
