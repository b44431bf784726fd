#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/text/XStr.h"
#include "image/ImageTestSupport.h"
#include "image/STPictureInfo.h"

namespace {

struct ProbeCase {
    const char* name;
    const char* make;  // {out} is the picture's path
    const char* typeName;
    int32_t typeCode;
    uint32_t bitsPerPixel;
    bool alpha;
    bool swapped;  // the header's size is turned a quarter (TIFF orientation)
    const char* extension;
};

const ProbeCase kCases[] = {
    {"png_rgba_1x1", "convert -size 1x1 xc:'rgba(10,20,30,0.5)' PNG32:{out}", "PNG", 2, 32, true, false, ".png"},
    {"png_rgb_trns", "convert -size 9x7 xc:red -fill blue -draw 'point 1,1' -transparent blue PNG24:{out}", "PNG", 2,
     24, true, false, ".png"},
    {"png_grey", "convert -size 33x5 gradient: -colorspace Gray -depth 8 {out}", "PNG", 2, 8, false, false, ".png"},
    {"jpeg_progressive", "convert -size 120x80 plasma:fractal -interlace Plane {out}", "JPEG", 1, 24, false, false,
     ".jpg"},
    {"jpeg_grey", "convert -size 31x17 gradient: -colorspace Gray {out}", "JPEG", 1, 8, false, false, ".jpg"},
    {"gif_transparent", "convert -size 40x30 xc:white -fill black -draw 'rectangle 2,2 9,9' -transparent white {out}",
     "GIF", 3, 8, true, false, ".gif"},
    {"webp_lossless_alpha", "convert -size 400x300 xc:'rgba(0,0,255,0.5)' -define webp:lossless=true {out}", "WebP",
     5, 32, true, false, ".webp"},
    {"webp_lossy", "convert -size 401x299 plasma:fractal -quality 70 {out}", "WebP", 5, 24, false, false, ".webp"},
    {"bmp", "convert -size 21x13 xc:green BMP3:{out}", "BMP", 4, 24, false, false, ".bmp"},
    {"tiff_rgb", "convert -size 23x11 xc:orange -depth 8 -compress none {out}", "TIFF", 0, 24, false, false, ".tiff"},
    {"tiff_rgba", "convert -size 23x11 xc:'rgba(1,2,3,0.5)' -depth 8 -compress none {out}", "TIFF", 0, 32, true,
     false, ".tiff"},
    {"tiff_big_endian_rotated",
     "convert -size 23x11 xc:orange -depth 8 -endian MSB -orient RightTop -compress none {out}", "TIFF", 0, 24, false,
     true, ".tiff"},
    {"avif", "ffmpeg -v error -f lavfi -i testsrc=size=62x38:rate=1 -frames:v 1 -c:v libaom-av1 -still-picture 1 -f avif {out}",
     "AVIF", 0, 24, false, false, ".avif"},
};

class PictureInfoProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(PictureInfoProbe, ReportsWhatIdentifyReports) {
    const ProbeCase& c = GetParam();
    ScratchFolder folder;
    std::string path = folder.File(std::string("picture") + c.extension);
    std::string command = c.make;
    command.replace(command.find("{out}"), 5, Quoted(path));
    ASSERT_TRUE(RunTool(command)) << command;
    std::string identified = ToolOutput("identify -format '%w %h' " + Quoted(path) + "[0]");
    unsigned width = 0, height = 0;
    ASSERT_EQ(sscanf(identified.c_str(), "%u %u", &width, &height), 2) << identified;
    if (c.swapped) std::swap(width, height);

    std::vector<uint8_t> bytes = ReadBytes(path);
    STPictureInfo info(bytes.data(), bytes.size());
    ASSERT_NE(info.TypeName, nullptr) << c.name;
    EXPECT_STREQ(info.TypeName, c.typeName);
    EXPECT_EQ(info.TypeCode, c.typeCode);
    EXPECT_EQ(info.Width, width) << c.name;
    EXPECT_EQ(info.Height, height) << c.name;
    EXPECT_EQ(info.BitsPerPixel, c.bitsPerPixel) << c.name;
    EXPECT_EQ(info.HasAlpha, c.alpha) << c.name;
    EXPECT_EQ(info.FileExtension(), std::string(c.extension == std::string(".jpg") ? ".jpg" : c.extension));

    // The file form reads the same, except for transparency.
    STPictureInfo fromFile(XStr::FromUTF8(path.c_str()).p);
    EXPECT_STREQ(fromFile.TypeName, c.typeName);
    EXPECT_EQ(fromFile.Width, width);
    EXPECT_EQ(fromFile.Height, height);
    EXPECT_EQ(fromFile.BitsPerPixel, c.bitsPerPixel);
    EXPECT_FALSE(fromFile.HasAlpha);

