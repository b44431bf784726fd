/*
 * Moves WebP pictures between a CxFile and the pixel storage inherited from CxImage. Decode reads
 * from the file's current position to its end into one buffer, checks the container, asks libwebp
 * for the size and alpha, and decodes at the size DecodedSize gives. Encode hands libwebp the
 * stored rows directly when they are plain 24-bit, and a BGRA copy otherwise. Both load the
 * function table before their first libwebp call and give the buffers libwebp allocated back to
 * it.
 */
#include "image/CxImageWebP.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>

#include "image/CxFile.h"
#include "image/WebPFunctions.h"

bool CxImageWebP::Decode(CxFile* file) {
    int64_t size = file->Size() - file->Tell();
    if (size < 12 || size > kMaxFileBytes) {
        m_lastError = "Not a WebP file";
        return false;
    }
    // Only the 12-byte container header is read at first, so a file of another kind is refused
    // before up to 64 MiB is allocated for it.
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(12);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (file->Read(bytes.data(), 12) != 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WEBP", 4) != 0) {
        m_lastError = "Not a WebP file";
        return false;
    }
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        m_lastError = "out of memory";
        return false;
    }
    // The resize kept the header in front, so the rest goes in at offset 12 and libwebp gets the
    // container whole.
    if (file->Read(bytes.data() + 12, bytes.size() - 12) != bytes.size() - 12) {
        m_lastError = "WebP data ends early";
        return false;
    }
    if (!WebPFunctions::Load(&m_lastError)) return false;
    WebPBitstreamFeatures features;
    // WebPGetFeatures is an inline wrapper of this call that would reach past the table.
    if (WebPGetFeaturesInternal(bytes.data(), bytes.size(), &features, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK) {
        m_lastError = "Invalid WebP data";
        return false;
    }
    if (features.width < 1 || features.height < 1 || !SizeAllowed(static_cast<uint64_t>(features.width),
                                                                   static_cast<uint64_t>(features.height))) {
        m_lastError = "WebP picture too large";
        return false;
    }
    // A picture larger than it need be decodes at the reduced size: libwebp scales each
    // row as it decodes, so the full picture is never held.
    uint32_t width = 0, height = 0;
    DecodedSize(static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height), m_decodeTargetSide,
                width, height);
    WebPDecoderConfig config;
    // WebPInitDecoderConfig is an inline wrapper of this call that would reach past the table.
    if (!WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION)) {
        m_lastError = "WebP decoder unavailable";
        return false;
    }
    // This choice also fixes the 32 or 24 bits passed to CreateFromArray below; the two must
    // agree.
    const bool alpha = features.has_alpha != 0;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    if (width != static_cast<uint32_t>(features.width) || height != static_cast<uint32_t>(features.height)) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(width);
        config.options.scaled_height = static_cast<int>(height);
    }
    if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) {
        WebPFreeDecBuffer(&config.output);
        m_lastError = "Invalid WebP data";
        return false;
    }
    // WebP delivers the top row first; the rows here are stored bottom row first.
    const WebPRGBABuffer& pixels = config.output.u.RGBA;
    // The sides come from the output buffer, not from features, since scaling may have changed
    // them. pixels refers into config.output, so the buffer is released only after this call.
    bool created = pixels.rgba && config.output.width > 0 && config.output.height > 0 &&
                   CreateFromArray(pixels.rgba, static_cast<uint32_t>(config.output.width),
                                   static_cast<uint32_t>(config.output.height), alpha ? 32 : 24,
                                   static_cast<uint32_t>(pixels.stride), true);
    WebPFreeDecBuffer(&config.output);
    // A message that is already set is kept; the general one only fills an empty m_lastError.
    if (!created && m_lastError.empty()) m_lastError = "Invalid WebP data";
    return created;
}

bool CxImageWebP::Encode(CxFile* file) {
    if (!IsValid()) {
        m_lastError = "invalid image";
        return false;
    }
    if (!WebPFunctions::Load(&m_lastError)) return false;
    uint8_t* output = nullptr;
    size_t outputSize = 0;
    const float quality = GetJpegQualityF();
    const int width = static_cast<int>(m_width), height = static_cast<int>(m_height);
    if (!AlphaIsValid() && m_bpp == 24) {
        // The last stored row is the top one: a negative stride walks the rows upward.
        const uint8_t* top = GetBits(m_height - 1);
        outputSize = WebPEncodeBGR(top, width, height, -static_cast<int>(m_effWidth), quality, &output);
    } else {
        std::vector<uint8_t> pixels;
        try {
            // The cast comes first so that the product is formed in size_t: 40000 x 40000 x 4 is
            // 6400000000, more than 32 bits hold.
            pixels.resize(static_cast<size_t>(m_width) * m_height * 4);
        } catch (const std::bad_alloc&) {
            m_lastError = "out of memory";
            return false;
        }
        uint8_t* p = pixels.data();
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x) {
                RGBQUAD c = GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), true);
                *p++ = c.rgbBlue;
                *p++ = c.rgbGreen;
                *p++ = c.rgbRed;
                *p++ = c.rgbReserved;
            }
        // The copy keeps the stored order, bottom row first, so its last row is the top of the
        // picture and it too is walked with a negative stride.
        const uint8_t* top = pixels.data() + static_cast<size_t>(m_height - 1) * m_width * 4;
        outputSize = WebPEncodeBGRA(top, width, height, -width * 4, quality, &output);
    }
    if (!output || outputSize == 0) {
        WebPFree(output);
        m_lastError = "WebP encoding failed";
        return false;
    }
    bool written = file->Write(output, outputSize);
    // libwebp allocated output, so WebPFree releases it, whether or not the write succeeded.
    WebPFree(output);
    if (!written) m_lastError = "cannot write the WebP data";
    return written;
}
