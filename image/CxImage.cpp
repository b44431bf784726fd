/*
 * Keeps a picture in memory, changes its depth and orientation, and passes it to and from the
 * JPEG, PNG and WebP codecs. Decoding lets a temporary codec object read the stream and then moves
 * its pixels here, while encoding works on a copy, so the picture survives both an encode and a
 * failed decode. A picture counts as valid when m_bits is not empty, and the sizes, palette and
 * alpha plane must agree with it. Many failures leave their reason in m_lastError.
 */
#include "image/CxImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "foundation/files/XFile.h"
#include "image/CxFile.h"
#include "image/CxImageJPG.h"
#include "image/CxImagePNG.h"
#include "image/CxImageWebP.h"

CxImage::CxImage(uint32_t imageType) : m_type(imageType) {}

CxImage::CxImage(const uint8_t* buffer, size_t size, uint32_t imageType) : m_type(imageType) {
    Decode(buffer, size, imageType);
}

// Copying is written by hand because the atomic progress and escape members rule out a generated
// copy.
CxImage::CxImage(const CxImage& other) { Copy(other); }

CxImage& CxImage::operator=(const CxImage& other) {
    if (this != &other) Copy(other);
    return *this;
}

CxImage::~CxImage() = default;

// Both sides are bounded before they are multiplied, so the product cannot overflow. 16384 x 4096
// is exactly kMaxPixels and passes; 16384 x 4097 does not.
bool CxImage::SizeAllowed(uint64_t width, uint64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

void CxImage::DecodedSize(uint64_t width, uint64_t height, uint32_t targetSide, uint32_t& outWidth,
                          uint32_t& outHeight) {
    uint64_t w = std::max<uint64_t>(1, width), h = std::max<uint64_t>(1, height);
    const uint64_t larger = std::max(w, h), wanted = 2ull * targetSide;
    if (targetSide > 0 && larger > wanted) {
        // The larger side becomes exactly twice the target, the other in proportion.
        w = std::max<uint64_t>(1, (w * wanted + larger - 1) / larger);
        h = std::max<uint64_t>(1, (h * wanted + larger - 1) / larger);
    }
    // The pixel cap applies after the target side and also without one. 8192 x 8192 is four times
    // the cap, so the scale is the square root of a quarter, 0.5, and the result 4096 x 4096. Both
    // sides shrink by the same factor, which keeps the proportions, and rounding goes down so as
    // not to pass the cap again.
    if (w * h > kMaxDecodedPixels) {
        const double scale = std::sqrt(static_cast<double>(kMaxDecodedPixels) / static_cast<double>(w * h));
        w = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(static_cast<double>(w) * scale)));
        h = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(static_cast<double>(h) * scale)));
    }
    outWidth = static_cast<uint32_t>(std::min<uint64_t>(w, UINT32_MAX));
    outHeight = static_cast<uint32_t>(std::min<uint64_t>(h, UINT32_MAX));
}

