#include "image/CxImageJPG.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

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
// decodes is used as it is.
void OnJpegMessage(j_common_ptr, int) {}

uint8_t FromInvertedCmyk(uint8_t channel, uint8_t black) {
    return static_cast<uint8_t>((static_cast<unsigned>(channel) * black + 127) / 255);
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
    jpeg_read_header(&info, TRUE);

    if (!SizeAllowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        m_lastError = "JPEG picture too large";
        return false;
    }
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&info);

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
    return true;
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
    while (info.next_scanline < info.image_height) {
        uint32_t y = m_height - 1 - info.next_scanline;
        if (grey) {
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
