#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/streamIn.h"
#include "rq/streamInAsync.h"
#include "rq/streamOut.h"
#include "rq/streamOutAsync.h"

namespace {

// A source that implements read alone, over a text, and counts its calls.
class CountingSource : public RQ::streamIn {
 public:
  explicit CountingSource(std::string data) : data_(std::move(data)) {}
  uint64_t read(void* buffer, uint64_t size) override {
    ++reads;
    asked.push_back(size);
    const uint64_t n = std::min<uint64_t>(size, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
  }
  int reads = 0;
  std::vector<uint64_t> asked;

 private:
  std::string data_;
  size_t at_ = 0;
};

TEST(RQStreamInterfaces, ReadExactConsumesWhatThereIsThenThrows) {
  CountingSource source("abcdef");
  char buffer[10];
  try {
    source.readExact(buffer, 10);
    ADD_FAILURE() << "no exception";
  } catch (const RQ::invalid_input& e) {
    EXPECT_STREQ(e.what(), "invalid input");
  }
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(source.read(buffer, 1), 0u);
}

TEST(RQStreamInterfaces, DefaultSkipReadsIn256BytePieces) {
  CountingSource source(std::string(300, 'x'));
  EXPECT_EQ(source.skip(1000), 300u);
  EXPECT_EQ(source.reads, 2);
  EXPECT_EQ(source.asked, (std::vector<uint64_t>{256, 256}));

  CountingSource none("abc");
  EXPECT_EQ(none.skip(0), 0u);
  EXPECT_EQ(none.reads, 0);
  EXPECT_THROW(none.skipExact(4), RQ::invalid_input);

  CountingSource available(std::string(600, 'y'));
  EXPECT_EQ(available.skipAvailable(520), 520u);
  EXPECT_EQ(available.asked, (std::vector<uint64_t>{256, 256, 8}));
  EXPECT_TRUE(available.isReadable());
  available.waitReadable();
  char c;
  EXPECT_EQ(available.readAvailable(&c, 1), 1u);
}

// A non-blocking source that delivers a scripted series of pieces.
class ScriptedAsync : public RQ::streamInAsync {
 public:
  explicit ScriptedAsync(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  uint64_t readAvailable(void* buffer, uint64_t size) override {
    if (next_ >= pieces_.size()) return 0;
    const std::string& piece = pieces_[next_++];
    const uint64_t n = std::min<uint64_t>(size, piece.size());
    std::memcpy(buffer, piece.data(), n);
    return n;
  }
  uint64_t skipAvailable(uint64_t count) override {
    char scratch[64];
    return readAvailable(scratch, std::min<uint64_t>(count, sizeof scratch));
  }
  void waitReadable() override { ++waits; }
  int waits = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

TEST(RQStreamInterfaces, AsyncReadGathersUntilZero) {
  ScriptedAsync source({"ab", "cde", ""});
  char buffer[10] = {};
  EXPECT_EQ(source.read(buffer, 10), 5u);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  EXPECT_EQ(source.waits, 3);

  ScriptedAsync skipper({"abc", "de"});
  EXPECT_EQ(skipper.skip(4), 4u);
}

// A non-blocking sink that takes a scripted number of bytes per call.
class ScriptedSink : public RQ::streamOutAsync {
 public:
  explicit ScriptedSink(std::vector<uint64_t> takes) : takes_(std::move(takes)) {}
  uint64_t writeAvailable(const void* data, uint64_t size) override {
    const uint64_t n = next_ < takes_.size() ? std::min(size, takes_[next_++]) : 0;
    written.append(static_cast<const char*>(data), n);
    return n;
  }
  void waitWritable() override {}
  std::string written;

 private:
  std::vector<uint64_t> takes_;
  size_t next_ = 0;
};

TEST(RQStreamInterfaces, AsyncWriteThrowsWhenTheSinkTakesNothing) {
  ScriptedSink sink({2, 3});
  sink.write("hello", 5);
  EXPECT_EQ(sink.written, "hello");
  try {
    sink.write("more", 4);
    ADD_FAILURE() << "no exception";
  } catch (const RQ::file_access_error& e) {
    EXPECT_STREQ(e.what(), "file access error");
  }
  ScriptedSink empty({});
  EXPECT_NO_THROW(empty.write("", 0));
}

class StringSink : public RQ::streamOut {
 public:
  void write(const void* data, uint64_t size) override { text.append(static_cast<const char*>(data), size); }
  std::string text;
};

TEST(RQStreamInterfaces, StreamOutDefaults) {
  StringSink sink;
  EXPECT_EQ(sink.writeAvailable("abc", 3), 3u);
  sink.waitWritable();
  EXPECT_TRUE(sink.isWritable());
  EXPECT_EQ(sink.text, "abc");
}

}  // namespace
