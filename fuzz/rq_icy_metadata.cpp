// Internet-radio metadata: the filter that takes metadata blocks out of a stream and the
// reading of the blocks' titles.
//
// The first two bytes give the metadata interval (1 to 65536) and the third the size of
// each read; the rest is the stream. What the filter delivers equals the audio bytes a
// plain walk over the same stream finds, every block's title information is valid UTF-8,
// and reading it twice answers nothing new the second time.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/charEncodings.h"
#include "rq/icyState.h"
#include "rq/streamInMemRef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t interval = 1 + (uint64_t{data[0]} << 8 | data[1]);
  const uint64_t readSize = 1 + data[2] * 37u;
  const uint8_t* stream = data + 3;
  const size_t streamSize = size - 3;

  // The audio bytes by a plain walk over the wire format.
  std::vector<uint8_t> expected;
  size_t at = 0;
  while (at < streamSize) {
    const size_t audio = std::min<size_t>(interval, streamSize - at);
    expected.insert(expected.end(), stream + at, stream + at + audio);
    at += audio;
    if (audio < interval || at >= streamSize) break;
    at += 1 + size_t{stream[at]} * 16;
  }

  RQ::icyState state(0);
  state.metaInterval = interval;
  RQ::streamInMemRef in(stream, streamSize);
  std::vector<uint8_t> delivered;
  std::vector<uint8_t> buffer(readSize);
  for (;;) {
    const uint64_t got = state.read(in, buffer.data(), readSize);
    delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
    FUZZ_CHECK(state.audioTotal == delivered.size());
    std::map<std::string, std::string> info;
    uint64_t position = 0;
    if (state.takeMetadata(info, position)) {
      FUZZ_CHECK(position <= delivered.size());
      for (const auto& [key, value] : info) {
        FUZZ_CHECK(key == "ARTIST" || key == "TITLE" || key == "URL");
        FUZZ_CHECK(!value.empty() && RQ::isValidUtf8(value.c_str()));
      }
      FUZZ_CHECK(!state.takeMetadata(info, position));
    }
    if (got < readSize) break;
  }
  FUZZ_CHECK(delivered == expected);
  return 0;
}
