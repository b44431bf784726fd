#include "rq/decimalParsing.h"

#include <gtest/gtest.h>

#include <string>

#include "rq/exceptions.h"

namespace {

TEST(RQDecimalParsing, DigitsOverflowAndOtherCharacters) {
  const struct {
    const char* text;
    uint32_t value;
  } good[] = {{"", 0}, {"0", 0}, {"007", 7}, {"4294967295", 4294967295u}, {"0004294967295", 4294967295u}};
  for (const auto& c : good) EXPECT_EQ(RQ::decimalToUInt32(c.text, std::string(c.text).size()), c.value) << c.text;

  for (const char* text : {"4294967296", "99999999999", "42949672950"})
    EXPECT_THROW(RQ::decimalToUInt32(text, std::string(text).size()), RQ::overflow) << text;
  // Characters are taken in order: an overflow before a letter is an overflow.
  EXPECT_THROW(RQ::decimalToUInt32("294964294967)96", 15), RQ::overflow);
  for (const char* text : {"12a", "-1", "+1", " 1", "1 ", "0x1F"})
    EXPECT_THROW(RQ::decimalToUInt32(text, std::string(text).size()), RQ::invalid_input) << text;
  // Only the span counts.
  EXPECT_EQ(RQ::decimalToUInt32("123abc", 3), 123u);
}

}  // namespace
