#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a picture's header says about it, read without decoding the picture: type, size,
// bits per pixel and transparency of GIF, PNG, JPEG, WebP, BMP, TIFF, AVIF and HEIC files
// (an AVIF's or HEIC's transparency is not read), and the type alone of JPEG XL files.
// Every field is zero or null when the bytes are no picture this knows, or end too early.
struct STPictureInfo {
    // "GIF", "PNG", "JPEG", "WebP", "BMP", "TIFF", "AVIF", "HEIC" or "JPEG XL"
    const char* TypeName = nullptr;
    int32_t TypeCode = 0;            // 1 JPEG, 2 PNG, 3 GIF, 4 BMP, 5 WebP; 0 any other or nothing
    uint32_t Width = 0;
    uint32_t Height = 0;  // as stored: a top-down BMP keeps its negative height's bit pattern
    uint32_t BitsPerPixel = 0;
    bool HasAlpha = false;

    STPictureInfo() = default;
    STPictureInfo(const void* data, size_t size);
    // Opens the file read-only; this form leaves HasAlpha false.
    explicit STPictureInfo(const wchar_t* path);

    static bool IsJPEG(const void* data, size_t size);
    static bool IsPNG(const void* data, size_t size);
    // ".jpg", ".png", ".gif", ".bmp", ".webp", ".tiff", ".avif", ".heic" or ".jxl"; empty
    // without a type.
    std::string FileExtension() const;
    // "image/jpeg", "image/png", "image/gif", "image/bmp", "image/webp", "image/tiff",
    // "image/avif", "image/heic" or "image/jxl"; empty without a type.
    const char* MimeType() const;
};

// The type code of a type name, as STPictureInfo::TypeCode holds it.
int32_t PictureTypeCode(const char* typeName);
