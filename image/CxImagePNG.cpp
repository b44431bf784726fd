/*
 * PNG pictures are read from a memory copy of the file and written straight to the output file,
 * both through libpng. Decode asks ReductionFactor whether the picture is kept whole or shrunk; a
 * shrunk one goes through DecodeReduced, which averages blocks row by row without holding the full
 * picture. Encode picks the colour type from the picture's palette and alpha. Both share one error
 * path: OnPngError stores the message and jumps to the setjmp of the running method, which frees
 * the libpng structs and returns false. PngFunctions::Load has to succeed before the first libpng
 * call in either.
 */
#include "image/CxImagePNG.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

#include "image/CxFile.h"
#include "image/CxImageCodecInput.h"
#include "image/PngFunctions.h"

namespace {

// A read cursor over the bytes Decode holds; position never passes size, so the subtraction in
// ReadFromMemory cannot wrap.
struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// Lives in the frame of Decode or Encode, which zero it: an empty text after a jump means libpng
// reported nothing, and a general message is used.
struct PngErrorText {
    char text[256];
};

// libpng requires that this does not return. The message is copied first, cut to 255 characters if
// longer, because the caller's string may not outlive the jump.
void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof(error->text), "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

// Warnings are dropped, so a picture libpng can still decode is accepted; its default handler
// would print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->position) png_error(png, "PNG data ends early");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

// libpng ignores any result here, so a failed write has to be raised as an error to reach Encode's
// setjmp.
void WriteToFile(png_structp png, png_bytep data, png_size_t count) {
    auto* file = static_cast<CxFile*>(png_get_io_ptr(png));
    if (!file->Write(data, count)) png_error(png, "cannot write the PNG data");
}

// A null flush function would make libpng fall back to its own, which takes the io pointer for a
// FILE*, and here it is a CxFile.
void FlushNothing(png_structp) {}

}  // namespace

bool CxImagePNG::Decode(CxFile* file) {
    std::vector<uint8_t> bytes;
    if (!ReadPictureBytes(file, kMaxPictureFileBytes, bytes, m_lastError)) return false;
    if (!PngFunctions::Load(&m_lastError)) return false;
    // This looks at the buffer without moving the source's position, so libpng later reads and
    // checks the signature itself from byte 0.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        m_lastError = "Not a PNG file";
        return false;
    }
    PngErrorText error{};
    PngSource source{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (!png) {
        m_lastError = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Everything that owns memory is declared before setjmp: a libpng error jumps back over
    // the frames in between without running destructors.
    std::vector<RGBQUAD> quads(256);
    // Starts fully opaque because tRNS may list fewer entries than the palette: with 3 values
    // given, indexes 3 and up keep 255.
    std::vector<uint8_t> paletteAlpha(256, 255);
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    std::vector<uint64_t> sums;
    // Every later png_error lands here, including those raised by this class. A null info skips
    // setjmp and takes the same exit. Destroy is needed because the error may strike after Create,
    // with only some of the rows stored.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        m_lastError = error.text[0] ? error.text : "PNG decoding failed";
        Destroy();
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    // Text and other ancillary chunks are not kept: cap what libpng may buffer for them.
    png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!SizeAllowed(width, height)) png_error(png, "PNG picture too large");
    // 1 keeps the full size, more than 1 shrinks while reading, and 0 means an interlaced picture
    // too large to hold.
    const uint32_t factor = ReductionFactor(width, height, interlace != PNG_INTERLACE_NONE);
    if (factor == 0) png_error(png, "PNG picture too large");
    if (factor > 1) {
        // The vectors are passed in rather than made there: a libpng error inside DecodeReduced
        // jumps over its frame, and these are still released when Decode returns.
        DecodeReduced(png, info, factor, sums, pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }

    const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
    const bool grey = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;

    if (depth == 16) png_set_scale_16(png);
    // Palette indexes are only unpacked to a byte each, never scaled, or they would point at other
    // colours. Grey levels are stretched to the full range: a 2-bit level 1 becomes 85.
    if (palette || grey) {
        // One byte per index or grey level; the palette's transparency is read by hand.
        if (depth < 8) png_set_packing(png);
        if (grey && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (grey && transparency) png_set_tRNS_to_alpha(png);
    } else {
        if (transparency) png_set_tRNS_to_alpha(png);
        png_set_bgr(png);
    }
    png_set_interlace_handling(png);
    // Transformations must be requested before this call; the channel count and row size read next
    // describe the rows after them, such as 2 channels for grey with transparency.
    png_read_update_info(png, info);
    const size_t channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);

    // Create's message survives the jump: OnPngError copies it to error.text, and the setjmp
    // branch puts it back in m_lastError.
    if (!Create(width, height, (palette || grey) ? 8 : 24, CXIMAGE_FORMAT_PNG)) png_error(png, m_lastError.c_str());
    if (palette) {
        png_colorp colors = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colors, &count);
        // A PLTE may be shorter than 256 entries; the rest stay black, so every index byte still
        // has an entry.
        for (int i = 0; i < count && i < 256; ++i) quads[i] = RGBQUAD{colors[i].blue, colors[i].green, colors[i].red, 0};
        SetPalette(quads.data(), 256);
    }
    if (alpha && !AlphaCreate()) png_error(png, "out of memory");
    if (palette && transparency) {
        png_bytep trans = nullptr;
        int count = 0;
        png_get_tRNS(png, info, &trans, &count, nullptr);
        for (int i = 0; i < count && i < 256; ++i) paletteAlpha[i] = trans[i];
    }

    // PNG rows run from the top and the picture's rows from the bottom: with height 100, file row
    // 0 goes to row 99. Alpha goes to its own plane, not between the colours.
    auto storeRow = [&](uint32_t y, const uint8_t* src) {
        uint32_t row = height - 1 - y;
        uint8_t* dst = GetBits(row);
        uint8_t* alphaRow = alpha ? AlphaGetRow(row) : nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = src + x * channels;
            if (palette) {
                dst[x] = p[0];
                if (alphaRow) alphaRow[x] = paletteAlpha[p[0]];
            } else if (grey) {
                dst[x] = p[0];
                if (alphaRow) alphaRow[x] = channels > 1 ? p[1] : 255;
            } else {
                dst[3 * x] = p[0];
                dst[3 * x + 1] = p[1];
                dst[3 * x + 2] = p[2];
                if (alphaRow) alphaRow[x] = channels > 3 ? p[3] : 255;
            }
        }
    };
    if (interlace == PNG_INTERLACE_NONE) {
        pixels.resize(rowBytes);
        for (uint32_t y = 0; y < height; ++y) {
            png_read_row(png, pixels.data(), nullptr);
            storeRow(y, pixels.data());
        }
    } else {
        // An interlaced picture is final only after its last pass.
        pixels.resize(rowBytes * height);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
        png_read_image(png, rows.data());
        for (uint32_t y = 0; y < height; ++y) storeRow(y, rows[y]);
    }
    // Chunks after the pixels are of no use here; a file cut behind them still decodes.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The reduction starts from the target side and then grows until the result fits the decoded