// Builds the turned picture separately and takes it over only at the end, so a failed allocation
// leaves the pixels here as they were. Both pictures are in memory meanwhile.
bool CxImage::Orient(int orientation) {
    if (!IsValid()) return false;
    if (orientation < 2 || orientation > 8) return true;
    const uint32_t w = m_width, h = m_height;
    // Orientations 5 to 8 exchange rows and columns, so width and height trade places.
    const bool swap = orientation >= 5;
    CxImage turned;
    if (!turned.Create(swap ? h : w, swap ? w : h, m_bpp, m_type)) {
        m_lastError = turned.m_lastError;
        return false;
    }
    // Create has filled in a grey ramp; the indices copied below need the original colours.
    turned.m_palette = m_palette;
    if (AlphaIsValid() && !turned.AlphaCreate()) {
        m_lastError = turned.m_lastError;
        return false;
    }
    const uint32_t tw = turned.m_width, th = turned.m_height;
    // Coordinates from the top row down, as EXIF counts them: shown pixel (x, y) is
    // stored pixel (sx, sy).
    auto source = [&](uint32_t x, uint32_t y, uint32_t& sx, uint32_t& sy) {
        // For a stored picture 4 wide and 3 high, orientation 6 shows one 3 wide and 4 high. Its
        // top left pixel (0, 0) comes from stored (0, 2), the bottom left corner.
        switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            default: sx = w - 1 - y; sy = x; break;  // 8
        }
    };
    const uint32_t bytes = m_bpp / 8;
    for (uint32_t y = 0; y < th; ++y) {
        // The loop counts rows from the top but storage begins with the bottom row, so the row
        // number is mirrored here for the target and in storedY for the source.
        uint8_t* row = turned.GetBits(th - 1 - y);
        uint8_t* alphaRow = turned.AlphaIsValid() ? turned.AlphaGetRow(th - 1 - y) : nullptr;
        for (uint32_t x = 0; x < tw; ++x) {
            uint32_t sx = 0, sy = 0;
            source(x, y, sx, sy);
            const int32_t storedY = static_cast<int32_t>(h - 1 - sy);
            // At 1 and 4 bits per pixel, bytes is 0 and several pixels share a byte, so those go
            // through the index accessors.
            if (bytes >= 1) {
                std::memcpy(row + static_cast<size_t>(x) * bytes,
                            GetBits(static_cast<uint32_t>(storedY)) + static_cast<size_t>(sx) * bytes, bytes);
            } else {
                turned.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(th - 1 - y),
                                     GetPixelIndex(static_cast<int32_t>(sx), storedY));
            }
            if (alphaRow) alphaRow[x] = AlphaGet(static_cast<int32_t>(sx), storedY);
        }
    }
    // Transfer also takes over the JPEG quality, and without this line it would fall back to the
    // default of the new picture.
    turned.m_jpegQuality = m_jpegQuality;
    Transfer(turned);
    return true;
}

