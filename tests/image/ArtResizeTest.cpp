// Album art through the sync's resize (decode, shrink, store as JPEG) and through the
// picture library it stands on: camera orientation, palette and transparent pictures,
// cut-off files, and pictures that declare far more pixels than anyone needs. ImageMagick
// is the oracle.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "image/CxImage.h"
#include "image/ImageTestSupport.h"
#include "sync/albumart/AlbumArtPicture.h"

namespace {

// A JPEG's bytes with an APP1 Exif segment after its SOI that holds one entry, the
// Orientation; littleEndian chooses the TIFF byte order.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, int orientation, bool littleEndian) {
    auto u16 = [&](std::vector<uint8_t>& out, uint32_t v) {
        if (littleEndian)
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](std::vector<uint8_t>& out, uint32_t v) {
        if (littleEndian) {
            u16(out, v & 0xFFFF);
            u16(out, v >> 16);
        } else {
            u16(out, v >> 16);
            u16(out, v & 0xFFFF);
        }
    };
    std::vector<uint8_t> tiff = littleEndian ? std::vector<uint8_t>{'I', 'I'} : std::vector<uint8_t>{'M', 'M'};
    u16(tiff, 42);
    u32(tiff, 8);
    u16(tiff, 1);       // one entry
    u16(tiff, 0x0112);  // Orientation
    u16(tiff, 3);       // SHORT
    u32(tiff, 1);
    u16(tiff, static_cast<uint32_t>(orientation));
    u16(tiff, 0);
    u32(tiff, 0);  // no next directory
    std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const uint32_t length = static_cast<uint32_t>(segment.size() + 2);
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

XMemBuffer ToBuffer(const std::vector<uint8_t>& bytes) {
    XMemBuffer buffer;
    EXPECT_TRUE(buffer.Set(bytes.data(), bytes.size()));
    return buffer;
}

std::vector<uint8_t> FromBuffer(const XMemBuffer& buffer) {
    return std::vector<uint8_t>(buffer.data, buffer.data + buffer.size);
}

// The peak signal-to-noise ratio of two RGBA byte pictures over their colours, in dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.empty()) return 0;
    double squares = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        squares += d * d;
        ++n;
    }
    return 10 * std::log10(255.0 * 255.0 / (squares / n + 1e-12));
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 256;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

std::string Size(const std::string& path) { return ToolOutput("identify -format '%wx%h' " + Quoted(path)); }

// Four quarters of four colours on a 120 x 180 picture, stored as a JPEG.
std::vector<uint8_t> Quarters(const ScratchFolder& folder, const std::string& name, const char* size = "120x180") {
    const std::string path = folder.File(name);
    EXPECT_TRUE(RunTool(std::string("convert -size ") + size +
                        " xc:red -fill blue -draw 'rectangle 0,0 59,89' -fill lime -draw 'rectangle 60,90 1000,1000' "
                        "-fill yellow -draw 'rectangle 0,90 59,1000' -quality 95 " +
                        Quoted(path)));
    return ReadBytes(path);
}

TEST(ArtResize, ExifOrientationTurnsThePictureUpright) {
    ScratchFolder folder;
    const std::vector<uint8_t> stored = Quarters(folder, "stored.jpg");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool little : {true, false}) {
            const std::vector<uint8_t> bytes = WithOrientation(stored, orientation, little);
            const std::string path = folder.File("o" + std::to_string(orientation) + ".jpg");
            WriteBytes(path, bytes);
            ASSERT_TRUE(RunTool("convert " + Quoted(path) + " -auto-orient " + Quoted(folder.File("upright.png"))));
            const std::vector<uint8_t> upright = ReferenceRGBA(folder.File("upright.png"));
            CxImage image(bytes.data(), bytes.size(), CXIMAGE_FORMAT_UNKNOWN);
            ASSERT_TRUE(image.IsValid()) << image.GetLastError();
            EXPECT_EQ(image.GetWidth(), orientation >= 5 ? 180u : 120u) << orientation;
            EXPECT_LT(MeanDifference(DecodedRGBA(image), upright), 2.0) << orientation << (little ? " II" : " MM");
        }
    }
    // The phone photo of the report: stored lying on its side, shrunk to 300 it is a
    // landscape picture of 300 x 200 whose top left is what the camera saw there.
    const std::vector<uint8_t> photo = WithOrientation(Quarters(folder, "photo.jpg", "600x900"), 6, false);
    WriteBytes(folder.File("photo6.jpg"), photo);
    XMemBuffer buffer = ToBuffer(photo);
    ASSERT_EQ(AlbumArtPicture::ShrinkToFit(buffer, 300), AlbumArtPicture::ShrinkResult::Resampled);
    WriteBytes(folder.File("shrunk.jpg"), FromBuffer(buffer));
    EXPECT_EQ(Size(folder.File("shrunk.jpg")), "300x200");
    ASSERT_TRUE(RunTool("convert " + Quoted(folder.File("photo6.jpg")) + " -auto-orient -resize 300x200! " +
                        Quoted(folder.File("expected.png"))));
    EXPECT_LT(MeanDifference(ReferenceRGBA(folder.File("shrunk.jpg")), ReferenceRGBA(folder.File("expected.png"))), 3.0);
}

