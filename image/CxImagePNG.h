#pragma once

#include "image/CxImage.h"

// PNG through libpng: palette pictures keep their palette (their transparency becomes the
// alpha plane), grey ones decode to an 8-bit grey palette, colour ones to 24 bits with an
// alpha plane when the file has one. 16-bit samples are scaled to 8.
class CxImagePNG : public CxImage {
public:
    CxImagePNG() : CxImage(CXIMAGE_FORMAT_PNG) {}
    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
};