// The old picture is dropped first, even when the arguments are then refused, so a failure leaves
// this one empty. New pixels are all zero, which is black both at 24 bits and in the grey ramp.
bool CxImage::Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imageType) {
    Destroy();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
        m_lastError = "CxImage::Create: unsupported bits per pixel";
        return false;
    }
    if (!SizeAllowed(width, height)) {
        m_lastError = "CxImage::Create: picture too large or empty";
        return false;
    }
    // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
    // 4 words, so 16 bytes. The sum is done in 64 bits before narrowing.
    uint32_t effWidth = static_cast<uint32_t>(((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4);
    try {
        m_bits.assign(static_cast<size_t>(effWidth) * height, 0);
    } catch (const std::bad_alloc&) {
        m_lastError = "CxImage::Create: out of memory";
        return false;
    }
    // The sizes are set only once the memory is there, so an empty m_bits never goes with a
    // non-zero size.
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_effWidth = effWidth;
    m_type = imageType;
    if (bpp <= 8) SetGrayPalette();
    return true;
}

// The pixels must not lie in this picture's own buffer, since Create releases that before they are
// read. bytesPerLine is the caller's row distance and may include padding.
bool CxImage::CreateFromArray(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp,
                              uint32_t bytesPerLine, bool flip) {
    if (!pixels || (bpp != 24 && bpp != 32)) return false;
    uint32_t type = m_type;
    if (!Create(width, height, 24, type)) return false;
    if (bpp == 32 && !AlphaCreate()) return false;
    for (uint32_t y = 0; y < height; ++y) {
        // Row 0 here is the bottom one, so input that starts with the top row is read from its
        // last row backwards.
        const uint8_t* src = pixels + static_cast<size_t>(flip ? height - 1 - y : y) * bytesPerLine;
        uint8_t* dst = GetBits(y);
        if (bpp == 24) {
            std::memcpy(dst, src, static_cast<size_t>(width) * 3);
        } else {
            uint8_t* alpha = AlphaGetRow(y);
            for (uint32_t x = 0; x < width; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
                alpha[x] = src[4 * x + 3];
            }
        }
    }
    return true;
}

// Type, JPEG quality, thread limit and last error outlive the pixels, which lets Create and its
// callers go on using them.
void CxImage::Destroy() {
    m_bits.clear();
    m_bits.shrink_to_fit();
    m_palette.clear();
    m_alpha.clear();
    m_alpha.shrink_to_fit();
    m_width = m_height = m_bpp = m_effWidth = 0;
}

// The source must be a different object, because the closing Destroy would otherwise empty the
// result. Progress, escape flag, thread limit and decode target of this picture stay as they are.
void CxImage::Transfer(CxImage& from) {
    m_width = from.m_width;
    m_height = from.m_height;
    m_bpp = from.m_bpp;
    m_effWidth = from.m_effWidth;
    m_type = from.m_type;
    m_bits = std::move(from.m_bits);
    m_palette = std::move(from.m_palette);
    m_alpha = std::move(from.m_alpha);
    m_jpegQuality = from.m_jpegQuality;
    m_lastError = from.m_lastError;
    // The moved vectors leave the sizes behind; this clears them, so the source does not report a
    // width without pixels.
    from.Destroy();
}

// Takes the running state along as well, but leaves m_decodeTargetSide and m_lastResampleThreads
// alone.
void CxImage::Copy(const CxImage& from) {
    m_width = from.m_width;
    m_height = from.m_height;
    m_bpp = from.m_bpp;
    m_effWidth = from.m_effWidth;
    m_type = from.m_type;
    m_bits = from.m_bits;
    m_palette = from.m_palette;
    m_alpha = from.m_alpha;
    m_jpegQuality = from.m_jpegQuality;
    m_progress.store(from.GetProgress());
    m_escape.store(from.GetEscape());
    m_maxThreads = from.m_maxThreads;
    m_lastError = from.m_lastError;
}

// The row counts from the bottom. An empty picture or a row past the top answers null, which
// callers must check unless they have already checked the range.
uint8_t* CxImage::GetBits(uint32_t row) {
    return m_bits.empty() || row >= m_height ? nullptr : m_bits.data() + static_cast<size_t>(row) * m_effWidth;
}

const uint8_t* CxImage::GetBits(uint32_t row) const {
    return m_bits.empty() || row >= m_height ? nullptr : m_bits.data() + static_cast<size_t>(row) * m_effWidth;
}

namespace {

// Decoders in the order an unknown type tries them: the library's own formats first,
// WebP last.
template <class Codec>
bool DecodeAs(CxImage& image, CxFile* file, int64_t start) {
    Codec codec;
    codec.SetDecodeTargetSide(image.GetDecodeTargetSide());
    // An earlier codec may have read part of the stream, so each attempt goes back to where the
    // picture starts.
    if (!file->Seek(start, SEEK_SET)) return false;
    if (codec.Decode(file)) {
        image.Transfer(codec);
        return true;
    }
    image.SetLastError(codec.GetLastError());
    return false;
}

template <class Codec>
bool EncodeAs(CxImage& image, CxFile* file) {
    Codec codec;
    // The codec gets a full copy, so whatever it does to its pixels while encoding does not reach
    // the caller's picture; the price is a second set of pixels for that time.
    codec.Copy(image);
    if (codec.Encode(file)) return true;
    image.SetLastError(codec.GetLastError());
    return false;
}

}  // namespace

bool CxImage::Decode(CxFile* file, uint32_t imageType) {
    if (!file) {
        m_lastError = "no input";
        return false;
    }
    // Transfer brings in the codec object's JPEG quality, so the caller's setting is kept here and
    // put back after the switch.
    float quality = m_jpegQuality;
    uint32_t maxThreads = m_maxThreads;
    // The picture may begin in the middle of a stream, so the attempts return to this position and
    // not to zero.
    int64_t start = file->Tell();
    bool ok = false;
    switch (imageType) {
        case CXIMAGE_FORMAT_JPG: ok = DecodeAs<CxImageJPG>(*this, file, start); break;
        case CXIMAGE_FORMAT_PNG: ok = DecodeAs<CxImagePNG>(*this, file, start); break;
        case CXIMAGE_FORMAT_WEBP: ok = DecodeAs<CxImageWebP>(*this, file, start); break;
        case CXIMAGE_FORMAT_UNKNOWN:
            // The first success ends the chain. When all three fail, the general message replaces
            // the last codec's own, which would only explain why the data is not WebP.
            ok = DecodeAs<CxImageJPG>(*this, file, start) || DecodeAs<CxImagePNG>(*this, file, start) ||
                 DecodeAs<CxImageWebP>(*this, file, start);
            if (!ok) m_lastError = "Unknown or unsupported picture format";
            break;
        default: m_lastError = "Unsupported picture format"; break;
    }
    m_jpegQuality = quality;
    m_maxThreads = maxThreads;
    return ok;
}

// The bytes are read in place, so they need to stay alive just for the length of this call.
bool CxImage::Decode(const uint8_t* buffer, size_t size, uint32_t imageType) {
    CxMemFile file(buffer, size);
    return Decode(&file, imageType);
}

bool CxImage::Encode(CxFile* file, uint32_t imageType) {
    if (!file) return false;
    if (!IsValid()) {
        m_lastError = "invalid image";
        return false;
    }
    switch (imageType) {
        case CXIMAGE_FORMAT_JPG: return EncodeAs<CxImageJPG>(*this, file);
        case CXIMAGE_FORMAT_PNG: return EncodeAs<CxImagePNG>(*this, file);
        case CXIMAGE_FORMAT_WEBP: return EncodeAs<CxImageWebP>(*this, file);
        default: m_lastError = "Unsupported picture format"; return false;
    }
}

bool CxImage::Encode(uint8_t*& buffer, int32_t& size, uint32_t imageType) {
    // Cleared first, so every failure hands back null and 0.
    buffer = nullptr;
    size = 0;
    CxMemFile file;
    if (!Encode(&file, imageType)) return false;
    const std::vector<uint8_t>& bytes = file.Buffer();
    // The size goes out as a signed 32-bit number, so a longer result is refused rather than cut.
    if (bytes.empty() || bytes.size() > INT32_MAX) {
        m_lastError = "encoded picture is empty or too large";
        return false;
    }
    // Allocated with malloc to match the free in FreeMemory; delete must not be used on it.
    buffer = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!buffer) {
        m_lastError = "out of memory";
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    size = static_cast<int32_t>(bytes.size());
    return true;
}

void CxImage::FreeMemory(void* buffer) { std::free(buffer); }

bool CxImage::Load(const wchar_t* path, uint32_t imageType) {
    XFile file;
    if (!file.Open(path, XFile::kRead, XFile::kOpenExisting)) {
        m_lastError = "cannot open the picture file";
        return false;
    }
    // The stream holds only a reference, so the file has to be declared before it and outlive it.
    CxIOFile io(file);
    return Decode(&io, imageType);
}

bool CxImage::Save(const wchar_t* path, uint32_t imageType) {
    // Encoding finishes in memory before the path is touched, so a picture that cannot be encoded
    // leaves an existing file unchanged.
    CxMemFile encoded;
    if (!Encode(&encoded, imageType)) return false;
    const std::vector<uint8_t>& bytes = encoded.Buffer();
    if (bytes.size() > UINT32_MAX || !XFile::WriteFile(path, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        m_lastError = "cannot write the picture file";
        return false;
    }
    return true;
}

// Judges the palette alone, including entries no pixel uses. A 24-bit picture answers false even
// when all its pixels are grey.
bool CxImage::IsGrayScale() const {
    if (!IsIndexed()) return false;
    for (const RGBQUAD& c : m_palette)
        if (c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue) return false;
    return true;
}

// Only ever widens: a depth already reached succeeds without a change, and otherwise 8 and 24 are
// the possible targets, so going from 1 to 4 bits fails.
bool CxImage::IncreaseBpp(uint32_t bits) {
    if (!IsValid()) return false;
    if (bits <= m_bpp) return true;
    if (bits != 8 && bits != 24) return false;
    CxImage wider;
    if (!wider.Create(m_width, m_height, bits, m_type)) {
        m_lastError = wider.m_lastError;
        return false;
    }
    if (bits == 8) {
        // The old colours keep their numbers, so the indices can be copied unchanged; the entries
        // added up to 256 are black.
        wider.m_palette = m_palette;
        wider.m_palette.resize(256);
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x)
                wider.SetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y),
                                    GetPixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(y)));
    } else {
        for (uint32_t y = 0; y < m_height; ++y) {
            uint8_t* row = wider.GetBits(y);
            for (uint32_t x = 0; x < m_width; ++x) {
                RGBQUAD c = GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), false);
                row[3 * x] = c.rgbBlue;
                row[3 * x + 1] = c.rgbGreen;
                row[3 * x + 2] = c.rgbRed;
            }
        }
    }
    // Only the pixels and what describes them are taken over. Transfer would also replace the
    // alpha plane, which the wider picture does not have, and the JPEG quality. At 24 bits the new
    // palette is empty, so IsIndexed turns false.
    m_bits = std::move(wider.m_bits);
    m_palette = std::move(wider.m_palette);
    m_bpp = bits;
    m_effWidth = wider.m_effWidth;
    return true;
}

