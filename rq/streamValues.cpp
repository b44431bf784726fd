#include "rq/streamValues.h"

#include <algorithm>
#include <cstring>

#include "rq/exceptions.h"
#include "rq/sizeToUInt32.h"
#include "rq/streamIn.h"
#include "rq/streamOut.h"

namespace RQ {

namespace {
template <size_t N>
void readBytes(streamIn& in, unsigned char (&b)[N]) {
  in.readExact(b, N);
}
}  // namespace

uint8_t readU8(streamIn& in) {
  unsigned char b[1];
  readBytes(in, b);
  return b[0];
}

uint16_t readU16LE(streamIn& in) {
  unsigned char b[2];
  readBytes(in, b);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t readU16BE(streamIn& in) {
  unsigned char b[2];
  readBytes(in, b);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t readU32LE(streamIn& in) {
  unsigned char b[4];
  readBytes(in, b);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t readU32BE(streamIn& in) {
  unsigned char b[4];
  readBytes(in, b);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) | (static_cast<uint32_t>(b[2]) << 8) |
         static_cast<uint32_t>(b[3]);
}

void writeU32LE(streamOut& out, uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  out.write(b, 4);
}

void writeU32BE(streamOut& out, uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  out.write(b, 4);
}

void writeLength32LE(streamOut& out, uint64_t size) { writeU32LE(out, sizeToUInt32(size)); }

void writeLength32BE(streamOut& out, uint64_t size) { writeU32BE(out, sizeToUInt32(size)); }

std::string readCString(streamIn& in, size_t maxLength) {
  std::string text;
  for (;;) {
    char c;
    in.readExact(&c, 1);
    if (c == 0) return text;
    if (text.size() >= maxLength) throw invalid_input();
    text.push_back(c);
  }
}

std::string readString32(streamIn& in, size_t maxLength) {
  const uint32_t length = readU32LE(in);
  if (length > maxLength) throw invalid_input();
  // Grown piece by piece with what arrives: a hostile length cannot reserve memory that
  // the stream never fills.
  constexpr size_t kPiece = 65536;
  std::string text;
  while (text.size() < length) {
    const size_t piece = std::min<size_t>(kPiece, length - text.size());
    const size_t at = text.size();
    text.resize(at + piece);
    in.readExact(&text[at], piece);
  }
  return text;
}

void writeString32(streamOut& out, const char* text) {
  const size_t length = std::strlen(text);
  writeLength32LE(out, length);
  if (length != 0) out.write(text, length);
}

void writeStringMap(streamOut& out, const std::map<std::string, std::string>& map) {
  for (const auto& [key, value] : map) {
    if (key.empty()) continue;
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) throw invalid_input();
  }
  const char zero = 0;
  for (const auto& [key, value] : map) {
    if (key.empty()) continue;
    out.write(key.data(), key.size());
    out.write(&zero, 1);
    out.write(value.data(), value.size());
    out.write(&zero, 1);
  }
  out.write(&zero, 1);
}

std::map<std::string, std::string> readStringMap(streamIn& in, uint64_t maxTotal, size_t maxEntries) {
  // Each text is capped, and so are all of them together and the count of entries: a
  // hostile stream of many small entries must not grow the map without bound.
  std::map<std::string, std::string> map;
  uint64_t total = 0;
  size_t entries = 0;
  auto next = [&] {
    const uint64_t left = maxTotal - total;
    const size_t cap = static_cast<size_t>(std::min<uint64_t>(kStringMapMaxString, left));
    std::string text = readCString(in, cap);
    total += text.size();
    return text;
  };
  for (;;) {
    std::string key = next();
    if (key.empty()) return map;
    if (++entries > maxEntries) throw invalid_input();
    std::string value = next();
    map[std::move(key)] = std::move(value);
  }
}

}  // namespace RQ