    // A header cut anywhere before the size is known probes as nothing, never as a guess.
    for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 20); ++cut) {
        STPictureInfo partial(bytes.data(), cut);
        if (partial.TypeName) {
            EXPECT_EQ(partial.Width, width) << c.name << " cut at " << cut;
        } else {
            EXPECT_EQ(partial.Width, 0u);
            EXPECT_EQ(partial.TypeCode, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureInfoProbe, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureInfo, EdgeCasesOfTheHeaders) {
    // A PNG cut before any IDAT, with no alpha in its header, is nothing.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0,    0,   0,   5,   0,    0,    0,    7,    8, 2, 0, 0,  0,   1,   2,   3,   4};
    EXPECT_EQ(STPictureInfo(png.data(), png.size()).TypeName, nullptr);
    // ...and with colour type 6 it already knows everything from the header.
    png[25] = 6;
    STPictureInfo rgba(png.data(), png.size());
    EXPECT_STREQ(rgba.TypeName, "PNG");
    EXPECT_EQ(rgba.BitsPerPixel, 32u);
    EXPECT_TRUE(STPictureInfo::IsPNG(png.data(), png.size()));
    EXPECT_FALSE(STPictureInfo::IsJPEG(png.data(), png.size()));

    // A JPEG whose first marker is end-of-image is nothing.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(STPictureInfo(jpeg.data(), jpeg.size()).TypeCode, 0);

    // A lossy WebP whose start code is wrong is nothing.
    std::vector<uint8_t> vp8 = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ',
                                0,   0,   0,   0,   0, 0, 0, 0x9D, 0x01, 0x2B, 10, 0, 10, 0};
    EXPECT_EQ(STPictureInfo(vp8.data(), vp8.size()).TypeName, nullptr);
    vp8[25] = 0x2A;
    STPictureInfo lossy(vp8.data(), vp8.size());
    EXPECT_STREQ(lossy.TypeName, "WebP");
    EXPECT_EQ(lossy.Width, 10u);
    EXPECT_EQ(lossy.FileExtension(), ".webp");

    // A TIFF has no type code but still its extension.
    STPictureInfo tiff;
    tiff.TypeName = "TIFF";
    EXPECT_EQ(tiff.FileExtension(), ".tiff");
    EXPECT_EQ(STPictureInfo().FileExtension(), "");
    EXPECT_EQ(PictureTypeCode("GIF"), 3);
    EXPECT_EQ(PictureTypeCode(nullptr), 0);

    // The MIME type of each type, and none without one.
    const struct {
        const char* Type;
        const char* Mime;
    } mimes[] = {{"JPEG", "image/jpeg"}, {"PNG", "image/png"},   {"GIF", "image/gif"},  {"BMP", "image/bmp"},
                 {"WebP", "image/webp"}, {"TIFF", "image/tiff"}, {"AVIF", "image/avif"}, {"HEIC", "image/heic"},
                 {"JPEG XL", "image/jxl"}};
    for (const auto& m : mimes) {
        STPictureInfo typed;
        typed.TypeName = m.Type;
        EXPECT_STREQ(typed.MimeType(), m.Mime);
    }
    EXPECT_STREQ(STPictureInfo().MimeType(), "");

    // No data, and a file that does not exist.
    EXPECT_EQ(STPictureInfo(nullptr, 10).TypeName, nullptr);
    EXPECT_EQ(STPictureInfo(L"/nonexistent/picture.png").TypeName, nullptr);
}

TEST(PictureInfo, GifTransparencyAfterAnApplicationExtension) {
    // GIF89a, 2 x 3, global table of 2 colours, then a NETSCAPE application extension and a
    // graphic control extension with the transparency bit, then the image descriptor.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 3, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    std::vector<uint8_t> app = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    std::vector<uint8_t> gce = {0x21, 0xF9, 4, 0x01, 0, 0, 0, 0};
    gif.insert(gif.end(), app.begin(), app.end());
    gif.insert(gif.end(), gce.begin(), gce.end());
    gif.push_back(0x2C);
    STPictureInfo info(gif.data(), gif.size());
    EXPECT_STREQ(info.TypeName, "GIF");
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Height, 3u);
    EXPECT_TRUE(info.HasAlpha);
    gce[3] = 0;
    std::vector<uint8_t> opaque(gif.begin(), gif.end());
    opaque[19 + app.size() + 3] = 0;
    EXPECT_FALSE(STPictureInfo(opaque.data(), opaque.size()).HasAlpha);
}

}  // namespace