RGBQUAD CxImage::GetPaletteColor(uint32_t index) const {
    return index < m_palette.size() ? m_palette[index] : RGBQUAD{};
}

bool CxImage::SetPaletteColor(uint32_t index, RGBQUAD color) {
    if (index >= m_palette.size()) return false;
    m_palette[index] = color;
    return true;
}

// The palette always gets the full size for its depth: surplus colours are ignored and missing
// ones are black. At 4 bits, 20 given colours are cut to 16.
void CxImage::SetPalette(const RGBQUAD* colors, uint32_t count) {
    if (m_bpp > 8) return;
    uint32_t size = 1u << m_bpp;
    m_palette.assign(size, RGBQUAD{});
    for (uint32_t i = 0; i < std::min(size, count); ++i) m_palette[i] = colors[i];
}

void CxImage::SetGrayPalette() {
    // A depth of 0 would give a size of 1 and a division by zero below.
    if (m_bpp > 8 || m_bpp == 0) return;
    uint32_t size = 1u << m_bpp;
    m_palette.assign(size, RGBQUAD{});
    for (uint32_t i = 0; i < size; ++i) {
        // Spreads the levels evenly from 0 to 255: at 4 bits index 5 gives 5 * 255 / 15 = 85, and
        // at 1 bit the two levels are 0 and 255.
        uint8_t level = static_cast<uint8_t>(i * 255 / (size - 1));
        m_palette[i] = RGBQUAD{level, level, level, 0};
    }
}

