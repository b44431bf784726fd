// The stream readers that take bytes from peers: text lines, zero-terminated strings,
// 32-bit length-prefixed strings, string maps, unit-reversed samples, fixed-width values
// and whole bodies. The first byte picks the reader, the second a limit or unit, the third
// where the input is split between two sources of a chain; the rest is the stream.
//  - lines and zero-terminated strings read back, joined, to the input (carriage returns
//    dropped), and no piece passes its limit;
//  - 32-bit strings never pass their limit, and memory stays bounded by the bytes that
//    arrived whatever length they state;
//  - a map that reads keeps within its caps and comes back the same through a write;
//  - unit-reversed reads in pieces of any size equal the reversed whole units.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/readSwappedUnits.h"
#include "rq/streamInChain.h"
#include "rq/streamInMemRef.h"
#include "rq/streamOutMem.h"
#include "rq/streamText.h"
#include "rq/streamValues.h"

namespace {

// The stream of one input: its bytes split into two sources read one after the other.
class Input {
 public:
  Input(const uint8_t* data, size_t size, size_t split)
      : first_(data, split < size ? split : size), second_(data + (split < size ? split : size), size - (split < size ? split : size)),
        chain_{&first_, &second_} {}
  RQ::streamIn& stream() { return chain_; }

 private:
  RQ::streamInMemRef first_, second_;
  RQ::streamInChain chain_;
};

void FuzzLines(const uint8_t* data, size_t size, size_t split, size_t maxLength) {
  Input input(data, size, split);
  std::string joined;
  try {
    std::string line;
    for (;;) {
      const bool ended = RQ::readLine(input.stream(), line, maxLength);
      FUZZ_CHECK(line.size() <= maxLength);
      FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
      joined += line;
      if (!ended) break;
      joined += '\n';
    }
  } catch (const RQ::invalid_input&) {
    return;
  }
  std::string expected(reinterpret_cast<const char*>(data), size);
  std::erase(expected, '\r');
  FUZZ_CHECK(joined == expected);
}

void FuzzCStrings(const uint8_t* data, size_t size, size_t split, size_t maxLength) {
  Input input(data, size, split);
  std::string joined;
  size_t consumed = 0;
  try {
    while (consumed < size) {
      const std::string text = RQ::readCString(input.stream(), maxLength);
      FUZZ_CHECK(text.size() <= maxLength);
      FUZZ_CHECK(text.find('\0') == std::string::npos);
      FUZZ_CHECK(std::memcmp(text.data(), data + consumed, text.size()) == 0 && data[consumed + text.size()] == 0);
      consumed += text.size() + 1;
    }
  } catch (const RQ::invalid_input&) {
    // A text too long, or one the stream cut off before its zero byte.
    const void* zero = std::memchr(data + consumed, 0, size - consumed);
    const size_t length = zero ? static_cast<const uint8_t*>(zero) - (data + consumed) : size - consumed;
    FUZZ_CHECK(zero == nullptr || length > maxLength);
  }
}

void FuzzString32(const uint8_t* data, size_t size, size_t split, size_t maxLength) {
  Input input(data, size, split);
  try {
    for (;;) {
      const std::string text = RQ::readString32(input.stream(), maxLength);
      FUZZ_CHECK(text.size() <= maxLength);
    }
  } catch (const RQ::invalid_input&) {
  }
}

void FuzzStringMap(const uint8_t* data, size_t size, size_t split, size_t limits) {
  Input input(data, size, split);
  const uint64_t maxTotal = 1 + (limits & 0x0F) * 37;
  const size_t maxEntries = 1 + (limits >> 4);
  std::map<std::string, std::string> map;
  try {
    map = RQ::readStringMap(input.stream(), maxTotal, maxEntries);
  } catch (const RQ::invalid_input&) {
    return;
  }
  FUZZ_CHECK(map.size() <= maxEntries);
  uint64_t total = 0;
  for (const auto& [key, value] : map) {
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(key.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    total += key.size() + value.size();
  }
  FUZZ_CHECK(total <= maxTotal);
  RQ::streamOutMem out;
  RQ::writeStringMap(out, map);
  RQ::streamInMemRef again(out.data().data(), out.size());
  FUZZ_CHECK(RQ::readStringMap(again) == map);
}

// A source that hands out at most a few bytes per readAvailable, so that units split.
class Trickle : public RQ::streamInMemRef {
 public:
  Trickle(const uint8_t* data, size_t size, uint64_t step) : streamInMemRef(data, size), step_(step) {}
  uint64_t readAvailable(void* buffer, uint64_t size) override { return read(buffer, size < step_ ? size : step_); }

 private:
  uint64_t step_;
};

void FuzzSwappedUnits(const uint8_t* data, size_t size, size_t unitByte, size_t stepByte) {
  const size_t unit = 1 + unitByte % 8;
  // Call sizes and the choice of read come from the input's own bytes.
  Trickle source(data, size, 1 + stepByte % 7);
  RQ::readSwappedUnits reader(source, unit);
  std::vector<uint8_t> out;
  uint8_t buffer[32];
  for (size_t call = 0;; ++call) {
    const uint8_t pick = size != 0 ? data[call % size] : 0;
    const uint64_t got = reader.read(buffer, 1 + pick % sizeof buffer, (pick & 0x80) != 0);
    if (got == 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  std::vector<uint8_t> expected;
  for (size_t at = 0; at + unit <= size; at += unit)
    for (size_t i = 0; i < unit; ++i) expected.push_back(data[at + unit - 1 - i]);
  FUZZ_CHECK(out == expected);
}

void FuzzValuesAndBodies(const uint8_t* data, size_t size, size_t split, size_t maxLength) {
  {
    Input input(data, size, split);
    try {
      for (;;) {
        (void)RQ::readU8(input.stream());
        (void)RQ::readU16LE(input.stream());
        (void)RQ::readU16BE(input.stream());
        (void)RQ::readU32LE(input.stream());
        (void)RQ::readU32BE(input.stream());
      }
    } catch (const RQ::invalid_input&) {
    }
  }
  Input input(data, size, split);
  const std::string text = RQ::readAllText(input.stream(), maxLength, true);
  FUZZ_CHECK(text.size() <= maxLength && text.size() <= size);
  const bool marked = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
  const size_t skip = marked ? 3 : 0;
  FUZZ_CHECK(std::memcmp(text.data(), data + skip, text.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Nothing here may take more than a small fixed buffer beyond what the input holds.
  const fuzz::AllocationCap cap(size, 1u << 20, 16);
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const size_t limit = data[1];
  const size_t split = data[2];
  data += 3;
  size -= 3;
  switch (mode % 6) {
    case 0:
      FuzzLines(data, size, split, limit);
      break;
    case 1:
      FuzzCStrings(data, size, split, limit);
      break;
    case 2:
      // Limits up to far beyond the input: the stated lengths must not turn into memory.
      FuzzString32(data, size, split, limit < 128 ? limit : size_t{1} << (limit % 31));
      break;
    case 3:
      FuzzStringMap(data, size, split, limit);
      break;
    case 4:
      FuzzSwappedUnits(data, size, limit, split);
      break;
    case 5:
      FuzzValuesAndBodies(data, size, split, limit * 16);
      break;
  }
  return 0;
}