// A dithered palette picture shrunk by the sync comes out as close to a Lanczos reference
// of the true-colour original as ImageMagick's own shrink (within 2 dB): forcing the mixed
// colours back into the palette posterised it by some 12 dB.
TEST(ArtResize, PalettePictureIsResampledInTrueColour) {
    ScratchFolder folder;
    const std::string original = folder.File("original.png"), palette = folder.File("palette.png");
    ASSERT_TRUE(RunTool("convert -seed 7 -size 1200x1200 plasma:fractal -blur 0x12 " + Quoted(original)));
    ASSERT_TRUE(RunTool("convert " + Quoted(original) + " -colors 256 PNG8:" + Quoted(palette)));
    ASSERT_TRUE(RunTool("convert " + Quoted(original) + " -filter Lanczos -resize 500x500 " +
                        Quoted(folder.File("reference.png"))));
    ASSERT_TRUE(RunTool("convert " + Quoted(palette) + " -resize 500x500 -quality 99 " + Quoted(folder.File("im.jpg"))));
    XMemBuffer buffer = ToBuffer(ReadBytes(palette));
    ASSERT_EQ(AlbumArtPicture::ShrinkToFit(buffer, 500), AlbumArtPicture::ShrinkResult::Resampled);
    WriteBytes(folder.File("ours.jpg"), FromBuffer(buffer));
    ASSERT_EQ(Size(folder.File("ours.jpg")), "500x500");
    const std::vector<uint8_t> reference = ReferenceRGBA(folder.File("reference.png"));
    const double ours = Psnr(ReferenceRGBA(folder.File("ours.jpg")), reference);
    const double theirs = Psnr(ReferenceRGBA(folder.File("im.jpg")), reference);
    EXPECT_GT(ours, theirs - 2.0) << ours << " dB against ImageMagick's " << theirs;
}

// The colours under a transparent part are black here, as ImageMagick stores them: a JPEG
// shows white there instead, and shrinking does not smear the black into the edge.
TEST(ArtResize, TransparencyIsLaidOnWhite) {
    ScratchFolder folder;
    const std::string png = folder.File("cutout.png"), webp = folder.File("cutout.webp");
    // Red up to x = 201, then transparent black; the edge falls inside a 4 x 4 box.
    ASSERT_TRUE(RunTool("convert -size 400x200 xc:'rgba(0,0,0,0)' -fill red -draw 'rectangle 0,0 201,199' " +
                        Quoted(png)));
    ASSERT_TRUE(RunTool("cwebp -quiet -lossless -exact " + Quoted(png) + " -o " + Quoted(webp)));
    for (const std::string& path : {png, webp}) {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        CxImage image(bytes.data(), bytes.size(), CXIMAGE_FORMAT_UNKNOWN);
        ASSERT_TRUE(image.IsValid()) << path;
        ASSERT_TRUE(image.AlphaIsValid()) << path;
        EXPECT_EQ(image.GetPixelColor(300, 100).rgbRed, 0) << path;  // the hidden colour
        // Shrunk by 4, the box across the edge is half red, half nothing: red, half opaque.
        CxImage small;
        ASSERT_TRUE(image.Resample2(100, 50, CxImage::IM_BICUBIC2, CxImage::OM_REPEAT, &small));
        const RGBQUAD edge = small.GetPixelColor(50, 25);
        EXPECT_GE(edge.rgbRed, 250) << path;
        EXPECT_LE(edge.rgbGreen, 5) << path;
        EXPECT_NEAR(edge.rgbReserved, 128, 3) << path;

        // Stored as JPEG at its own size, and shrunk by the sync.
        uint8_t* jpeg = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(image.Encode(jpeg, size, CXIMAGE_FORMAT_JPG));
        WriteBytes(folder.File("same.jpg"), std::vector<uint8_t>(jpeg, jpeg + size));
        CxImage::FreeMemory(jpeg);
        XMemBuffer shrunk = ToBuffer(bytes);
        ASSERT_EQ(AlbumArtPicture::ShrinkToFit(shrunk, 100), AlbumArtPicture::ShrinkResult::Resampled);
        WriteBytes(folder.File("shrunk.jpg"), FromBuffer(shrunk));
        for (const char* name : {"same.jpg", "shrunk.jpg"}) {
            const std::vector<uint8_t> rgba = ReferenceRGBA(folder.File(name));
            const size_t width = std::string(name) == "same.jpg" ? 400 : 100, edgeX = width * 202 / 400;
            ASSERT_EQ(rgba.size(), width * width / 2 * 4) << path << name;
            const size_t row = width / 4;  // a row through the middle
            // Red on the left, white on the right; JPEG's own blur aside (a few pixels).
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* p = &rgba[(row * width + x) * 4];
                if (x + 4 < edgeX) {
                    EXPECT_GE(p[0], 240) << path << " " << name << " x " << x;
                    EXPECT_LE(p[1], 15) << path << " " << name << " x " << x;
                } else if (x > edgeX + 4) {
                    EXPECT_GE(std::min({p[0], p[1], p[2]}), 240) << path << " " << name << " x " << x;
                }
            }
        }
    }
}

