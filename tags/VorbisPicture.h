#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

class XMemBuffer;

// The picture record of FLAC's PICTURE metadata block, which Vorbis comments also carry
// base64-encoded under METADATA_BLOCK_PICTURE: big-endian 32-bit fields, the MIME type,
// the description, the sizes and the picture data. Parse never trusts the stated
// lengths: every check is done in 64 bits against the bytes that are really there.
class VorbisPicture {
 public:
  // Fixed fields of a record: type, three lengths, width, height, depth, colours.
  static constexpr uint64_t kFixedBytes = 32;

  struct STParsed {
    uint32_t Type = 0;
    XStr Description;
    const uint8_t* Data = nullptr;
    uint64_t DataLength = 0;
  };

  // True when bytes[0..length) hold one whole record: at least the fixed fields, and
  // the MIME type, the description and the picture data each within what is left.
  static bool Parse(const uint8_t* bytes, uint64_t length, STParsed& picture);
  // The picture's MIME type by its bytes ("image/jpeg", "image/png", "image/gif",
  // "image/bmp", "image/webp", "image/tiff", "image/avif", "image/heic", "image/jxl");
  // empty for bytes of no picture type known here.
  static const char* MimeTypeOf(const uint8_t* data, uint64_t length);
  // Width, height, colour depth (bits per pixel) and colour count of a record: the header
  // probe's figures, in the form FLAC's and Opus's own tools write and check them (an
  // indexed picture, GIF or PNG with a palette, counts the 24 bits of its palette's
  // colours and their number; any other picture 0 colours). All four are 0 for a picture
  // whose figures are not all known: the record allows that, not a half-filled one.
  struct STDimensions {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Depth = 0;
    uint32_t Colours = 0;
  };
  static STDimensions DimensionsOf(const uint8_t* data, uint64_t length);
  // A whole record for picture data: the MIME type by its bytes, the dimensions above.
  // False when memory ran out or a field is too large for 32 bits.
  static bool Build(uint32_t type, const XStr& description, const uint8_t* data, uint64_t length, XMemBuffer& out);
  // The bytes of that record before the picture data (out), the data following them
  // unchanged: a writer can put the record out without a copy of the picture. Same
  // failures as Build.
  static bool BuildHead(uint32_t type, const XStr& description, const uint8_t* data, uint64_t length,
                        XMemBuffer& out);
};
