#pragma once

#include <cstdint>
#include <vector>

#include "image/CxImage.h"

struct png_struct_def;
struct png_info_def;

// PNG through libpng: palette pictures keep their palette (their transparency becomes the
// alpha plane), grey ones decode to an 8-bit grey palette, colour ones to 24 bits with an
// alpha plane when the file has one. 16-bit samples are scaled to 8.
class CxImagePNG : public CxImage {
public:
    CxImagePNG() : CxImage(CXIMAGE_FORMAT_PNG) {}
    bool Decode(CxFile* file);
    bool Encode(CxFile* file);

private:
    // The box a picture is reduced by while it is read (its side divided by the factor):
    // 1 for none, 0 when it is too large and cannot be reduced.
    uint32_t ReductionFactor(uint32_t width, uint32_t height, bool interlaced) const;
    // Reads the rows as blue-green-red-alpha and keeps the mean of every factor x factor
    // box, in true colour, with an alpha plane when the file has transparency.
    void DecodeReduced(png_struct_def* png, png_info_def* info, uint32_t factor, std::vector<uint64_t>& sums,
                       std::vector<uint8_t>& row);
};
