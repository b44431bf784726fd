#pragma once

#include "image/CxImage.h"

// JPEG through libjpeg-turbo: grey pictures decode to an 8-bit grey palette, colour and
// CMYK ones to 24 bits.
class CxImageJPG : public CxImage {
public:
    CxImageJPG() : CxImage(CXIMAGE_FORMAT_JPG) {}
    bool Decode(CxFile* file);
    bool Encode(CxFile* file);
};