namespace {

std::vector<uint8_t> Box(const char* type, std::vector<uint8_t> body) {
    const uint32_t size = static_cast<uint32_t>(body.size() + 8);
    std::vector<uint8_t> box = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    box.insert(box.end(), type, type + 4);
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<uint8_t> Brands(const char* major, std::vector<const char*> compatible) {
    std::vector<uint8_t> body(major, major + 4);
    body.insert(body.end(), 4, 0);
    for (const char* brand : compatible) body.insert(body.end(), brand, brand + 4);
    return body;
}

// An AVIF is told by its brands, its size read from meta / iprp / ipco / ispe and its depth
// from pixi; the boxes' sizes are checked against what holds them.
TEST(PictureInfo, AvifBrandsBoxesAndSizes) {
    const std::vector<uint8_t> ispe = Box("ispe", {0, 0, 0, 0, 0, 0, 1, 44, 0, 0, 0, 200});
    const std::vector<uint8_t> pixi = Box("pixi", {0, 0, 0, 0, 3, 10, 10, 10});
    const std::vector<uint8_t> meta =
        Box("meta", Cat({{0, 0, 0, 0}, Box("hdlr", std::vector<uint8_t>(24, 0)),
                         Box("iprp", Box("ipco", Cat({Box("colr", {1, 2, 3, 4}), pixi, ispe})))}));
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        const char* Type;
        uint32_t Width, Height, Bits;
    };
    const Case cases[] = {
        {"major brand avif", Cat({Box("ftyp", Brands("avif", {"mif1"})), meta}), "AVIF", 300, 200, 30},
        {"avif among the compatible brands", Cat({Box("ftyp", Brands("mif1", {"miaf", "avif"})), meta}), "AVIF", 300,
         200, 30},
        {"an image sequence", Cat({Box("ftyp", Brands("avis", {})), meta}), "AVIF", 300, 200, 30},
        {"meta after other boxes", Cat({Box("ftyp", Brands("avif", {})), Box("free", {1, 2}), meta}), "AVIF", 300, 200,
         30},
        {"no meta: the type without a size", Box("ftyp", Brands("avif", {})), "AVIF", 0, 0, 24},
        {"an MP4", Cat({Box("ftyp", Brands("isom", {"mp41"})), meta}), nullptr, 0, 0, 0},
        {"a HEIF picture", Cat({Box("ftyp", Brands("heic", {"mif1"})), meta}), "HEIC", 300, 200, 30},
        {"HEIF by its compatible brand", Cat({Box("ftyp", Brands("isom", {"mif1"})), meta}), "HEIC", 300, 200, 30},
        {"AVIF before HEIF", Cat({Box("ftyp", Brands("mif1", {"heic", "avif"})), meta}), "AVIF", 300, 200, 30},
        {"a file type box shorter than its brands", Box("ftyp", {'a', 'v', 'i', 'f'}), nullptr, 0, 0, 0},
        {"a file type box larger than the file", Cat({{0, 0, 0, 99, 'f', 't', 'y', 'p'}, Brands("avif", {})}), nullptr,
         0, 0, 0},
        {"a first box of another type", Cat({Box("free", Brands("avif", {})), meta}), nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const STPictureInfo info(c.Bytes.data(), c.Bytes.size());
        if (c.Type == nullptr) {
            EXPECT_EQ(info.TypeName, nullptr) << c.What;
            continue;
        }
        ASSERT_NE(info.TypeName, nullptr) << c.What;
        EXPECT_STREQ(info.TypeName, c.Type) << c.What;
        EXPECT_STREQ(info.MimeType(), std::string(c.Type) == "AVIF" ? "image/avif" : "image/heic") << c.What;
        EXPECT_EQ(info.Width, c.Width) << c.What;
        EXPECT_EQ(info.Height, c.Height) << c.What;
        EXPECT_EQ(info.BitsPerPixel, c.Bits) << c.What;
    }
    // A meta box whose child claims more than the box holds is damage: the file type box
    // still names the type, the size and depth are unknown.
    const auto expectTypeOnly = [](const std::vector<uint8_t>& bytes) {
        const STPictureInfo info(bytes.data(), bytes.size());
        ASSERT_NE(info.TypeName, nullptr);
        EXPECT_STREQ(info.TypeName, "AVIF");
        EXPECT_STREQ(info.MimeType(), "image/avif");
        EXPECT_EQ(info.Width, 0u);
        EXPECT_EQ(info.Height, 0u);
        EXPECT_EQ(info.BitsPerPixel, 0u);
    };
    std::vector<uint8_t> damaged = Cat({Box("ftyp", Brands("avif", {})), meta});
    const size_t iprp = 16 + 8 + 4 + 32;  // after ftyp, the meta header, its version and hdlr
    ASSERT_EQ(std::string(damaged.begin() + iprp + 4, damaged.begin() + iprp + 8), "iprp");
    damaged[iprp] = 0x7F;
    expectTypeOnly(damaged);
    // A box after the file type box that claims the whole 32-bit range.
    const std::vector<uint8_t> hugeBox =
        Cat({Box("ftyp", Brands("avif", {})), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    expectTypeOnly(hugeBox);
    // A box that claims fewer bytes than its own header (4, or 1 with a 64-bit size of 12)
    // is damage too, wherever it lies: no size is read from what follows it.
    const std::vector<uint8_t> ispeBody = {0, 0, 0, 0, 0, 0, 1, 44, 0, 0, 0, 200};
    const std::vector<uint8_t> shortIspe = Cat({{0, 0, 0, 4, 'i', 's', 'p', 'e'}, ispeBody});
    const std::vector<uint8_t> shortColr = Cat({{0, 0, 0, 4, 'c', 'o', 'l', 'r'}, ispe});
    const std::vector<uint8_t> shortLarge = Cat({{0, 0, 0, 1, 'i', 's', 'p', 'e', 0, 0, 0, 0, 0, 0, 0, 12}, ispeBody});
    for (const auto& properties : {shortIspe, shortColr, shortLarge}) {
        const std::vector<uint8_t> bytes =
            Cat({Box("ftyp", Brands("avif", {})),
                 Box("meta", Cat({{0, 0, 0, 0}, Box("iprp", Box("ipco", properties))}))});
        expectTypeOnly(bytes);
    }
}

// A size or depth no picture has (a damaged or hostile header) is not taken: the type
// stays, the size is unknown.
TEST(PictureInfo, ImpossibleSizesAndDepthsAreNotTaken) {
    const auto picture = [](std::vector<uint8_t> ispe, std::vector<uint8_t> pixi) {
        return Cat({Box("ftyp", Brands("avif", {"mif1"})),
                    Box("meta", Cat({{0, 0, 0, 0}, Box("iprp", Box("ipco", Cat({Box("pixi", pixi),
                                                                                  Box("ispe", ispe)})))}))});
    };
    const std::vector<uint8_t> goodSize = {0, 0, 0, 0, 0, 0, 1, 44, 0, 0, 0, 200};
    const std::vector<uint8_t> goodDepth = {0, 0, 0, 0, 3, 8, 8, 8};
    std::vector<uint8_t> manyChannels = {0, 0, 0, 0, 255};
    manyChannels.insert(manyChannels.end(), 255, 255);
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        uint32_t Width, Height, Bits;
    };
    const Case cases[] = {
        {"a plain picture", picture(goodSize, goodDepth), 300, 200, 24},
        {"4294967295 pixels a side", picture({0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}, goodDepth), 0, 0,
         24},
        {"65537 pixels wide", picture({0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 200}, goodDepth), 0, 0, 24},
        {"no pixels high", picture({0, 0, 0, 0, 0, 0, 1, 44, 0, 0, 0, 0}, goodDepth), 0, 0, 24},
        {"65536 pixels a side", picture({0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, goodDepth), 65536, 65536, 24},
        {"255 channels of 255 bits", picture(goodSize, manyChannels), 300, 200, 0},
        {"a channel of 17 bits", picture(goodSize, {0, 0, 0, 0, 1, 17}), 300, 200, 0},
        {"four channels of 16 bits", picture(goodSize, {0, 0, 0, 0, 4, 16, 16, 16, 16}), 300, 200, 64},
    };
    for (const Case& c : cases) {
        const STPictureInfo info(c.Bytes.data(), c.Bytes.size());
        ASSERT_NE(info.TypeName, nullptr) << c.What;
        EXPECT_STREQ(info.TypeName, "AVIF") << c.What;
        EXPECT_EQ(info.Width, c.Width) << c.What;
        EXPECT_EQ(info.Height, c.Height) << c.What;
        EXPECT_EQ(info.BitsPerPixel, c.Bits) << c.What;
    }
}

// JPEG XL is told by its code stream's signature or its container's signature box; only
// its type is read.
TEST(PictureInfo, JpegXlByItsSignatures) {
    const std::vector<uint8_t> stream = {0xFF, 0x0A, 0xF8, 0x1F, 0x01, 0x02, 0x03, 0x04};
    const std::vector<uint8_t> container =
        Cat({{0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, Box("ftyp", Brands("jxl ", {"jxl "}))});
    for (const auto& bytes : {stream, container}) {
        const STPictureInfo info(bytes.data(), bytes.size());
        ASSERT_NE(info.TypeName, nullptr);
        EXPECT_STREQ(info.TypeName, "JPEG XL");
        EXPECT_STREQ(info.MimeType(), "image/jxl");
        EXPECT_EQ(info.FileExtension(), ".jxl");
        EXPECT_EQ(info.Width, 0u);
        EXPECT_EQ(info.TypeCode, 0);
    }
    // A box of another type in front is no JPEG XL.
    const std::vector<uint8_t> other = {0, 0, 0, 0x0C, 'J', 'X', 'X', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    EXPECT_EQ(STPictureInfo(other.data(), other.size()).TypeName, nullptr);
}

}  // namespace