// A new plane starts fully opaque, and an existing one is kept with its values. Its rows have
// m_width bytes without padding, so m_effWidth must not be used to step through it.
bool CxImage::AlphaCreate() {
    if (!IsValid()) return false;
    if (m_alpha.empty()) {
        try {
            m_alpha.assign(static_cast<size_t>(m_width) * m_height, 255);
        } catch (const std::bad_alloc&) {
            m_lastError = "out of memory";
            return false;
        }
    }
    return true;
}

// A missing plane and a position outside the picture both read as opaque.
uint8_t CxImage::AlphaGet(int32_t x, int32_t y) const {
    if (m_alpha.empty() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= m_width ||
        static_cast<uint32_t>(y) >= m_height)
        return 255;
    return m_alpha[static_cast<size_t>(y) * m_width + static_cast<uint32_t>(x)];
}

void CxImage::AlphaSet(int32_t x, int32_t y, uint8_t level) {
    if (m_alpha.empty() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= m_width ||
        static_cast<uint32_t>(y) >= m_height)
        return;
    m_alpha[static_cast<size_t>(y) * m_width + static_cast<uint32_t>(x)] = level;
}

uint8_t CxImage::GetPixelIndex(int32_t x, int32_t y) const {
    if (!IsIndexed() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= m_width ||
        static_cast<uint32_t>(y) >= m_height)
        return 0;
    const uint8_t* row = GetBits(static_cast<uint32_t>(y));
    uint32_t ux = static_cast<uint32_t>(x);
    switch (m_bpp) {
        case 8: return row[ux];
        // Two pixels share a byte, the left one in the high half: x = 5 is the low half of byte 2.
        case 4: return static_cast<uint8_t>((row[ux >> 1] >> ((ux & 1) ? 0 : 4)) & 0x0F);
        // Eight pixels share a byte, the leftmost in the top bit: x = 10 is in byte 1, shifted
        // down by 7 - 2 = 5.
        default: return static_cast<uint8_t>((row[ux >> 3] >> (7 - (ux & 7))) & 1);
    }
}