// limit. For 8000 x 6000 with target 500, 8000 reaches 4 x 500, so the factor is 8000 / 1000 = 8
// and the result 1000 x 750. Below four times the target the factor starts at 1. Rounding the
// division down keeps the larger side at no less than twice the target at this stage.
uint32_t CxImagePNG::ReductionFactor(uint32_t width, uint32_t height, bool interlaced) const {
    const uint64_t w = width, h = height;
    uint64_t factor = 1;
    const uint64_t larger = std::max(w, h);
    if (m_decodeTargetSide > 0 && larger >= 4ull * m_decodeTargetSide) factor = larger / (2ull * m_decodeTargetSide);
    // Sides are rounded up exactly as DecodeReduced does it, so the limit is tested against the
    // size really created.
    auto pixels = [&](uint64_t f) { return ((w + f - 1) / f) * ((h + f - 1) / f); };
    while (pixels(factor) > kMaxDecodedPixels) ++factor;
    // An interlaced picture is whole only after its last pass: it cannot be reduced while
    // it is read, and is refused when it is too large to hold.
    if (interlaced && factor > 1) return w * h > kMaxDecodedPixels ? 0 : 1;
    return static_cast<uint32_t>(factor);
}

// Averages each factor x factor block into one pixel, holding one source row and one row of sums.
// It must run after png_read_info and before any transformation is set; errors leave through
// Decode's setjmp, and Decode also destroys the structs.
void CxImagePNG::DecodeReduced(png_structp png, png_infop info, uint32_t factor, std::vector<uint64_t>& sums,
                               std::vector<uint8_t>& row) {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Every row as 8-bit blue, green, red and alpha, whatever the file holds.
    if (depth == 16) png_set_scale_16(png);
    // Turns palette indexes into colours, low-depth grey into 8 bits and tRNS into an alpha
    // channel; the filler below then supplies opaque alpha where there is none.
    png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, info);
    // The loop below steps four bytes a pixel, so any other row size would mix up channels or
    // overrun the row.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "PNG row layout not supported");

    // Rounded up so that edge pixels are kept: width 10 with factor 4 gives 3 columns, the last
    // averaging only 2 source columns.
    const uint32_t outWidth = (width + factor - 1) / factor, outHeight = (height + factor - 1) / factor;
    // A grey picture stays grey: one byte a pixel under a grey palette.
    const bool grey = colorType == PNG_COLOR_TYPE_GRAY && !alpha;
    if (!Create(outWidth, outHeight, grey ? 8 : 24, CXIMAGE_FORMAT_PNG)) png_error(png, m_lastError.c_str());
    if (alpha && !AlphaCreate()) png_error(png, "out of memory");
    // Per output pixel: blue, green and red weighted by alpha, then plain, then alpha and
    // the pixel count.
    constexpr size_t kSums = 8;
    row.resize(static_cast<size_t>(width) * 4);
    sums.assign(static_cast<size_t>(outWidth) * kSums, 0);
    for (uint32_t y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row.data() + static_cast<size_t>(x) * 4;
            uint64_t* s = sums.data() + static_cast<size_t>(x / factor) * kSums;
            for (int c = 0; c < 3; ++c) {
                // The sums need 64 bits: at up to 255 * 255 a pixel, a block of some 66,000 pixels
                // would overflow 32.
                s[c] += static_cast<uint64_t>(p[c]) * p[3];
                s[3 + c] += p[c];
            }
            s[6] += p[3];
            s[7] += 1;
        }
        // A block row is written out after its last source row, or at the picture's end when the
        // block is cut short. With height 10 and factor 4 that is after y = 3, 7 and 9, filling
        // output rows 2, 1 and 0.
        if ((y + 1) % factor != 0 && y + 1 != height) continue;
        const uint32_t outRow = outHeight - 1 - y / factor;
        uint8_t* dst = GetBits(outRow);
        uint8_t* alphaRow = alpha ? AlphaGetRow(outRow) : nullptr;
        for (uint32_t x = 0; x < outWidth; ++x) {
            const uint64_t* s = sums.data() + static_cast<size_t>(x) * kSums;
            const uint64_t count = std::max<uint64_t>(1, s[7]);
            // Colours under transparency do not count where anything is opaque.
            for (int c = 0; c < (grey ? 1 : 3); ++c)
                dst[(grey ? 1 : 3) * x + c] =
                    static_cast<uint8_t>(s[6] > 0 ? (s[c] + s[6] / 2) / s[6] : (s[3 + c] + count / 2) / count);
            // Alpha is averaged over all pixels, the colours only by their alpha: one opaque white
            // and one clear black pixel give white at alpha 128, not grey.
            if (alphaRow) alphaRow[x] = static_cast<uint8_t>((s[6] + count / 2) / count);
        }
        std::fill(sums.begin(), sums.end(), 0);
    }
}

