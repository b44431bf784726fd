// Driver of the album-art benchmark (bench/image/run.sh): decodes a picture file, resizes
// it the way the tag processing and the sync workers do (bicubic, edges repeated, with
// averaging) and writes it as JPEG at the given quality.
//
//   image_bench [-scaled] IN.jpg OUT.jpg WIDTH HEIGHT QUALITY [THREADS]
//
// THREADS sets the resampler's thread allowance; without it the resampler stays on the
// calling thread, as it does for every caller of the system. -scaled lets the decoder
// reduce the picture towards the larger of WIDTH and HEIGHT first, as the sync's art
// resize does (JPEG by its DCT scaling).
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/text/XStr.h"
#include "image/CxImage.h"

int main(int argc, char** argv) {
  const bool scaled = argc > 1 && std::strcmp(argv[1], "-scaled") == 0;
  if (scaled) {
    --argc;
    ++argv;
  }
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: image_bench [-scaled] IN OUT WIDTH HEIGHT QUALITY [THREADS]\n");
    return 2;
  }
  CxImage image;
  if (scaled) image.SetDecodeTargetSide(static_cast<uint32_t>(std::max(std::atoi(argv[3]), std::atoi(argv[4]))));
  if (!image.Load(XStr::FromUTF8(argv[1]).p, CXIMAGE_FORMAT_UNKNOWN)) {
    std::fprintf(stderr, "image_bench: %s: %s\n", argv[1], image.GetLastError());
    return 1;
  }
  if (argc == 7) image.SetMaxThreads(static_cast<uint32_t>(std::atoi(argv[6])));
  if (!image.Resample2(std::atoi(argv[3]), std::atoi(argv[4]), CxImage::IM_BICUBIC2, CxImage::OM_REPEAT)) {
    std::fprintf(stderr, "image_bench: resampling failed: %s\n", image.GetLastError());
    return 1;
  }
  if (!image.IsGrayScale()) image.IncreaseBpp(24);
  image.SetJpegQuality(static_cast<uint8_t>(std::atoi(argv[5])));
  if (!image.Save(XStr::FromUTF8(argv[2]).p, CXIMAGE_FORMAT_JPG)) {
    std::fprintf(stderr, "image_bench: %s: %s\n", argv[2], image.GetLastError());
    return 1;
  }
  return 0;
}
