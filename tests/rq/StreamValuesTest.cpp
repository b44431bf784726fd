#include "rq/streamValues.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/streamIn.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"

namespace {

std::string Text(const RQ::streamOutMem& out) { return std::string(out.data().begin(), out.data().end()); }

TEST(RQStreamValues, FixedWidthValues) {
  const unsigned char bytes[] = {0x00, 0x00, 0x01, 0x02};
  RQ::streamInMemRef be(bytes, 4);
  EXPECT_EQ(RQ::readU32BE(be), 258u);
  RQ::streamInMemRef le(bytes, 4);
  EXPECT_EQ(RQ::readU32LE(le), 33619968u);
  RQ::streamInMemRef words(bytes + 2, 2);
  EXPECT_EQ(RQ::readU16LE(words), 0x0201);
  RQ::streamInMemRef words2(bytes + 2, 2);
  EXPECT_EQ(RQ::readU16BE(words2), 0x0102);
  RQ::streamInMemRef oneByte(bytes + 3, 1);
  EXPECT_EQ(RQ::readU8(oneByte), 2);
  RQ::streamInMemRef shortStream(bytes, 3);
  EXPECT_THROW(RQ::readU32LE(shortStream), RQ::invalid_input);

  RQ::streamOutMem out;
  RQ::writeU32LE(out, 0x01020304);
  RQ::writeU32BE(out, 0x01020304);
  RQ::writeLength32LE(out, 5);
  RQ::writeLength32BE(out, 6);
  EXPECT_EQ(out.data(), (std::vector<unsigned char>{4, 3, 2, 1, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 6}));
  EXPECT_THROW(RQ::writeLength32LE(out, 0x100000000ull), RQ::invalid_input);
  EXPECT_THROW(RQ::writeLength32BE(out, 0x100000000ull), RQ::invalid_input);
  EXPECT_EQ(out.size(), 16u);
}

TEST(RQStreamValues, CStrings) {
  const std::string ok("abc\0abcd\0ab", 11);
  RQ::streamInMemRef in(ok.data(), ok.size());
  EXPECT_EQ(RQ::readCString(in, 3), "abc");
  EXPECT_THROW(RQ::readCString(in, 3), RQ::invalid_input);
  RQ::streamInMemRef cut("ab", 2);
  EXPECT_THROW(RQ::readCString(cut, 10), RQ::invalid_input);
}

TEST(RQStreamValues, String32) {
  RQ::streamOutMem out;
  RQ::writeString32(out, "hello");
  RQ::writeString32(out, "");
  EXPECT_EQ(Text(out), std::string("\5\0\0\0hello\0\0\0\0", 13));
  RQ::streamInMemRef in(out.data().data(), out.size());
  EXPECT_EQ(RQ::readString32(in, 5), "hello");
  EXPECT_EQ(RQ::readString32(in, 5), "");

  // A length above the maximum throws before anything more is read.
  const unsigned char tooLong[] = {6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
  RQ::streamInMemRef in2(tooLong, sizeof tooLong);
  EXPECT_THROW(RQ::readString32(in2, 5), RQ::invalid_input);
  char next;
  EXPECT_EQ(in2.read(&next, 1), 1u);
  EXPECT_EQ(next, 'a');
  // A stated length that the stream does not fill.
  const unsigned char cut[] = {0xFF, 0xFF, 0xFF, 0x00, 'x'};
  RQ::streamInMemRef in3(cut, sizeof cut);
  EXPECT_THROW(RQ::readString32(in3, 1u << 30), RQ::invalid_input);
}

TEST(RQStreamValues, StringMapRoundTrip) {
  const std::map<std::string, std::string> map{{"a", "1"}, {"b", ""}, {"", "dropped"}};
  RQ::streamOutMem out;
  RQ::writeStringMap(out, map);
  EXPECT_EQ(Text(out), std::string("a\0" "1\0" "b\0\0\0", 8));
  RQ::streamInMemRef in(out.data().data(), out.size());
  EXPECT_EQ(RQ::readStringMap(in), (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));

  const std::string repeated("k\0one\0k\0two\0\0", 13);
  RQ::streamInMemRef in2(repeated.data(), repeated.size());
  EXPECT_EQ(RQ::readStringMap(in2), (std::map<std::string, std::string>{{"k", "two"}}));
  RQ::streamInMemRef cut("k\0v", 3);
  EXPECT_THROW(RQ::readStringMap(cut), RQ::invalid_input);
}

TEST(RQStreamValues, StringMapRefusesZeroBytesInsideTexts) {
  // Written as it is, the value would read back as a second entry.
  RQ::streamOutMem out;
  EXPECT_THROW(RQ::writeStringMap(out, {{"a", std::string("x\0evil\0v", 8)}}), RQ::invalid_input);
  EXPECT_THROW(RQ::writeStringMap(out, {{std::string("k\0", 2), "v"}}), RQ::invalid_input);
  EXPECT_EQ(out.size(), 0u);
}

// A hostile peer: an endless stream of map entries "kNNNNNNN" = "v...", never the end
// mark. So that a reader without limits fails instead of running out of memory, it gives
// up with a logic_error (not the expected exception) after 64 MiB.
class EndlessEntries : public RQ::streamIn {
 public:
  explicit EndlessEntries(size_t valueSize) : valueSize_(valueSize) {}
  uint64_t read(void* buffer, uint64_t size) override {
    if (produced > (64u << 20)) throw std::logic_error("the reader kept reading");
    auto* out = static_cast<char*>(buffer);
    for (uint64_t i = 0; i < size; ++i) {
      if (at_ == current_.size()) {
        current_ = "k" + std::to_string(entry_++) + std::string(1, '\0') + std::string(valueSize_, 'v') + std::string(1, '\0');
        at_ = 0;
      }
      out[i] = current_[at_++];
    }
    produced += size;
    return size;
  }
  uint64_t produced = 0;

 private:
  size_t valueSize_;
  std::string current_;
  size_t at_ = 0;
  uint64_t entry_ = 0;
};

TEST(RQStreamValues, StringMapCapsTheCountOfEntries) {
  EndlessEntries in(1);
  EXPECT_THROW(RQ::readStringMap(in), RQ::invalid_input);
  // It gave up soon after the limit instead of reading on.
  EXPECT_LT(in.produced, 20u * (RQ::kStringMapMaxEntries + 1));
}

TEST(RQStreamValues, StringMapCapsTheTotalOfAllTexts) {
  // Every value stays below the limit of one text, but together they pass the total.
  EndlessEntries in(1 << 20);
  EXPECT_THROW(RQ::readStringMap(in), RQ::invalid_input);
  EXPECT_LE(in.produced, RQ::kStringMapMaxTotal + (2u << 20));

  EndlessEntries small(100);
  EXPECT_THROW(RQ::readStringMap(small, 1000, 1000), RQ::invalid_input);
  EXPECT_LT(small.produced, 1200u);
}

}  // namespace
