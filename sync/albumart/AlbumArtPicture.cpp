#include "sync/albumart/AlbumArtPicture.h"

#include <algorithm>
#include <cstring>

#include "foundation/containers/XMemBuffer.h"
#include "image/CxImage.h"
#include "image/STPictureInfo.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The side a picture is decoded to when only whether it decodes matters.
constexpr uint32_t kCheckSide = 64;

// Decodes only what the header declares as a picture of an allowed size.
bool DecodeChecked(const XMemBuffer& bytes, uint32_t type, CxImage& image) {
  if (!bytes.data || bytes.size == 0 || bytes.size > 0xFFFFFFFFull)
    return false;
  const STPictureInfo info(bytes.data, static_cast<size_t>(bytes.size));
  if (!info.TypeName || info.Width == 0 || info.Height == 0 || !CxImage::SizeAllowed(info.Width, info.Height))
    return false;
  return image.Decode(bytes.data, static_cast<size_t>(bytes.size), type) && image.IsValid();
}

// The picture as JPEG into bytes; false (bytes unchanged) when that gave nothing.
bool EncodeJpeg(CxImage& image, XMemBuffer& bytes) {
  if (!image.IsValid())
    return false;
  if (!(image.IsIndexed() && image.IsGrayScale()))
    image.IncreaseBpp(24);
  image.SetJpegQuality(AlbumArtPicture::kJpegQuality);
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  bool replaced = false;
  if (image.Encode(encoded, size, CXIMAGE_FORMAT_JPG) && encoded && size > 0) {
    XMemBuffer jpeg;
    if (jpeg.Set(encoded, static_cast<uint64_t>(size))) {
      bytes = std::move(jpeg);
      replaced = true;
    }
  }
  CxImage::FreeMemory(encoded);
  return replaced;
}

}  // namespace

bool AlbumArtPicture::IsPng(const XMemBuffer& bytes) {
  return bytes.data && bytes.size >= sizeof(kPngSignature) &&
         std::memcmp(bytes.data, kPngSignature, sizeof(kPngSignature)) == 0;
}

bool AlbumArtPicture::PngToJpeg(XMemBuffer& bytes) {
  if (!IsPng(bytes))
    return false;
  CxImage image;
  if (!DecodeChecked(bytes, CXIMAGE_FORMAT_PNG, image))
    return false;
  return EncodeJpeg(image, bytes);
}

bool AlbumArtPicture::ReadyForFile(XMemBuffer& bytes) {
  if (IsPng(bytes))
    return PngToJpeg(bytes);
  CxImage image;
  // Decoded only to know that it decodes: at a reduced scale where its codec can.
  image.SetDecodeTargetSide(kCheckSide);
  return DecodeChecked(bytes, CXIMAGE_FORMAT_UNKNOWN, image);
}

AlbumArtPicture::ShrinkResult AlbumArtPicture::ShrinkToFit(XMemBuffer& bytes, uint32_t maxSide) {
  if (maxSide == 0)
    return ShrinkResult::Unchanged;
  CxImage image;
  // A picture far larger than the limit decodes at a reduced scale where its codec can.
  image.SetDecodeTargetSide(maxSide);
  if (!DecodeChecked(bytes, CXIMAGE_FORMAT_UNKNOWN, image))
    return ShrinkResult::Unchanged;
  const uint32_t width = image.GetWidth();
  const uint32_t height = image.GetHeight();
  if (width <= maxSide && height <= maxSide)
    return ShrinkResult::Unchanged;
  const double larger = static_cast<double>(std::max({width, height, 1u}));
  const double scale = static_cast<double>(maxSide) / larger;
  if (scale >= 1.0)
    return ShrinkResult::Unchanged;
  const int32_t newWidth = std::max(1, static_cast<int32_t>(static_cast<double>(width) * scale));
  const int32_t newHeight = std::max(1, static_cast<int32_t>(static_cast<double>(height) * scale));
  if (!image.Resample2(newWidth, newHeight, CxImage::IM_BICUBIC2, CxImage::OM_REPEAT, nullptr, false))
    return ShrinkResult::Unchanged;
  return EncodeJpeg(image, bytes) ? ShrinkResult::Resampled : ShrinkResult::ResampledNotEncoded;
}