TEST(ArtResize, CutOffJpegIsRefusedWithAMessage) {
    ScratchFolder folder;
    ASSERT_TRUE(RunTool("convert -seed 5 -size 400x300 plasma:fractal -quality 90 " + Quoted(folder.File("p.jpg"))));
    const std::vector<uint8_t> whole = ReadBytes(folder.File("p.jpg"));
    ASSERT_GT(whole.size(), 4000u);
    for (size_t cut : {whole.size() / 2, size_t(1000)}) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + long(cut));
        CxImage image(bytes.data(), bytes.size(), CXIMAGE_FORMAT_JPG);
        EXPECT_FALSE(image.IsValid()) << cut;
        EXPECT_NE(std::string(image.GetLastError()).find("JPEG data ends early"), std::string::npos)
            << cut << ": " << image.GetLastError();
        // The resize leaves such a picture as it was.
        XMemBuffer buffer = ToBuffer(bytes);
        EXPECT_EQ(AlbumArtPicture::ShrinkToFit(buffer, 100), AlbumArtPicture::ShrinkResult::Unchanged);
        EXPECT_EQ(FromBuffer(buffer), bytes);
    }
    CxImage image(whole.data(), whole.size(), CXIMAGE_FORMAT_JPG);
    EXPECT_TRUE(image.IsValid()) << image.GetLastError();
}

std::vector<uint8_t> BigEndian32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> chunk(type, type + 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    for (uint8_t b : BigEndian32(uint32_t(body.size()))) png.push_back(b);
    png.insert(png.end(), chunk.begin(), chunk.end());
    for (uint8_t b : BigEndian32(uint32_t(crc32(0, chunk.data(), uInt(chunk.size()))))) png.push_back(b);
}

// A grey-green RGB PNG of width x height, its pixels in full; interlaced ones only declare
// it (they must be refused before their data is read).
std::vector<uint8_t> SolidPng(uint32_t width, uint32_t height, bool interlaced) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    for (uint8_t b : BigEndian32(width)) ihdr.push_back(b);
    for (uint8_t b : BigEndian32(height)) ihdr.push_back(b);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, uint8_t(interlaced ? 1 : 0)});
    AppendChunk(png, "IHDR", ihdr);
    const size_t rowBytes = 1 + 3 * size_t(width);
    std::vector<uint8_t> raw(interlaced ? 16 : rowBytes * height, 0);
    for (size_t i = 0; !interlaced && i < raw.size(); ++i) raw[i] = i % rowBytes == 0 ? 0 : (i % rowBytes) % 3 == 2 ? 200 : 100;
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 1), Z_OK);
    packed.resize(packedSize);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", {});
    return png;
}

