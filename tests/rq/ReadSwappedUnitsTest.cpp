#include "rq/readSwappedUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/streamInMemRef.h"

namespace {

// The expected result: every whole unit reversed, a trailing part-unit dropped.
std::string Swapped(const std::string& data, size_t unit) {
  std::string out;
  for (size_t at = 0; at + unit <= data.size(); at += unit) {
    std::string piece = data.substr(at, unit);
    std::reverse(piece.begin(), piece.end());
    out += piece;
  }
  return out;
}

// A source that hands out at most a few bytes per call, to split units.
class Trickle : public RQ::streamInMemRef {
 public:
  Trickle(const std::string& data, uint64_t step) : streamInMemRef(data.data(), data.size()), step_(step) {}
  uint64_t readAvailable(void* buffer, uint64_t size) override {
    return streamInMemRef::read(buffer, std::min(size, step_));
  }

 private:
  uint64_t step_;
};

TEST(RQReadSwappedUnits, ReversesUnitsWhateverTheReadSizes) {
  const std::string data = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!";
  for (size_t unit : {1u, 2u, 3u, 4u, 8u}) {
    for (uint64_t callSize : {1u, 2u, 3u, 5u, 7u, 64u}) {
      for (uint64_t step : {1u, 3u, 100u}) {
        for (bool available : {false, true}) {
          SCOPED_TRACE(testing::Message() << "unit " << unit << " call " << callSize << " step " << step << " available " << available);
          Trickle source(data, step);
          RQ::readSwappedUnits reader(source, unit);
          std::string out;
          char buffer[64];
          for (int guard = 0; guard < 1000; ++guard) {
            const uint64_t got = reader.read(buffer, callSize, available);
            if (got == 0) break;
            out.append(buffer, got);
          }
          EXPECT_EQ(out, Swapped(data, unit));
        }
      }
    }
  }
}

TEST(RQReadSwappedUnits, SixteenBitSamples) {
  const unsigned char be[] = {0x12, 0x34, 0xAB, 0xCD};
  RQ::streamInMemRef source(be, sizeof be);
  RQ::readSwappedUnits reader(source, 2);
  unsigned char out[4];
  EXPECT_EQ(reader.read(out, 4), 4u);
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[1], 0x12);
  EXPECT_EQ(out[2], 0xCD);
  EXPECT_EQ(out[3], 0xAB);
  EXPECT_THROW(RQ::readSwappedUnits(source, 0), RQ::invalid_input);
  EXPECT_THROW(RQ::readSwappedUnits(source, 17), RQ::invalid_input);
}

}  // namespace
