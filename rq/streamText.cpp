#include "rq/streamText.h"

#include <algorithm>

#include "rq/exceptions.h"
#include "rq/fileIn.h"
#include "rq/streamIn.h"
#include "rq/streamOut.h"
#include "rq/utf8BomLength.h"

namespace RQ {

bool readLine(streamIn& in, std::string& text, size_t maxLength) {
  std::string line;
  for (;;) {
    char c;
    if (in.read(&c, 1) == 0) {
      text = std::move(line);
      return false;
    }
    if (c == '\r') continue;
    if (c == '\n') {
      text = std::move(line);
      return true;
    }
    if (line.size() >= maxLength) throw invalid_input();
    line.push_back(c);
  }
}

std::string readLineOrThrow(streamIn& in, size_t maxLength) {
  std::string line;
  if (!readLine(in, line, maxLength)) throw invalid_input();
  return line;
}

namespace {

constexpr uint64_t kFirstBuffer = 1024;

// Reads up to maxLength bytes into buffer, growing it as readAll describes. With
// stripMark, a leading byte-order mark is taken out as soon as three bytes are in.
void readGrowing(streamIn& in, std::vector<unsigned char>& buffer, uint64_t maxLength, bool stripMark) {
  buffer.assign(static_cast<size_t>(std::min(maxLength, kFirstBuffer)), 0);
  size_t used = 0;
  bool markChecked = !stripMark;
  for (;;) {
    if (!markChecked && used > 2) {
      markChecked = true;
      const size_t mark = utf8BomLength(buffer.data(), used);
      if (mark != 0) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(mark));
        buffer.resize(buffer.size() + mark);
        used -= mark;
      }
    }
    if (used == buffer.size()) {
      if (used >= maxLength) break;
      buffer.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(used * 2, 1), maxLength)));
    }
    const uint64_t got = in.read(buffer.data() + used, buffer.size() - used);
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  buffer.resize(used);
}

}  // namespace

void readAll(streamIn& in, std::vector<unsigned char>& bytes, uint64_t maxLength) {
  readGrowing(in, bytes, maxLength, false);
}

std::string readAllText(streamIn& in, uint64_t maxLength, bool stripMark) {
  std::vector<unsigned char> bytes;
  readGrowing(in, bytes, maxLength, stripMark);
  return std::string(bytes.begin(), bytes.end());
}

void readRest(fileIn& in, std::vector<unsigned char>& bytes, uint64_t maxLength) {
  const uint64_t size = in.getSize();
  const uint64_t position = in.getPosition();
  const uint64_t rest = position < size ? size - position : 0;
  const uint64_t n = std::min(maxLength, rest);
  bytes.resize(static_cast<size_t>(n));
  in.readExact(bytes.data(), n);
}

void readWhole(fileIn& in, std::vector<unsigned char>& bytes, uint64_t maxLength) {
  in.seek(0);
  readRest(in, bytes, maxLength);
}

std::vector<unsigned char> readWhole(fileIn& in, uint64_t maxLength) {
  std::vector<unsigned char> bytes;
  readWhole(in, bytes, maxLength);
  return bytes;
}

uint64_t copyStream(streamIn& in, streamOut& out, uint64_t maxCount, size_t bufferSize) {
  std::vector<unsigned char> buffer(std::max<size_t>(bufferSize, 1));
  uint64_t copied = 0;
  while (copied < maxCount) {
    in.waitReadable();
    const uint64_t want = std::min<uint64_t>(buffer.size(), maxCount - copied);
    const uint64_t got = in.readAvailable(buffer.data(), want);
    if (got == 0) break;
    out.write(buffer.data(), got);
    copied += got;
  }
  return copied;
}

}  // namespace RQ
