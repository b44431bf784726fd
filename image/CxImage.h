#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CxFile;

// One pixel: blue, green, red and alpha (in rgbReserved), in the byte order of the rows.
struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};

// Format type numbers: the picture code of callers passes these through unchanged, and
// 0 asks the decoder to find the format from the bytes.
enum ENUM_CXIMAGE_FORMATS : uint32_t {
    CXIMAGE_FORMAT_UNKNOWN = 0,
    CXIMAGE_FORMAT_BMP = 1,
    CXIMAGE_FORMAT_GIF = 2,
    CXIMAGE_FORMAT_JPG = 3,
    CXIMAGE_FORMAT_PNG = 4,
    CXIMAGE_FORMAT_TIF = 6,
    CXIMAGE_FORMAT_WEBP = 21,
};

// A decoded picture: rows of 1, 4 or 8-bit palette indices or of 24-bit blue-green-red
// pixels, each row padded to 4 bytes and the bottom row stored first, plus an optional
// 8-bit alpha plane. Pictures come from music files of any origin, so every decoder checks
// the declared size against kMaxSide and kMaxPixels before it allocates anything.
class CxImage {
public:
    enum InterpolationMethod {
        IM_NEAREST_NEIGHBOUR = 1,
        IM_BILINEAR = 2,
        IM_BICUBIC = 4,
        IM_BICUBIC2 = 5,
    };
    // What a pixel outside the picture reads as.
    enum OverflowMethod {
        OM_COLOR = 1,        // the replacement colour the caller passes
        OM_BACKGROUND = 2,   // the same here: pictures carry no background colour of their own
        OM_TRANSPARENT = 3,  // fully transparent black
        OM_WRAP = 4,         // the picture tiled
        OM_REPEAT = 5,       // the nearest edge pixel
        OM_MIRROR = 6,       // the picture reflected at its edges
    };

    // The largest picture a header may declare.
    static constexpr uint32_t kMaxSide = 16384;
    static constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;
    // The most pixels a decoded picture may hold: 64 MiB with its alpha plane, a few times
    // that while its codec works. A picture declared larger decodes at a reduced scale
    // where its codec can (JPEG, WebP, PNG without interlacing) and is refused elsewhere:
    // a 38-byte WebP can declare 8192 x 8192 pixels.
    static constexpr uint64_t kMaxDecodedPixels = 16ull * 1024 * 1024;

    explicit CxImage(uint32_t imageType = CXIMAGE_FORMAT_UNKNOWN);
    // Decodes a picture held in memory; IsValid tells whether that worked.
    CxImage(const uint8_t* buffer, size_t size, uint32_t imageType);
    CxImage(const CxImage& other);
    CxImage& operator=(const CxImage& other);
    virtual ~CxImage();

