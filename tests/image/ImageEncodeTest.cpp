/*
 * Encodes pictures with CxImage and lets ImageMagick judge the files, then loads them again with
 * CxImage. Quadrants supplies a picture whose four corners differ, so a flip, a mirroring or
 * swapped colour channels show up at the probe points. Further tests cover encoding to memory,
 * where the caller takes over the buffer, and the treatment of 8-bit palettes. The last test
 * builds PNG files by hand with zlib, so that a header can declare a size its data does not have,
 * and checks that such sizes are refused when decoding and when creating.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/text/XStr.h"
#include "image/CxImage.h"
#include "image/ImageTestSupport.h"

namespace {

// Four quadrants of distinct colours, alpha rising from left to right when asked for.
CxImage Quadrants(uint32_t width, uint32_t height, bool alpha) {
    // The ASSERT_ macros return without a value, so a helper that returns a picture has to make do
    // with EXPECT_.
    CxImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    if (alpha) {
        EXPECT_TRUE(image.AlphaCreate());
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are stored bottom first, so the larger y values are the top half: 24 to 47 of
            // 48 rows.
            bool top = y >= height / 2, left = x < width / 2;
            // RGBQUAD lists blue, green, red, reserved, so {0, 0, 230, 0} is red and {230, 0, 0,
            // 0} is blue.
            RGBQUAD c = top ? (left ? RGBQUAD{0, 0, 230, 0} : RGBQUAD{0, 230, 0, 0})
                            : (left ? RGBQUAD{230, 0, 0, 0} : RGBQUAD{200, 200, 200, 0});
            // The last column gets exactly 255; at width 64, column 8 gets 8 * 255 / 63 = 32. With
            // alpha the width must be at least 2, or this divides by zero.
            c.rgbReserved = alpha ? static_cast<uint8_t>(x * 255 / (width - 1)) : 255;
            image.SetPixelColor(int32_t(x), int32_t(y), c, alpha);
        }
    return image;
}

// Red, green, blue of ImageMagick's reading at (x, row counted from the top).
std::vector<int> ReferenceAt(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t row) {
    // Four bytes per pixel: at width 64, (8, 8) starts at (8 * 64 + 8) * 4 = 2080. Alpha is
    // returned as the fourth value. There is no bounds check, so the caller must have verified the
    // buffer's size.
    size_t i = (static_cast<size_t>(row) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

struct EncodeCase {
    const char* name;
    uint32_t type;
    const char* extension;
    bool alpha;
    // Allowed difference per channel at the probe points, measured against the colours that were
    // drawn.
    int tolerance;
};

class ImageEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(ImageEncode, OtherToolsReadItUpright) {
    const EncodeCase& c = GetParam();
    ScratchFolder folder;
    CxImage image = Quadrants(64, 48, c.alpha);
    image.SetJpegQuality(95);
    std::string path = folder.File(std::string("out") + c.extension);
    // The converted path is a temporary that lives until the end of this full expression, so its
    // pointer serves this call only.
    ASSERT_TRUE(image.Save(XStr::FromUTF8(path.c_str()).p, c.type)) << image.GetLastError();

    std::string size = ToolOutput("identify -format '%w %h' " + Quoted(path));
    EXPECT_EQ(size, "64 48");
    std::vector<uint8_t> rgba = ReferenceRGBA(path);
    // This has to stop the test rather than just record a failure, since ReferenceAt indexes the
    // buffer unchecked.
    ASSERT_EQ(rgba.size(), 64u * 48 * 4);
    // Top left is red, top right green, bottom left blue, bottom right light grey.
    struct Probe {
        uint32_t x, row;
        int r, g, b;
    };
    // The points lie 24 columns and 16 rows away from the quadrant borders, where lossy coding
    // would mix the colours.
    for (const Probe& p : {Probe{8, 8, 230, 0, 0}, Probe{56, 8, 0, 230, 0}, Probe{8, 40, 0, 0, 230},
                           Probe{56, 40, 200, 200, 200}}) {
        std::vector<int> got = ReferenceAt(rgba, 64, p.x, p.row);
        EXPECT_NEAR(got[0], p.r, c.tolerance) << c.name << " at " << p.x << "," << p.row;
        EXPECT_NEAR(got[1], p.g, c.tolerance) << c.name;
        EXPECT_NEAR(got[2], p.b, c.tolerance) << c.name;
        if (c.alpha) {
            // The same formula as in Quadrants: 32 at x = 8 and 226 at x = 56.
            EXPECT_NEAR(got[3], int(p.x * 255 / 63), c.tolerance) << c.name;
        }
    }

    CxImage back;
    // The type is left unknown, so loading also shows that the saved file is recognised by its
    // content.
    ASSERT_TRUE(back.Load(XStr::FromUTF8(path.c_str()).p, CXIMAGE_FORMAT_UNKNOWN)) << back.GetLastError();
    EXPECT_EQ(back.AlphaIsValid(), c.alpha);
    // Both sides read the same saved file, so coding loss cancels out and one step is left for
    // differences between decoders.
    EXPECT_LE(LargestDifference(DecodedRGBA(back), rgba), 1);
}

// PNG is lossless and gets no tolerance; the JPEG and WebP cases leave room for coding loss.
INSTANTIATE_TEST_SUITE_P(Formats, ImageEncode,
                         ::testing::Values(EncodeCase{"jpeg", CXIMAGE_FORMAT_JPG, ".jpg", false, 6},
                                           EncodeCase{"png", CXIMAGE_FORMAT_PNG, ".png", false, 0},
                                           EncodeCase{"png_alpha", CXIMAGE_FORMAT_PNG, ".png", true, 0},
                                           EncodeCase{"webp", CXIMAGE_FORMAT_WEBP, ".webp", false, 12},
                                           EncodeCase{"webp_alpha", CXIMAGE_FORMAT_WEBP, ".webp", true, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageEncode, JpegQualityAndBufferHandOver) {
    CxImage image;
    ASSERT_TRUE(image.Create(200, 150, 24));
    // The products wrap at 256 (x = 37 gives 259, stored as 3), which makes a busy pattern whose
    // encoded size depends clearly on the quality.
    for (int32_t y = 0; y < 150; ++y)
        for (int32_t x = 0; x < 200; ++x)
            image.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 7), uint8_t(y * 13), uint8_t((x ^ y) * 3), 0});
    int32_t sizes[2] = {0, 0};
    int qualities[2] = {20, 95};
    for (int i = 0; i < 2; ++i) {
        image.SetJpegQuality(static_cast<uint8_t>(qualities[i]));
        EXPECT_EQ(image.GetJpegQuality(), qualities[i]);
        uint8_t* buffer = nullptr;
        // Encode allocates the buffer and hands it to the caller, who releases it with
        // CxImage::FreeMemory.
        ASSERT_TRUE(image.Encode(buffer, sizes[i], CXIMAGE_FORMAT_JPG));
        ASSERT_NE(buffer, nullptr);
        // 0xFF 0xD8 is the start-of-image marker that opens a JPEG.
        EXPECT_EQ(buffer[0], 0xFF);
        EXPECT_EQ(buffer[1], 0xD8);
        CxImage back(buffer, static_cast<size_t>(sizes[i]), CXIMAGE_FORMAT_UNKNOWN);
        EXPECT_TRUE(back.IsValid());
        CxImage::FreeMemory(buffer);
    }
    EXPECT_LT(sizes[0], sizes[1]);
    // Junk values on purpose: a failed Encode must reset both to null and 0, so that a caller
    // never uses or frees a stale pointer.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    int32_t size = 7;
    CxImage empty;
    EXPECT_FALSE(empty.Encode(buffer, size, CXIMAGE_FORMAT_JPG));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
    // The picture is valid here, so it is the requested type that Encode refuses.
    EXPECT_FALSE(image.Encode(buffer, size, CXIMAGE_FORMAT_TIF));
}

TEST(ImageEncode, GreyPalettesStayGreyAndOthersWiden) {
    CxImage grey;
    ASSERT_TRUE(grey.Create(16, 16, 8));
    // A new 8-bit picture starts with a grey palette, without any palette call.
    EXPECT_TRUE(grey.IsGrayScale());
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) grey.SetPixelIndex(x, y, uint8_t(x * 16));
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(grey.Encode(buffer, size, CXIMAGE_FORMAT_JPG));
    CxImage back(buffer, size_t(size), CXIMAGE_FORMAT_JPG);
    // The encoded bytes are released before the picture is examined, so it must not depend on them
    // after construction.
    CxImage::FreeMemory(buffer);
    ASSERT_TRUE(back.IsValid());
    EXPECT_EQ(back.GetBpp(), 8u);  // a grey JPEG

    CxImage colours;
    ASSERT_TRUE(colours.Create(4, 1, 8));
    // One coloured entry is enough to end the grey state. Blue comes first, so this entry has red
    // 250 and blue 10.
    ASSERT_TRUE(colours.SetPaletteColor(1, RGBQUAD{10, 20, 250, 0}));
    EXPECT_FALSE(colours.IsGrayScale());
    colours.SetPixelIndex(2, 0, 1);
    // Widening replaces each index by its palette colour: pixel 2 holds index 1 and must come out
    // with red 250.
    ASSERT_TRUE(colours.IncreaseBpp(24));
    EXPECT_EQ(colours.GetBpp(), 24u);
    EXPECT_FALSE(colours.IsIndexed());
    RGBQUAD c = colours.GetPixelColor(2, 0);
    EXPECT_EQ(c.rgbRed, 250);
    EXPECT_EQ(c.rgbBlue, 10);
    // Pixel 0 was never set, so this also relies on Create having cleared the indexes to 0.
    EXPECT_EQ(colours.GetPixelColor(0, 0).rgbRed, 0);
}

// PNG stores its numbers most significant byte first: 100000 becomes 00 01 86 A0.
std::vector<uint8_t> BigEndian32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A PNG whose header declares width x height, followed by a tiny valid-looking IDAT.
std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The chunk type is kept with the data because the CRC covers both, while the length field
    // counts the data alone: 13 of these 17 bytes.
    std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R'};
    for (uint8_t b : BigEndian32(width)) ihdr.push_back(b);
    for (uint8_t b : BigEndian32(height)) ihdr.push_back(b);
    // 8 bits per sample, colour type 2 (RGB), then the standard compression and filter methods and
    // no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    for (uint8_t b : BigEndian32(13)) png.push_back(b);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    for (uint8_t b : BigEndian32(uint32_t(crc32(0, ihdr.data(), uInt(ihdr.size()))))) png.push_back(b);
    // The pixel data of a small picture in full (a zero filter byte and black pixels per
    // row); a few bytes stand in for it in the huge ones, which must be refused unread.
    uint64_t raw = uint64_t(width) * height <= 64 ? (1 + 3 * uint64_t(width)) * height : 16;
    // A 1 x 1 picture needs (1 + 3) * 1 = 4 bytes; 20000 x 10 is over 64 pixels and gets 16. The
    // 64-bit product matters, as 100000 * 100000 does not fit in 32 bits.
    std::vector<uint8_t> pixels(raw, 0);
    std::vector<uint8_t> packed(compressBound(uLong(raw)));
    // Goes in as the capacity and comes back as the compressed length; compressBound makes the
    // capacity sufficient for any input.
    uLongf packedSize = uLongf(packed.size());
    EXPECT_EQ(compress(packed.data(), &packedSize, pixels.data(), uLong(raw)), Z_OK);
    std::vector<uint8_t> idat = {'I', 'D', 'A', 'T'};
    idat.insert(idat.end(), packed.begin(), packed.begin() + long(packedSize));
    for (uint8_t b : BigEndian32(uint32_t(idat.size() - 4))) png.push_back(b);
    png.insert(png.end(), idat.begin(), idat.end());
    for (uint8_t b : BigEndian32(uint32_t(crc32(0, idat.data(), uInt(idat.size()))))) png.push_back(b);
    // No IEND chunk is written, so the small picture has to decode without one.
    return png;
}

TEST(ImageLimits, HugeDeclaredPicturesAreRefusedUnread) {
    // JPEG: start of image and a start-of-frame declaring 65535 x 65535, three components.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03,
                                 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xD9};
    // Lossless WebP of 16384 x 16384: each side allowed, the area not.
    std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                                 13, 0, 0, 0, 0x2F, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // 20000 x 10 is only 200,000 pixels, so its side is what gets it refused; 9000 x 9000 has
    // shorter sides but 81 million pixels, so there it is the area.
    for (const Case& c : {Case{"png 100000 x 100000", PngDeclaring(100000, 100000)},
                          Case{"png 20000 x 10", PngDeclaring(20000, 10)},
                          Case{"png 9000 x 9000", PngDeclaring(9000, 9000)}, Case{"jpeg 65535 x 65535", jpeg},
                          Case{"webp 16384 x 16384", webp}}) {
        CxImage image(c.bytes.data(), c.bytes.size(), CXIMAGE_FORMAT_UNKNOWN);
        EXPECT_FALSE(image.IsValid()) << c.name;
        // A refused picture must not keep the size its header declared.
        EXPECT_EQ(image.GetWidth(), 0u) << c.name;
    }
    // A small one of the same make decodes, so the refusals above are about the size.
    std::vector<uint8_t> small = PngDeclaring(1, 1);
    CxImage image(small.data(), small.size(), CXIMAGE_FORMAT_PNG);
    EXPECT_TRUE(image.IsValid()) << image.GetLastError();
    EXPECT_FALSE(CxImage::SizeAllowed(100000, 100000));
    EXPECT_FALSE(CxImage::SizeAllowed(16384, 16384));
    // 67,108,864 pixels are still allowed, a quarter of the 16384 x 16384 refused above.
    EXPECT_TRUE(CxImage::SizeAllowed(8192, 8192));
    CxImage created;
    // Create applies a limit itself, so a caller that skips SizeAllowed is still refused.
    EXPECT_FALSE(created.Create(100000, 100000, 24));
}

}  // namespace