// A lossless WebP of one colour: every pixel costs no bits when each of its five prefix
// codes is a "simple" code of a single symbol, so 32 bytes can declare 8192 x 8192.
std::vector<uint8_t> SolidWebP(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue) {
    std::vector<uint8_t> bits;
    uint64_t pending = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        pending |= uint64_t(value) << count;
        count += n;
        while (count >= 8) {
            bits.push_back(uint8_t(pending));
            pending >>= 8;
            count -= 8;
        }
    };
    put(0x2F, 8);  // signature
    put(width - 1, 14);
    put(height - 1, 14);
    put(0, 1);  // no alpha
    put(0, 3);  // version
    put(0, 1);  // no transform
    put(0, 1);  // no colour cache
    put(0, 1);  // one group of prefix codes
    for (uint32_t symbol : {uint32_t(green), uint32_t(red), uint32_t(blue), 255u}) {
        put(1, 1);  // simple code
        put(0, 1);  // of one symbol
        put(1, 1);  // of eight bits
        put(symbol, 8);
    }
    put(1, 1);  // the distance code: simple, one symbol of one bit, 0
    put(0, 1);
    put(0, 1);
    put(0, 1);
    if (count > 0) put(0, 8 - count);
    if (bits.size() % 2) bits.push_back(0);
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    const uint32_t chunk = uint32_t(bits.size()), riff = 4 + 8 + chunk;
    file.insert(file.end(), {uint8_t(chunk), uint8_t(chunk >> 8), uint8_t(chunk >> 16), uint8_t(chunk >> 24)});
    file.insert(file.end(), bits.begin(), bits.end());
    file[4] = uint8_t(riff);
    file[5] = uint8_t(riff >> 8);
    return file;
}

// Pictures larger than they need be are decoded at a reduced scale: JPEG by its DCT, WebP
// and PNG while they are read. None ever holds more than kMaxDecodedPixels.
TEST(ArtResize, LargePicturesDecodeAtAReducedScale) {
    ScratchFolder folder;
    ASSERT_TRUE(RunTool("convert -size 3200x2400 gradient:navy-orange -quality 90 " + Quoted(folder.File("big.jpg"))));
    const std::vector<uint8_t> webp = SolidWebP(8192, 8192, 0x33, 0x66, 0x99);
    ASSERT_LT(webp.size(), 40u);
    const std::vector<uint8_t> jpeg = ReadBytes(folder.File("big.jpg"));
    const std::vector<uint8_t> png = SolidPng(2000, 2000, false);
    const std::vector<uint8_t> huge = SolidPng(4800, 4000, false);     // 19.2 million pixels
    const std::vector<uint8_t> laced = SolidPng(4800, 4000, true);
    struct Case {
        const char* Name;
        const std::vector<uint8_t>& Bytes;
        uint32_t Target;
        uint32_t Width, Height;
    } cases[] = {
        {"webp for 500", webp, 500, 1000, 1000},  {"webp in full", webp, 0, 4096, 4096},
        {"jpeg for 500", jpeg, 500, 1200, 900},   {"jpeg in full", jpeg, 0, 3200, 2400},
        {"png for 500", png, 500, 1000, 1000},    {"png in full", png, 0, 2000, 2000},
        {"png beyond the limit", huge, 0, 2400, 2000},
    };
    for (const Case& c : cases) {
        CxImage image;
        image.SetDecodeTargetSide(c.Target);
        ASSERT_TRUE(image.Decode(c.Bytes.data(), c.Bytes.size(), CXIMAGE_FORMAT_UNKNOWN)) << c.Name << image.GetLastError();
        EXPECT_EQ(image.GetWidth(), c.Width) << c.Name;
        EXPECT_EQ(image.GetHeight(), c.Height) << c.Name;
        EXPECT_LE(uint64_t(image.GetWidth()) * image.GetHeight(), CxImage::kMaxDecodedPixels) << c.Name;
        // The reduced picture keeps the colours.
        const RGBQUAD middle = image.GetPixelColor(int32_t(image.GetWidth() / 2), int32_t(image.GetHeight() / 2));
        if (&c.Bytes == &webp) {
            EXPECT_NEAR(middle.rgbRed, 0x33, 2) << c.Name;
            EXPECT_NEAR(middle.rgbBlue, 0x99, 2) << c.Name;
        } else if (&c.Bytes != &jpeg) {
            EXPECT_EQ(middle.rgbRed, 100) << c.Name;
            EXPECT_EQ(middle.rgbGreen, 200) << c.Name;
        }
    }
    CxImage image(laced.data(), laced.size(), CXIMAGE_FORMAT_PNG);
    EXPECT_FALSE(image.IsValid());
    EXPECT_STREQ(image.GetLastError(), "PNG picture too large");
    // Through the sync's resize the big WebP ends as a 500 x 500 JPEG.
    XMemBuffer buffer = ToBuffer(webp);
    ASSERT_EQ(AlbumArtPicture::ShrinkToFit(buffer, 500), AlbumArtPicture::ShrinkResult::Resampled);
    WriteBytes(folder.File("shrunk.jpg"), FromBuffer(buffer));
    EXPECT_EQ(Size(folder.File("shrunk.jpg")), "500x500");
}

}  // namespace
