#pragma once

#include "image/CxImage.h"

// WebP through libwebp. Decoding gives 24 bits, with an alpha plane when the file has
// one; encoding is lossy, at the picture's JPEG quality.
class CxImageWebP : public CxImage {
public:
    // Larger files are refused before they are read: no album picture comes near it.
    static constexpr int64_t kMaxFileBytes = 64ll * 1024 * 1024;

    CxImageWebP() : CxImage(CXIMAGE_FORMAT_WEBP) {}
    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
};
