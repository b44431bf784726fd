#pragma once
// Reading the boxes of a small MP4 file held in memory: the tests of the Apple Lossless
// writer and encoder look at the bytes they wrote.

#include <cstdint>
#include <sstream>
#include <string>

namespace m4abox {

inline uint32_t Be32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size())
    return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

inline uint16_t Be16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(Be32(bytes, at) >> 16);
}

struct Box {
  size_t At = 0;  // offset of the header in the file
  uint32_t Size = 0;
  bool Found = false;
  // Offset of byte n of the box (from its header).
  size_t operator[](size_t n) const { return At + n; }
};

// The first box of a type among the boxes of [from, to).
inline Box Child(const std::string& file, size_t from, size_t to, const std::string& type) {
  size_t at = from;
  while (at + 8 <= to && at + 8 <= file.size()) {
    const uint32_t size = Be32(file, at);
    if (file.compare(at + 4, 4, type) == 0)
      return Box{at, size, true};
    if (size < 8)
      break;
    at += size;
  }
  return Box{};
}

// A path of boxes, "moov/trak/mdia"; inside the sample entry ("stsd/alac/alac") the
// fixed fields of each level are stepped over.
inline Box Find(const std::string& file, const std::string& path) {
  size_t from = 0, to = file.size();
  Box box;
  std::stringstream parts(path);
  std::string type;
  std::string parent;
  while (std::getline(parts, type, '/')) {
    box = Child(file, from, to, type);
    if (!box.Found)
      return box;
    size_t skip = 8;
    if (type == "stsd")
      skip = 16;  // version and flags, entry count
    else if (type == "alac" && parent == "stsd")
      skip = 36;  // the sample entry's audio fields
    else if (type == "dref")
      skip = 16;
    from = box.At + skip;
    to = box.At + box.Size;
    parent = type;
  }
  return box;
}

}  // namespace m4abox
