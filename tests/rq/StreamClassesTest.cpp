#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/fileInMemRef.h"
#include "rq/streamInChain.h"
#include "rq/streamInMemRef.h"
#include "rq/streamInRepeat.h"
#include "rq/streamOutMem.h"
#include "rq/vectorStatic.h"

namespace {

TEST(RQStreamClasses, MemRef) {
  const char data[] = "12345";
  RQ::streamInMemRef in(data, 5);
  char buffer[8];
  EXPECT_EQ(in.read(buffer, 8), 5u);
  EXPECT_EQ(std::string(buffer, 5), "12345");
  EXPECT_EQ(in.read(buffer, 8), 0u);
  RQ::streamInMemRef again(data, 5);
  EXPECT_THROW(again.readExact(buffer, 8), RQ::invalid_input);
  RQ::streamInMemRef skipper(data, 5);
  EXPECT_EQ(skipper.skip(2), 2u);
  EXPECT_EQ(skipper.skip(9), 3u);
}

TEST(RQStreamClasses, FileInMemRef) {
  const char data[] = "12345";
  RQ::fileInMemRef in(data, 5);
  EXPECT_TRUE(in.canSeek());
  EXPECT_EQ(in.getSize(), 5u);
  in.seek(5);
  char buffer[4];
  EXPECT_EQ(in.read(buffer, 4), 0u);
  EXPECT_THROW(in.seek(6), RQ::invalid_input);
  EXPECT_EQ(in.getPosition(), 5u);
  in.seek(1);
  EXPECT_EQ(in.read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "23");
  EXPECT_EQ(in.getPosition(), 3u);
  std::string attribute = "unchanged";
  EXPECT_FALSE(in.getAttribute(attribute, "Content-Type"));
  EXPECT_EQ(attribute, "unchanged");
}

TEST(RQStreamClasses, RepeatIsEndless) {
  RQ::streamInRepeat in("abc", 3);
  char buffer[8] = {};
  EXPECT_EQ(in.read(buffer, 7), 7u);
  EXPECT_EQ(std::string(buffer, 7), "abcabca");
  EXPECT_EQ(in.read(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(in.skip(1000000), 1000000u);
  EXPECT_EQ(in.read(buffer, 1), 1u);
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_THROW(RQ::streamInRepeat("", 0), RQ::invalid_input);
}

TEST(RQStreamClasses, ChainReadsItsSourcesInOrder) {
  RQ::streamInMemRef a("abc", 3), b("de", 2);
  RQ::streamInChain chain{&a, &b};
  char buffer[10];
  EXPECT_EQ(chain.read(buffer, 10), 5u);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  EXPECT_EQ(chain.sourceCount(), 0u);
  EXPECT_EQ(chain.read(buffer, 10), 0u);
  EXPECT_TRUE(chain.isReadable());
}

TEST(RQStreamClasses, ChainLookAheadAndSkip) {
  RQ::streamInMemRef empty("", 0), a("xyz", 3), b("12", 2);
  RQ::streamInChain chain;
  chain.append(empty);
  chain.append(a);
  chain.append(b);
  // The empty source is dropped and one byte of the next held back.
  EXPECT_TRUE(chain.isReadable());
  EXPECT_EQ(chain.sourceCount(), 2u);
  chain.waitReadable();
  EXPECT_EQ(chain.skip(2), 2u);
  char buffer[4];
  EXPECT_EQ(chain.read(buffer, 4), 3u);
  EXPECT_EQ(std::string(buffer, 3), "z12");
}

TEST(RQStreamClasses, OutMemLimit) {
  RQ::streamOutMem out(4);
  out.write("abc", 3);
  try {
    out.write("de", 2);
    ADD_FAILURE() << "no exception";
  } catch (const RQ::invalid_input& e) {
    EXPECT_STREQ(e.what(), "invalid input");
  }
  EXPECT_EQ(out.size(), 3u);
  out.write("d", 1);
  EXPECT_EQ(std::string(out.data().begin(), out.data().end()), "abcd");
  EXPECT_TRUE(out.isWritable());
  RQ::streamOutMem unlimited;
  unlimited.write("x", 1);
  EXPECT_THROW(unlimited.write("x", UINT64_MAX), RQ::invalid_input);
  EXPECT_EQ(unlimited.size(), 1u);
}

TEST(RQStreamClasses, VectorStatic) {
  RQ::vectorStatic<unsigned char> v(reinterpret_cast<const unsigned char*>("abcd"), 4);
  RQ::vectorStatic<unsigned char> copy = v;
  copy[0] = 'z';
  EXPECT_EQ(v[0], 'a');
  EXPECT_EQ(copy.size(), 4u);
  copy.resize(0);
  EXPECT_EQ(copy.data(), nullptr);
  RQ::vectorStatic<unsigned char> moved = std::move(v);
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_EQ(v.size(), 0u);
}

}  // namespace
