#pragma once

#include <cstdint>

class XMemBuffer;

// Recoding of album-art pictures on their way to a device: PNG covers become JPEG (what
// every player shows), and pictures larger than the device wants are scaled down and
// stored as JPEG. Both write JPEG at quality 99 and raise colour pictures to 24 bits per
// pixel first; a grey-scale palette picture stays grey.
//
// The bytes come from music files and folders of any origin: a picture is decoded only
// after its header has declared a type and a size the picture library accepts.
class AlbumArtPicture {
public:
  static constexpr uint8_t kJpegQuality = 99;

  // True when bytes begin with the 8-byte PNG signature.
  static bool IsPng(const XMemBuffer& bytes);

  // A PNG picture turned into JPEG in place; false (bytes unchanged) when bytes are no
  // PNG, do not decode, or give no JPEG.
  static bool PngToJpeg(XMemBuffer& bytes);

  // Readies a picture to be stored as an image file of its own ("folder.jpg"): a PNG
  // becomes JPEG, any other picture stays as it is once it decoded. False when it does
  // not decode (damaged, or a header that declares a size no picture may have) or gives
  // no JPEG: such bytes are no picture a player shows, and are not stored.
  static bool ReadyForFile(XMemBuffer& bytes);

  // What ShrinkToFit did.
  enum class ShrinkResult {
    Unchanged,  // no picture, or none larger than the limit
    Resampled,  // scaled down, and bytes hold the JPEG of the smaller picture
    ResampledNotEncoded,  // scaled down, but no JPEG came out: bytes unchanged
  };
  // A picture wider or taller than maxSide scaled down, keeping its proportions, so that
  // its larger side is maxSide (each side at least 1 pixel), then stored as JPEG.
  // maxSide 0 means no limit.
  static ShrinkResult ShrinkToFit(XMemBuffer& bytes, uint32_t maxSide);
};
