#include "tags/VorbisPicture.h"

#include <cstring>
#include <limits>
#include <string>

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
  // What the picture's own header says (WebP, AVIF, BMP, TIFF among them); then the
  // signatures alone, for a picture whose header is cut or damaged.
  const char* probed = STPictureInfo(data, static_cast<size_t>(length)).MimeType();
  if (*probed != 0)
    return probed;
  if (length >= 8 && std::memcmp(data, kPNG, 8) == 0)
    return "image/png";
  if (length >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return "image/gif";
  if (length >= 2 && data[0] == 0xFF && (data[1] == 0xFE || data[1] == 0xD8))
    return "image/jpeg";
  return "";
}

namespace {

// Entries of the PLTE chunk of a PNG with colour type 3; chunks are walked only as far
// as the bytes go.
uint32_t PNGPaletteEntries(const uint8_t* data, uint64_t length) {
  uint64_t at = 8;
  while (at + 8 <= length) {
    const uint64_t size = BE32(data + at);
    const uint8_t* type = data + at + 4;
    if (std::memcmp(type, "PLTE", 4) == 0)
      return static_cast<uint32_t>(size / 3);
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
      break;
    at += 12 + size;
  }
  return 0;
}

}  // namespace

VorbisPicture::STDimensions VorbisPicture::DimensionsOf(const uint8_t* data, uint64_t length) {
  STDimensions d;
  if (data == nullptr || length == 0)
    return d;
  const STPictureInfo info(data, length);
  if (info.TypeName == nullptr || info.Width == 0 || info.Height == 0 || info.BitsPerPixel == 0)
    return d;
  const std::string type = info.TypeName;
  uint32_t depth = info.BitsPerPixel;
  uint32_t colours = 0;
  if (type == "GIF") {
    // The global colour table: present by the top bit of the flags, 2^(n+1) entries.
    if (length < 11 || (data[10] & 0x80) == 0)
      return d;
    depth = 24;
    colours = 1u << ((data[10] & 7) + 1);
  } else if (type == "PNG" && length > 25 && data[25] == 3) {
    // A palette's entries are 24-bit colours, whatever the bits per index.
    colours = PNGPaletteEntries(data, length);
    if (colours == 0)
      return d;
    depth = 24;
  } else if (type == "BMP" && depth <= 8) {
    // A palette of its own, which the probe does not count.
    return d;
  } else if (type == "TIFF") {
    return d;
  }
  d.Width = info.Width;
  d.Height = info.Height;
  d.Depth = depth;
  d.Colours = colours;
  return d;
}

bool VorbisPicture::BuildHead(uint32_t type, const XStr& description, const uint8_t* data, uint64_t length,
                              XMemBuffer& out) {
  XStr text(description);
  const char* utf8 = text.GetUTF8();
  const uint64_t d = std::strlen(utf8);
  const char* mime = MimeTypeOf(data, length);
  const uint64_t m = std::strlen(mime);
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (length > kMax || d > kMax || length + m + d + kFixedBytes > kMax)
    return false;
  if (!out.Alloc(m + d + kFixedBytes))
    return false;
  std::memset(out.data, 0, out.size);
  const STDimensions dimensions = DimensionsOf(data, length);
  uint8_t* p = out.data;
  PutBE32(p, type);
  PutBE32(p + 4, static_cast<uint32_t>(m));
  std::memcpy(p + 8, mime, m);
  p += 8 + m;
  PutBE32(p, static_cast<uint32_t>(d));
  std::memcpy(p + 4, utf8, d);
  p += 4 + d;
  PutBE32(p, dimensions.Width);
  PutBE32(p + 4, dimensions.Height);
  PutBE32(p + 8, dimensions.Depth);
  PutBE32(p + 12, dimensions.Colours);
  PutBE32(p + 16, static_cast<uint32_t>(length));
  return true;
}

bool VorbisPicture::Build(uint32_t type, const XStr& description, const uint8_t* data, uint64_t length,
                          XMemBuffer& out) {
  XMemBuffer head;
  if (!BuildHead(type, description, data, length, head) || !out.Alloc(head.size + length))
    return false;
  std::memcpy(out.data, head.data, head.size);
  if (length != 0)
    std::memcpy(out.data + head.size, data, length);
  return true;
}
