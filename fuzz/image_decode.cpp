// Album pictures from memory: JPEG, PNG and WebP through their decoders, and whatever
// decodes is resampled, widened and encoded again. The first input byte picks the format
// the caller claims (0 lets the decoder find it) and whether the decoder may reduce the
// picture for a small target (the scaled paths), the rest is the picture.
//  - a picture that decodes stays within the size limits and reads back its own pixels;
//  - resampling to half its size (at most 64 x 64, to keep runs fast) and encoding the
//    result as JPEG, PNG and WebP must work, and the encoded bytes must decode again.
#include <algorithm>
#include <cstdint>

#include "FuzzSupport.h"
#include "image/CxImage.h"
#include "image/STPictureInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kTypes[] = {CXIMAGE_FORMAT_UNKNOWN, CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG,
                                    CXIMAGE_FORMAT_WEBP};
  const uint32_t type = kTypes[data[0] % 4];
  // Pictures of many megapixels are valid and decode, slowly: they only make the runs
  // crawl, so the ones whose header admits it are left alone.
  const STPictureInfo header(data + 1, size - 1);
  if (static_cast<uint64_t>(header.Width) * header.Height > (4u << 20)) return 0;
  CxImage image;
  const uint32_t target = data[0] & 0x40 ? 8 : 0;
  image.SetDecodeTargetSide(target);
  image.Decode(data + 1, size - 1, type);
  if (!image.IsValid()) {
    FUZZ_CHECK(image.GetWidth() == 0 && image.GetHeight() == 0);
    return 0;
  }
  FUZZ_CHECK(CxImage::SizeAllowed(image.GetWidth(), image.GetHeight()));
  FUZZ_CHECK(static_cast<uint64_t>(image.GetWidth()) * image.GetHeight() <= CxImage::kMaxDecodedPixels);
  // A reduced picture keeps its larger side at twice the target at least.
  if (target != 0 && std::max(header.Width, header.Height) >= 4 * target)
    FUZZ_CHECK(std::max(image.GetWidth(), image.GetHeight()) >= 2 * target);
  FUZZ_CHECK(image.GetBpp() == 8 || image.GetBpp() == 24);
  (void)image.GetPixelColor(0, 0);
  (void)image.GetPixelColor(static_cast<int32_t>(image.GetWidth() - 1), static_cast<int32_t>(image.GetHeight() - 1));
  if (image.GetWidth() > 4096 || image.GetHeight() > 4096) return 0;

  const int32_t width = static_cast<int32_t>(std::min<uint32_t>(64, std::max<uint32_t>(1, image.GetWidth() / 2)));
  const int32_t height = static_cast<int32_t>(std::min<uint32_t>(64, std::max<uint32_t>(1, image.GetHeight() / 2)));
  image.SetMaxThreads(data[0] & 0x10 ? 4 : 0);
  FUZZ_CHECK(image.Resample2(width, height, CxImage::IM_BICUBIC2, CxImage::OM_REPEAT, nullptr, data[0] & 0x20));
  FUZZ_CHECK(image.GetWidth() == static_cast<uint32_t>(width) && image.GetHeight() == static_cast<uint32_t>(height));
  if (!image.IsGrayScale()) FUZZ_CHECK(image.IncreaseBpp(24));
  for (uint32_t target : {CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG, CXIMAGE_FORMAT_WEBP}) {
    uint8_t* buffer = nullptr;
    int32_t encodedSize = 0;
    FUZZ_CHECK(image.Encode(buffer, encodedSize, target));
    CxImage again(buffer, static_cast<size_t>(encodedSize), target);
    CxImage::FreeMemory(buffer);
    FUZZ_CHECK(again.IsValid());
    FUZZ_CHECK(again.GetWidth() == image.GetWidth() && again.GetHeight() == image.GetHeight());
  }
  return 0;
}