    // An empty picture of that size and depth (1, 4, 8 or 24 bits per pixel); palette
    // pictures start with a grey ramp.
    bool Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imageType = CXIMAGE_FORMAT_UNKNOWN);
    // From rows of 24-bit (blue-green-red) or 32-bit (blue-green-red-alpha) pixels given top
    // row first when flip is set; 32-bit input gives a 24-bit picture with an alpha plane.
    bool CreateFromArray(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp,
                         uint32_t bytesPerLine, bool flip);
    void Destroy();
    // Moves another picture's pixels and settings into this one; the other is left empty.
    void Transfer(CxImage& from);
    void Copy(const CxImage& from);

    // The size the caller will shrink the next decoded pictures to (their larger side at
    // most side), or 0 for none. Codecs that can decode at a reduced scale (JPEG by its
    // DCT, WebP and PNG while reading) then do so, keeping the larger side at least twice
    // that, which spares most of the memory and time of a large picture and leaves the
    // final reduction to the resampler.
    void SetDecodeTargetSide(uint32_t side) { m_decodeTargetSide = side; }
    uint32_t GetDecodeTargetSide() const { return m_decodeTargetSide; }

    bool Decode(CxFile* file, uint32_t imageType);
    bool Decode(const uint8_t* buffer, size_t size, uint32_t imageType);
    bool Encode(CxFile* file, uint32_t imageType);
    // Encodes into a buffer allocated here, which the caller hands back to FreeMemory.
    bool Encode(uint8_t*& buffer, int32_t& size, uint32_t imageType);
    static void FreeMemory(void* buffer);
    bool Load(const wchar_t* path, uint32_t imageType);
    bool Save(const wchar_t* path, uint32_t imageType);

    bool IsValid() const { return !m_bits.empty(); }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetBpp() const { return m_bpp; }
    uint32_t GetType() const { return m_type; }
    uint32_t GetEffWidth() const { return m_effWidth; }
    uint8_t* GetBits(uint32_t row = 0);
    const uint8_t* GetBits(uint32_t row = 0) const;

    bool IsIndexed() const { return m_bpp <= 8 && !m_palette.empty(); }
    uint32_t GetNumColors() const { return static_cast<uint32_t>(m_palette.size()); }
    // A palette picture whose colours are all shades of grey.
    bool IsGrayScale() const;
    bool IncreaseBpp(uint32_t bits);
    RGBQUAD* GetPalette() { return m_palette.empty() ? nullptr : m_palette.data(); }
    RGBQUAD GetPaletteColor(uint32_t index) const;
    bool SetPaletteColor(uint32_t index, RGBQUAD color);
    void SetPalette(const RGBQUAD* colors, uint32_t count);
    void SetGrayPalette();

    bool AlphaIsValid() const { return !m_alpha.empty(); }
    bool AlphaCreate();
    void AlphaDelete() { m_alpha.clear(); m_alpha.shrink_to_fit(); }
    uint8_t AlphaGet(int32_t x, int32_t y) const;
    void AlphaSet(int32_t x, int32_t y, uint8_t level);
    uint8_t* AlphaGetRow(uint32_t row) { return m_alpha.data() + static_cast<size_t>(row) * m_width; }

    // Pixel access; y counts from the bottom row. Without an alpha plane the alpha reads 255.
    RGBQUAD GetPixelColor(int32_t x, int32_t y, bool getAlpha = true) const;
    void SetPixelColor(int32_t x, int32_t y, RGBQUAD color, bool setAlpha = false);
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    void SetPixelIndex(int32_t x, int32_t y, uint8_t index);

    RGBQUAD GetPixelColorInterpolated(float x, float y, int method = IM_BILINEAR, int overflow = OM_REPEAT,
                                      const RGBQUAD* replacement = nullptr) const;
    // The mean colour over a w x h box centred on (xc, yc), each source pixel weighted by how
    // much of it the box covers; a box no larger than a pixel interpolates instead.
    RGBQUAD GetAreaColorInterpolated(float xc, float yc, float w, float h, int method = IM_BILINEAR,
                                     int overflow = OM_REPEAT, const RGBQUAD* replacement = nullptr) const;
    // Resamples to newWidth x newHeight into destination, or into this picture when it is
    // null. Rows are shared out over up to GetMaxThreads() threads, one per 64 rows.
    bool Resample2(int32_t newWidth, int32_t newHeight, int method = IM_BICUBIC2, int overflow = OM_REPEAT,
                   CxImage* destination = nullptr, bool disableAveraging = false);

    // JPEG quality 0..100, also used as the WebP encoder's quality.
    void SetJpegQuality(uint8_t quality);
    uint8_t GetJpegQuality() const { return static_cast<uint8_t>(m_jpegQuality + 0.5f); }
    void SetJpegQualityF(float quality);
    float GetJpegQualityF() const { return m_jpegQuality; }

    // Progress (0..100) of a long operation, and the flag that asks it to stop early.
    void SetProgress(uint32_t percent) { m_progress.store(percent, std::memory_order_relaxed); }
    uint32_t GetProgress() const { return m_progress.load(std::memory_order_relaxed); }
    void SetEscape(int32_t escape) { m_escape.store(escape, std::memory_order_relaxed); }
    int32_t GetEscape() const { return m_escape.load(std::memory_order_relaxed); }

    // Zero after creation: resampling then stays on the calling thread.
    void SetMaxThreads();  // as many as the machine has hardware threads
    void SetMaxThreads(uint32_t count) { m_maxThreads = count; }
    uint32_t GetMaxThreads() const { return m_maxThreads; }
    // The threads the last Resample2 ran its rows on, the caller's included.
    uint32_t GetLastResampleThreads() const { return m_lastResampleThreads; }

    const char* GetLastError() const { return m_lastError.c_str(); }
    void SetLastError(const std::string& text) { m_lastError = text; }

    // Whether a picture of that size may be declared at all.
    static bool SizeAllowed(uint64_t width, uint64_t height);
    // The reduced size a codec that can scale freely decodes a width x height picture at:
    // within kMaxDecodedPixels, and, for a target side, no smaller than needed to keep
    // the larger side at twice that. The size itself when no reduction is due.
    static void DecodedSize(uint64_t width, uint64_t height, uint32_t targetSide, uint32_t& outWidth,
                            uint32_t& outHeight);

    // Turns the picture as an EXIF orientation (1 to 8) says its stored rows must be turned
    // to show it upright: 6, for one, is a portrait photo stored lying on its side. Other
    // values change nothing.
    bool Orient(int orientation);

protected:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bpp = 0;
    uint32_t m_effWidth = 0;
    uint32_t m_type = CXIMAGE_FORMAT_UNKNOWN;
    std::vector<uint8_t> m_bits;
    std::vector<RGBQUAD> m_palette;
    std::vector<uint8_t> m_alpha;
    float m_jpegQuality = 90.0f;
    std::atomic<uint32_t> m_progress{0};
    std::atomic<int32_t> m_escape{0};
    uint32_t m_maxThreads = 0;
    uint32_t m_decodeTargetSide = 0;
    uint32_t m_lastResampleThreads = 0;
    std::string m_lastError;

private:
    RGBQUAD GetOverflowPixel(int32_t x, int32_t y, int overflow, const RGBQUAD* replacement) const;
    bool MapOverflow(int32_t& x, int32_t& y, int overflow) const;
};
