#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Hand-built ID3v2 tags for the tests: headers, frames of each version, syncsafe sizes.
namespace id3test {

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Syncsafe(uint32_t v) {
  return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
          static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

inline Bytes BE(uint32_t v, int count) {
  Bytes out;
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// A tag header and body; size overrides the declared size when not ~0.
inline Bytes Tag(int version, uint8_t flags, const Bytes& body, uint32_t size = ~0u) {
  return Cat({B("ID3"), {static_cast<uint8_t>(version), 0, flags}, Syncsafe(size == ~0u ? body.size() : size), body});
}

inline Bytes Frame22(const std::string& id, const Bytes& body) { return Cat({B(id), BE(body.size(), 3), body}); }

inline Bytes Frame23(const std::string& id, const Bytes& body, uint8_t format = 0, uint32_t size = ~0u) {
  return Cat({B(id), BE(size == ~0u ? body.size() : size, 4), {0, format}, body});
}

inline Bytes Frame24(const std::string& id, const Bytes& body, uint8_t status = 0, uint8_t format = 0,
                     uint32_t size = ~0u) {
  return Cat({B(id), Syncsafe(size == ~0u ? body.size() : size), {status, format}, body});
}

// A text body in encoding 0 or 3: the encoding byte and the strings, zero-separated.
inline Bytes Text(uint8_t encoding, std::initializer_list<std::string> strings) {
  Bytes out{encoding};
  bool first = true;
  for (const std::string& s : strings) {
    if (!first) out.push_back(0);
    first = false;
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

}  // namespace id3test
