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
    int width = 0, height = 0;
    const bool alpha = features.has_alpha != 0;
    uint8_t* pixels = alpha ? WebPDecodeBGRA(bytes.data(), bytes.size(), &width, &height)
                            : WebPDecodeBGR(bytes.data(), bytes.size(), &width, &height);
    if (!pixels) {
        m_lastError = "Invalid WebP data";
        return false;
    }
    // WebP delivers the top row first; the rows here are stored bottom row first.
    uint32_t bpp = alpha ? 32 : 24;
    bool created = CreateFromArray(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height), bpp,
                                   static_cast<uint32_t>(width) * bpp / 8, true);
    WebPFree(pixels);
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
        const uint8_t* top = pixels.data() + static_cast<size_t>(m_height - 1) * m_width * 4;
        outputSize = WebPEncodeBGRA(top, width, height, -width * 4, quality, &output);
    }
    if (!output || outputSize == 0) {
        WebPFree(output);
        m_lastError = "WebP encoding failed";
        return false;
    }
    bool written = file->Write(output, outputSize);
    WebPFree(output);
    if (!written) m_lastError = "cannot write the WebP data";
    return written;
}
