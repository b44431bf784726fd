#include "rq/streamText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/fileInMemRef.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"

namespace {

TEST(RQStreamText, ReadLineDropsCarriageReturns) {
  const std::string data = "a\rb\nc";
  RQ::streamInMemRef in(data.data(), data.size());
  std::string line = "old";
  EXPECT_TRUE(RQ::readLine(in, line, 100));
  EXPECT_EQ(line, "ab");
  EXPECT_FALSE(RQ::readLine(in, line, 100));
  EXPECT_EQ(line, "c");
  EXPECT_FALSE(RQ::readLine(in, line, 100));
  EXPECT_EQ(line, "");
}

TEST(RQStreamText, ReadLineLimit) {
  const std::string data = "abcd\n";
  RQ::streamInMemRef in(data.data(), data.size());
  std::string line = "kept";
  EXPECT_THROW(RQ::readLine(in, line, 3), RQ::invalid_input);
  EXPECT_EQ(line, "kept");

  const std::string exact = "abc\r\n";
  RQ::streamInMemRef in2(exact.data(), exact.size());
  EXPECT_EQ(RQ::readLineOrThrow(in2, 3), "abc");
  EXPECT_THROW(RQ::readLineOrThrow(in2, 3), RQ::invalid_input);
}

TEST(RQStreamText, ReadAllStopsAtTheMaximum) {
  const std::vector<unsigned char> big(10000, 7), small(700, 9);
  for (const auto& [source, max, expected] : {std::tuple{&big, 5000, 5000}, std::tuple{&small, 5000, 700},
                                              std::tuple{&big, 0, 0}, std::tuple{&small, 1024, 700}}) {
    RQ::streamInMemRef in(source->data(), source->size());
    std::vector<unsigned char> out(3, 1);
    RQ::readAll(in, out, static_cast<uint64_t>(max));
    EXPECT_EQ(out.size(), static_cast<size_t>(expected));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source->begin()));
  }
}

TEST(RQStreamText, ReadAllTextStripsTheMarkOnce) {
  const unsigned char marked[] = {0xEF, 0xBB, 0xBF, 0x7B, 0x7D};
  RQ::streamInMemRef a(marked, sizeof marked);
  EXPECT_EQ(RQ::readAllText(a, 100, true), "{}");
  RQ::streamInMemRef b(marked, sizeof marked);
  EXPECT_EQ(RQ::readAllText(b, 100, false).size(), 5u);
  const unsigned char twice[] = {0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'x'};
  RQ::streamInMemRef c(twice, sizeof twice);
  EXPECT_EQ(RQ::readAllText(c, 100, true), std::string("\xEF\xBB\xBFx"));
  const unsigned char two[] = {0xEF, 0xBB};
  RQ::streamInMemRef d(two, sizeof two);
  EXPECT_EQ(RQ::readAllText(d, 100, true).size(), 2u);
}

TEST(RQStreamText, ReadRestAndWhole) {
  const std::string data = "0123456789";
  RQ::fileInMemRef file(data.data(), data.size());
  file.seek(4);
  std::vector<unsigned char> out;
  RQ::readRest(file, out, 100);
  EXPECT_EQ(std::string(out.begin(), out.end()), "456789");
  RQ::readWhole(file, out, 3);
  EXPECT_EQ(std::string(out.begin(), out.end()), "012");
  EXPECT_EQ(RQ::readWhole(file, 100).size(), 10u);
}

TEST(RQStreamText, CopyStreamInBufferPieces) {
  // A source that counts its readAvailable calls and their sizes.
  class Source : public RQ::streamInMemRef {
   public:
    using streamInMemRef::streamInMemRef;
    uint64_t readAvailable(void* buffer, uint64_t size) override {
      const uint64_t n = streamInMemRef::readAvailable(buffer, size);
      pieces.push_back(n);
      return n;
    }
    std::vector<uint64_t> pieces;
  };
  const std::string data(20, 'q');
  Source in(data.data(), data.size());
  RQ::streamOutMem out;
  EXPECT_EQ(RQ::copyStream(in, out, 10, 4), 10u);
  EXPECT_EQ(in.pieces, (std::vector<uint64_t>{4, 4, 2}));
  EXPECT_EQ(out.size(), 10u);
  EXPECT_EQ(RQ::copyStream(in, out, UINT64_MAX, 64), 10u);
  EXPECT_EQ(out.size(), 20u);
}

}  // namespace
