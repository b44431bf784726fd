#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a picture's header says about it, read without decoding the picture: type, size,
// bits per pixel and transparency of GIF, PNG, JPEG, WebP, BMP, TIFF and AVIF files (an
// AVIF's transparency is not read). Every field
// is zero or null when the bytes are no picture this knows, or end too early.
struct STPictureInfo {
    const char* TypeName = nullptr;  // "GIF", "PNG", "JPEG", "WebP", "BMP", "TIFF" or "AVIF"
    int32_t TypeCode = 0;            // 1 JPEG, 2 PNG, 3 GIF, 4 BMP, 5 WebP; 0 TIFF, AVIF or nothing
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
    // ".jpg", ".png", ".gif", ".bmp", ".webp", ".tiff" or ".avif"; empty without a type.
    std::string FileExtension() const;
    // "image/jpeg", "image/png", "image/gif", "image/bmp", "image/webp", "image/tiff" or
    // "image/avif"; empty without a type.
    const char* MimeType() const;
};

// The type code of a type name, as STPictureInfo::TypeCode holds it.
int32_t PictureTypeCode(const char* typeName);
