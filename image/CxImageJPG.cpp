#include "image/CxImageJPG.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "image/CxFile.h"
#include "image/CxImageCodecInput.h"
#include "image/JpegFunctions.h"

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back
// to the decoder's or encoder's setjmp with the library's message kept.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    longjmp(error->jump, 1);
}

// Warnings (corrupt data the library can step over) are kept quiet: a picture that still
// decodes is used as it is. Data that ends early is another matter: libjpeg would make up
// the rest as grey and call the picture whole, so it fails the decode as in PNG and WebP.
void OnJpegMessage(j_common_ptr info, int level) {
    if (level != -1 || info->err->msg_code != JWRN_JPEG_EOF) return;
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::snprintf(error->message, sizeof(error->message), "JPEG data ends early: the picture is cut off");
    longjmp(error->jump, 1);
}

uint8_t FromInvertedCmyk(uint8_t channel, uint8_t black) {
    return static_cast<uint8_t>((static_cast<unsigned>(channel) * black + 127) / 255);
}

// The Orientation of an APP1 "Exif" segment (1 to 8), or 1 when it has none: tag 0x0112,
// a SHORT in the first image file directory of the TIFF structure after the six-byte
// "Exif\0\0" header. The segment comes from the file: every offset is checked.
int ExifOrientation(const uint8_t* data, size_t length) {
    if (length < 6 + 8 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = data + 6;
    const size_t size = length - 6;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1]);
    };
    auto u32 = [&](size_t at) { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    if (u16(2) != 42) return 1;
    const size_t directory = u32(4);
    if (directory < 8 || directory > size - 2) return 1;
    const uint32_t entries = u16(directory);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + static_cast<size_t>(i) * 12;
        if (entry + 12 > size) break;
        if (u16(entry) != 0x0112) continue;
        // Type 3 is SHORT; one value sits in the first two bytes of the value field.
        if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
        const uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// The DCT scale M/8 (M from 1 to 8) at which a width x height picture decodes: the
// smallest that keeps its larger side at twice the target side, then smaller still when
// the pixels would pass the decoded limit.
int JpegScale(uint32_t width, uint32_t height, uint32_t targetSide) {
    auto scaled = [](uint64_t side, int m) { return (side * static_cast<uint64_t>(m) + 7) / 8; };
    const uint64_t larger = std::max(width, height);
    int m = 8;
    if (targetSide > 0)
        for (int candidate = 1; candidate < 8; ++candidate)
            if (scaled(larger, candidate) >= 2ull * targetSide) {
                m = candidate;
                break;
            }
    while (m > 1 && scaled(width, m) * scaled(height, m) > CxImage::kMaxDecodedPixels) --m;
    return m;
}

}  // namespace

bool CxImageJPG::Decode(CxFile* file) {
    std::vector<uint8_t> bytes;
    if (!ReadPictureBytes(file, kMaxPictureFileBytes, bytes, m_lastError)) return false;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        m_lastError = "Not a JPEG file";
        return false;
    }

    if (!JpegFunctions::Load(&m_lastError)) return false;
    jpeg_decompress_struct info;
    JpegError error;
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.emit_message = OnJpegMessage;
    error.message[0] = 0;
    std::vector<uint8_t> row;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        m_lastError = error.message;
        Destroy();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // The Exif segment holds the orientation a camera stored the picture in.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);

    if (!SizeAllowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        m_lastError = "JPEG picture too large";
        return false;
    }
    int orientation = 1;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker && orientation == 1; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data)
            orientation = ExifOrientation(marker->data, marker->data_length);
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    info.scale_num = static_cast<unsigned int>(JpegScale(info.image_width, info.image_height, m_decodeTargetSide));
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    if (static_cast<uint64_t>(info.output_width) * info.output_height > kMaxDecodedPixels) {
        jpeg_destroy_decompress(&info);
        m_lastError = "JPEG picture too large";
        return false;
    }

    if (!Create(info.output_width, info.output_height, grey ? 8 : 24, CXIMAGE_FORMAT_JPG)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    row.resize(static_cast<size_t>(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        uint32_t y = info.output_scanline;
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        uint8_t* dst = GetBits(m_height - 1 - y);
        if (grey) {
            std::memcpy(dst, row.data(), m_width);
        } else if (cmyk) {
            // Adobe writes CMYK inverted (0 = full ink), which is what every common tool
            // stores; a file without the Adobe marker holds plain ink values.
            bool inverted = info.saw_Adobe_marker;
            for (uint32_t x = 0; x < m_width; ++x) {
                uint8_t c = row[4 * x], m = row[4 * x + 1], yy = row[4 * x + 2], k = row[4 * x + 3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                dst[3 * x] = FromInvertedCmyk(yy, k);
                dst[3 * x + 1] = FromInvertedCmyk(m, k);
                dst[3 * x + 2] = FromInvertedCmyk(c, k);
            }
        } else {
            std::memcpy(dst, row.data(), static_cast<size_t>(m_width) * 3);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // A picture with EXIF orientation is shown turned; once re-encoded it carries no EXIF,
    // so the turn is made here.
    return Orient(orientation);
}

bool CxImageJPG::Encode(CxFile* file) {
    if (!IsValid()) {
        m_lastError = "invalid image";
        return false;
    }
    if (!JpegFunctions::Load(&m_lastError)) return false;
    const bool grey = IsGrayScale();
    jpeg_compress_struct info;
    JpegError error;
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.emit_message = OnJpegMessage;
    error.message[0] = 0;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    std::vector<uint8_t> row(static_cast<size_t>(m_width) * 3);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(output);
        m_lastError = error.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output, &outputSize);
    info.image_width = m_width;
    info.image_height = m_height;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, static_cast<int>(GetJpegQualityF() + 0.5f), TRUE);
    jpeg_start_compress(&info, TRUE);
    // JPEG has no transparency. The colours under a transparent part are whatever the
    // picture's maker left there (often black, or a cut-out's old background): shown
    // without their alpha they appear, so the picture is laid on white, as viewers show it.
    const bool alpha = AlphaIsValid();
    auto onWhite = [](uint8_t colour, uint8_t level) {
        return static_cast<uint8_t>((colour * level + 255u * (255u - level) + 127u) / 255u);
    };
    while (info.next_scanline < info.image_height) {
        uint32_t y = m_height - 1 - info.next_scanline;
        if (alpha) {
            for (uint32_t x = 0; x < m_width; ++x) {
                RGBQUAD c = GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), true);
                if (grey) {
                    row[x] = onWhite(c.rgbRed, c.rgbReserved);
                } else {
                    row[3 * x] = onWhite(c.rgbBlue, c.rgbReserved);
                    row[3 * x + 1] = onWhite(c.rgbGreen, c.rgbReserved);
                    row[3 * x + 2] = onWhite(c.rgbRed, c.rgbReserved);
                }
            }
        } else if (grey) {
            for (uint32_t x = 0; x < m_width; ++x)
                row[x] = GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false).rgbRed;
        } else if (m_bpp == 24) {
            std::memcpy(row.data(), GetBits(y), static_cast<size_t>(m_width) * 3);
        } else {
            for (uint32_t x = 0; x < m_width; ++x) {
                RGBQUAD c = GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false);
                row[3 * x] = c.rgbBlue;
                row[3 * x + 1] = c.rgbGreen;
                row[3 * x + 2] = c.rgbRed;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    bool ok = output && outputSize > 0 && file->Write(output, outputSize);
    std::free(output);
    if (!ok) m_lastError = "cannot write the JPEG data";
    return ok;
}
