/*
 * Checks what CxImage decodes against ImageMagick's own reading of the same picture file. The
 * parameterised test builds its sources with shell tools, turns them into one format per table
 * row, reads the bytes back and decodes them from memory. DecodedRGBA and ReferenceRGBA bring both
 * readings into one layout, top row first, so LargestDifference can compare them byte by byte. The
 * remaining tests feed in bytes that must be refused: wrong or oversized WebP headers, pictures
 * cut short and plain text. ImageMagick and cwebp have to be installed, or the tests stop at their
 * RunTool assertions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "image/CxFile.h"
#include "image/CxImage.h"
#include "image/CxImageWebP.h"
#include "image/ImageTestSupport.h"

namespace {

struct DecodeCase {
    const char* name;
    // {srcalpha} is replaced too, by the source with transparency. {out} must be followed by the
    // extension that belongs to type, because the test replaces the two as one key.
    const char* make;  // shell command; {src} and {out} are replaced
    uint32_t type;
    // Largest difference allowed in any single red, green, blue or alpha byte; 0 demands an exact
    // match.
    int tolerance;
    // Alpha is not counted here: png_alpha comes from a 32-bit PNG yet expects 24 with alpha true.
    uint32_t bpp;
    bool alpha;
};

// A picture with detail in both directions, so that a flipped or mirrored decode shows.
const char* kSource =
    "convert -size 67x41 gradient:red-blue \\( -size 67x41 gradient:white-black -rotate 90 -resize 67x41! \\) "
    "-compose multiply -composite -fill yellow -draw 'rectangle 3,2 20,9' {src}";
// Alpha is column / width, so it climbs from 0 at the left edge to 66/67 at the right.
const char* kSourceAlpha =
    "convert -size 67x41 gradient:green-blue -alpha set -channel A -fx 'i/w' +channel "
    "-fill 'rgba(255,0,0,0.5)' -draw 'rectangle 3,2 20,9' {src}";

const DecodeCase kCases[] = {
    {"jpeg_baseline", "convert {src} -quality 90 {out}.jpg", CXIMAGE_FORMAT_JPG, 1, 24, false},
    {"jpeg_progressive", "convert {src} -interlace Plane -quality 85 {out}.jpg", CXIMAGE_FORMAT_JPG, 1, 24, false},
    {"jpeg_grey", "convert {src} -colorspace Gray -quality 90 {out}.jpg", CXIMAGE_FORMAT_JPG, 1, 8, false},
    {"jpeg_cmyk", "convert {src} -colorspace CMYK -quality 95 {out}.jpg", CXIMAGE_FORMAT_JPG, 1, 24, false},
    {"png_palette", "convert {src} PNG8:{out}.png", CXIMAGE_FORMAT_PNG, 0, 8, false},
    {"png_grey", "convert {src} -colorspace Gray -depth 8 {out}.png", CXIMAGE_FORMAT_PNG, 0, 8, false},
    // ImageMagick rounds 16-bit samples to 8 bits its own way: one step apart at most.
    {"png_16bit", "convert {src} -depth 16 PNG48:{out}.png", CXIMAGE_FORMAT_PNG, 1, 24, false},
    {"png_interlaced", "convert {src} -interlace PNG PNG24:{out}.png", CXIMAGE_FORMAT_PNG, 0, 24, false},
    {"png_alpha", "convert {srcalpha} PNG32:{out}.png", CXIMAGE_FORMAT_PNG, 0, 24, true},
    {"png_palette_alpha", "convert {srcalpha} -channel A -threshold 50% +channel PNG8:{out}.png", CXIMAGE_FORMAT_PNG, 0, 8, true},
    {"webp_lossy", "cwebp -quiet -q 80 {src} -o {out}.webp", CXIMAGE_FORMAT_WEBP, 1, 24, false},
    {"webp_lossless", "cwebp -quiet -lossless {src} -o {out}.webp", CXIMAGE_FORMAT_WEBP, 0, 24, false},
    {"webp_alpha", "cwebp -quiet -lossless -exact {srcalpha} -o {out}.webp", CXIMAGE_FORMAT_WEBP, 0, 24, true},
};

class ImageDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ImageDecode, MatchesImageMagickUpright) {
    const DecodeCase& c = GetParam();
    ScratchFolder folder;
    ASSERT_TRUE(folder.Valid());
    std::string src = folder.File("source.png"), srcAlpha = folder.File("source-alpha.png");
    std::string make = kSource;
    // One replacement is enough because the source command holds {src} once; without it, find
    // would give npos and replace would throw.
    make.replace(make.find("{src}"), 5, Quoted(src));
    ASSERT_TRUE(RunTool(make));
    std::string makeAlpha = kSourceAlpha;
    makeAlpha.replace(makeAlpha.find("{src}"), 5, Quoted(srcAlpha));
    ASSERT_TRUE(RunTool(makeAlpha));

    // Whatever is neither JPEG nor PNG is taken for WebP, so a row of a further format needs its
    // own branch here.
    std::string extension = c.type == CXIMAGE_FORMAT_JPG ? ".jpg" : c.type == CXIMAGE_FORMAT_PNG ? ".png" : ".webp";
    std::string picture = folder.File(std::string("picture") + extension);
    std::string command = c.make;
    auto replace = [&](const std::string& key, const std::string& value) {
        // The search starts from the front again after each replacement, so a value containing its
        // own key would loop forever.
        for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    };
    replace("{srcalpha}", Quoted(srcAlpha));
    replace("{src}", Quoted(src));
    // Replacing the extension along with {out} puts the whole path inside the quotes, while a
    // prefix such as PNG8: stays in front of them.
    replace("{out}" + extension, Quoted(picture));
    ASSERT_TRUE(RunTool(command)) << command;

    std::vector<uint8_t> bytes = ReadBytes(picture);
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t> expected = ReferenceRGBA(picture);
    // Each picture is decoded twice: once with its type named, once with the type left for CxImage
    // to find from the bytes.
    for (uint32_t type : {c.type, uint32_t(CXIMAGE_FORMAT_UNKNOWN)}) {
        CxImage image(bytes.data(), bytes.size(), type);
        ASSERT_TRUE(image.IsValid()) << c.name << ": " << image.GetLastError();
        EXPECT_EQ(image.GetWidth(), 67u);
        EXPECT_EQ(image.GetHeight(), 41u);
        EXPECT_EQ(image.GetBpp(), c.bpp) << c.name;
        EXPECT_EQ(image.AlphaIsValid(), c.alpha) << c.name;
        // LargestDifference returns 256 for empty or unequal sizes, so a reference that could not
        // be read fails under every tolerance in the table.
        EXPECT_LE(LargestDifference(DecodedRGBA(image), expected), c.tolerance) << c.name << " type " << type;
    }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ImageDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageDecode, RefusesWebPBeforeTheCodecSeesIt) {
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // One byte short of the 12-byte RIFF header.
    std::vector<uint8_t> eleven(riff.begin(), riff.begin() + 11);
    std::vector<uint8_t> notWebP = riff;
    notWebP[8] = 'W', notWebP[9] = 'A', notWebP[10] = 'V', notWebP[11] = 'E';
    // Padded to 64 bytes so that the length cannot be the reason for the refusal, only the WAVE
    // tag.
    notWebP.resize(64, 0);
    std::vector<uint8_t> huge = riff;
    // The header is right here and the size is one byte over the limit, so only the size can cause
    // the refusal.
    huge.resize(static_cast<size_t>(CxImageWebP::kMaxFileBytes) + 1, 0);
    for (const Case& c : {Case{"eleven bytes", eleven}, Case{"no WEBP", notWebP}, Case{"over 64 MiB", huge}}) {
        CxImageWebP webp;
        CxMemFile file(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(webp.Decode(&file)) << c.name;
        EXPECT_STREQ(webp.GetLastError(), "Not a WebP file") << c.name;
        CxImage image(c.bytes.data(), c.bytes.size(), CXIMAGE_FORMAT_WEBP);
        EXPECT_FALSE(image.IsValid()) << c.name;
    }
}

TEST(ImageDecode, DamagedAndForeignBytesFailCleanly) {
    ScratchFolder folder;
    ASSERT_TRUE(RunTool("convert -size 40x30 plasma:fractal -seed 3 " + Quoted(folder.File("p.png"))));
    ASSERT_TRUE(RunTool("convert " + Quoted(folder.File("p.png")) + " " + Quoted(folder.File("p.jpg"))));
    ASSERT_TRUE(RunTool("cwebp -quiet " + Quoted(folder.File("p.png")) + " -o " + Quoted(folder.File("p.webp"))));
    for (const char* name : {"p.png", "p.jpg", "p.webp"}) {
        std::vector<uint8_t> bytes = ReadBytes(folder.File(name));
        // More than 100 bytes puts the half-way cut at 50 or later, clear of the cuts up to 20
        // that must fail.
        ASSERT_GT(bytes.size(), 100u);
        // Headers cut short never decode; a cut in the middle of the data must not crash.
        for (size_t cut : {size_t(0), size_t(1), size_t(8), size_t(20), bytes.size() / 2}) {
            // For the half-way cut either outcome is accepted, as some decoders keep a partial
            // picture; it only has to return.
            CxImage image(bytes.data(), cut, CXIMAGE_FORMAT_UNKNOWN);
            if (cut <= 20) {
                EXPECT_FALSE(image.IsValid()) << name << " cut at " << cut;
            }
        }
    }
    std::string text = "this is no picture at all, just some words";
    CxImage image(reinterpret_cast<const uint8_t*>(text.data()), text.size(), CXIMAGE_FORMAT_UNKNOWN);
    EXPECT_FALSE(image.IsValid());
    EXPECT_STRNE(image.GetLastError(), "");
}

}  // namespace