bool CxImagePNG::Encode(CxFile* file) {
    if (!IsValid()) {
        m_lastError = "invalid image";
        return false;
    }
    if (!PngFunctions::Load(&m_lastError)) return false;
    PngErrorText error{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (!png) {
        m_lastError = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    const bool alpha = AlphaIsValid();
    const bool indexed = IsIndexed() && m_bpp == 8;
    const bool grey = IsGrayScale() && !alpha;
    // Alpha always leads to RGBA, even for an indexed picture. One-byte rows need 8-bit indexes;
    // indexed pictures of other depths are written as RGB.
    const int colorType = indexed && grey ? PNG_COLOR_TYPE_GRAY
                          : indexed && !alpha ? PNG_COLOR_TYPE_PALETTE
                          : alpha            ? PNG_COLOR_TYPE_RGB_ALPHA
                                             : PNG_COLOR_TYPE_RGB;
    const size_t channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<uint8_t> row(static_cast<size_t>(m_width) * channels);
    std::vector<png_color> colors;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        m_lastError = error.text[0] ? error.text : "PNG encoding failed";
        return false;
    }
    png_set_write_fn(png, file, WriteToFile, FlushNothing);
    png_set_IHDR(png, info, m_width, m_height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (const RGBQUAD& c : m_palette) colors.push_back(png_color{c.rgbRed, c.rgbGreen, c.rgbBlue});
        png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    }
    png_write_info(png, info);
    for (uint32_t y = 0; y < m_height; ++y) {
        int32_t sy = static_cast<int32_t>(m_height - 1 - y);
        for (uint32_t x = 0; x < m_width; ++x) {
            int32_t sx = static_cast<int32_t>(x);
            if (channels == 1) {
                row[x] = GetPixelIndex(sx, sy);
                // The level comes from the palette, since a grey palette need not run in order: if
                // entry 0 is white, index 0 must be written as 255.
                if (colorType == PNG_COLOR_TYPE_GRAY) row[x] = GetPaletteColor(row[x]).rgbRed;
            } else {
                RGBQUAD c = GetPixelColor(sx, sy, true);
                uint8_t* p = row.data() + x * channels;
                p[0] = c.rgbRed;
                p[1] = c.rgbGreen;
                p[2] = c.rgbBlue;
                if (channels == 4) p[3] = c.rgbReserved;
            }
        }
        png_write_row(png, row.data());
    }
    // Writes the closing IEND chunk; without it the file would be incomplete.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
