#include "tags/VorbisPicture.h"

#include <cstring>
#include <limits>

#include "foundation/containers/XMemBuffer.h"
#include "image/STPictureInfo.h"

namespace {

uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

bool VorbisPicture::Parse(const uint8_t* bytes, uint64_t length, STParsed& picture) {
  picture = STParsed();
  if (bytes == nullptr || length < kFixedBytes)
    return false;
  // Every length is read from the file: each is checked against what is left before it
  // is used, so no sum of them can wrap or point past the record.
  uint64_t left = length - kFixedBytes;
  const uint64_t mime = BE32(bytes + 4);
  if (mime > left)
    return false;
  left -= mime;
  const uint8_t* at = bytes + 8 + mime;
  const uint64_t description = BE32(at);
  if (description > left)
    return false;
  left -= description;
  const uint8_t* descriptionBytes = at + 4;
  at = descriptionBytes + description;
  const uint64_t data = BE32(at + 16);
  if (data > left)
    return false;
  picture.Type = BE32(bytes);
  picture.Description = XStr::FromUTF8N(reinterpret_cast<const char*>(descriptionBytes), description);
  picture.Data = at + 20;
  picture.DataLength = data;
  return true;
}

const char* VorbisPicture::MimeTypeOf(const uint8_t* data, uint64_t length) {
  static const uint8_t kPNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data == nullptr)
    return "";
  if (length >= 8 && std::memcmp(data, kPNG, 8) == 0)
    return "image/png";
  if (length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return "image/gif";
  if (length >= 2 && data[0] == 0xFF && (data[1] == 0xFE || data[1] == 0xD8))
    return "image/jpeg";
  return "";
}

bool VorbisPicture::Build(uint32_t type, const XStr& description, const uint8_t* data, uint64_t length,
                          XMemBuffer& out) {
  XStr text(description);
  const char* utf8 = text.GetUTF8();
  const uint64_t d = std::strlen(utf8);
  const char* mime = MimeTypeOf(data, length);
  const uint64_t m = std::strlen(mime);
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (length > kMax || d > kMax || length + m + d + kFixedBytes > kMax)
    return false;
  if (!out.Alloc(length + m + d + kFixedBytes))
    return false;
  std::memset(out.data, 0, out.size);
  STPictureInfo info;
  if (data != nullptr && length != 0)
    info = STPictureInfo(data, length);
  uint8_t* p = out.data;
  PutBE32(p, type);
  PutBE32(p + 4, static_cast<uint32_t>(m));
  std::memcpy(p + 8, mime, m);
  p += 8 + m;
  PutBE32(p, static_cast<uint32_t>(d));
  std::memcpy(p + 4, utf8, d);
  p += 4 + d;
  PutBE32(p, info.Width);
  PutBE32(p + 4, info.Height);
  PutBE32(p + 16, static_cast<uint32_t>(length));
  if (length != 0)
    std::memcpy(p + 20, data, length);
  return true;
}