void CxImage::SetPixelIndex(int32_t x, int32_t y, uint8_t index) {
    if (!IsIndexed() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= m_width ||
        static_cast<uint32_t>(y) >= m_height)
        return;
    uint8_t* row = GetBits(static_cast<uint32_t>(y));
    uint32_t ux = static_cast<uint32_t>(x);
    switch (m_bpp) {
        case 8: row[ux] = index; break;
        case 4: {
            int shift = (ux & 1) ? 0 : 4;
            // Clears only this pixel's half and keeps its neighbour's. Index bits that do not fit
            // are dropped, so 0x1A is stored as 0x0A; the 1-bit case below works the same way.
            row[ux >> 1] = static_cast<uint8_t>((row[ux >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
            break;
        }
        default: {
            int shift = 7 - static_cast<int>(ux & 7);
            row[ux >> 3] = static_cast<uint8_t>((row[ux >> 3] & ~(1 << shift)) | ((index & 1) << shift));
            break;
        }
    }
}

// Outside the picture the result is all zero, alpha included, unlike AlphaGet, which answers 255
// there.
RGBQUAD CxImage::GetPixelColor(int32_t x, int32_t y, bool getAlpha) const {
    RGBQUAD c{};
    if (!IsValid() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= m_width || static_cast<uint32_t>(y) >= m_height)
        return c;
    if (IsIndexed()) {
        c = GetPaletteColor(GetPixelIndex(x, y));
    } else {
        const uint8_t* p = GetBits(static_cast<uint32_t>(y)) + 3 * static_cast<size_t>(x);
        c.rgbBlue = p[0];
        c.rgbGreen = p[1];
        c.rgbRed = p[2];
    }
    // Overwrites whatever the palette entry carried in its reserved byte; alpha comes from the
    // plane alone.
    c.rgbReserved = getAlpha ? AlphaGet(x, y) : 0;
    return c;
}

namespace {

// Compares squared distances in red, green and blue and ignores the reserved byte. On a tie the
// lower index wins, and an exact match ends the search.
uint8_t NearestPaletteIndex(const std::vector<RGBQUAD>& palette, RGBQUAD c) {
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (uint32_t i = 0; i < palette.size(); ++i) {
        int64_t dr = palette[i].rgbRed - c.rgbRed, dg = palette[i].rgbGreen - c.rgbGreen,
                db = palette[i].rgbBlue - c.rgbBlue;
        int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

void CxImage::SetPixelColor(int32_t x, int32_t y, RGBQUAD color, bool setAlpha) {
    if (!IsValid() || x < 0 || y < 0 || static_cast<uint32_t>(x) >= m_width || static_cast<uint32_t>(y) >= m_height)
        return;
    if (IsIndexed()) {
        // A palette picture takes the closest colour it has, so reading the pixel back may give a
        // different one. The palette is searched again for each pixel set.
        SetPixelIndex(x, y, NearestPaletteIndex(m_palette, color));
    } else {
        uint8_t* p = GetBits(static_cast<uint32_t>(y)) + 3 * static_cast<size_t>(x);
        p[0] = color.rgbBlue;
        p[1] = color.rgbGreen;
        p[2] = color.rgbRed;
    }
    // Has no effect without an alpha plane; AlphaCreate must have been called before.
    if (setAlpha) AlphaSet(x, y, color.rgbReserved);
}

void CxImage::SetJpegQuality(uint8_t quality) { SetJpegQualityF(quality); }

// Values outside the range are pulled to its ends, so 150 becomes 100.
void CxImage::SetJpegQualityF(float quality) { m_jpegQuality = std::clamp(quality, 0.0f, 100.0f); }

// hardware_concurrency may answer 0 when the number is unknown, and then one thread is used.
void CxImage::SetMaxThreads() { m_maxThreads = std::max(1u, std::thread::hardware_concurrency()); }
