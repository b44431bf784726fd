/*
 * Exercises CxImage::Resample2, in place and into a separate destination. MakePicture draws three
 * flat colour regions, so a scaled result can be checked by sampling deep inside each region,
 * where interpolation has nothing to mix. The tests cover unchanged sizes, refused sizes,
 * cancelling through the escape flag, averaging, alpha and palettes. The last two check how many
 * threads share the rows and that threading does not alter a single sampled pixel.
 */
#include <gtest/gtest.h>

#include "image/CxImage.h"

namespace {

// Left half red, right half blue; the top quarter green (rows are stored bottom first).
CxImage MakePicture(uint32_t width, uint32_t height, bool alpha = false) {
    CxImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    if (alpha) {
        EXPECT_TRUE(image.AlphaCreate());
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The green test comes first, so green spans the full width: for 300 rows it takes y =
            // 225 and up. RGBQUAD lists blue first, so {0, 0, 255, 255} is red.
            RGBQUAD c = y >= height * 3 / 4 ? RGBQUAD{0, 255, 0, 255}
                        : x < width / 2     ? RGBQUAD{0, 0, 255, 255}
                                            : RGBQUAD{255, 0, 0, 255};
            // Runs from 0 in the first column to 255 in the last; the width must be at least 2.
            if (alpha) c.rgbReserved = static_cast<uint8_t>(x * 255 / (width - 1));
            image.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(y), c, alpha);
        }
    return image;
}

// Alpha is not compared, so tests that care check rgbReserved themselves. The bytes are promoted
// to int before subtracting, so the differences can go negative.
bool SameColor(RGBQUAD a, RGBQUAD b, int tolerance = 2) {
    return std::abs(a.rgbRed - b.rgbRed) <= tolerance && std::abs(a.rgbGreen - b.rgbGreen) <= tolerance &&
           std::abs(a.rgbBlue - b.rgbBlue) <= tolerance;
}

TEST(Resample2, SameSizeOnlyCopies) {
    CxImage image = MakePicture(40, 30, true);
    CxImage copy(image);
    EXPECT_TRUE(image.Resample2(40, 30));
    ASSERT_EQ(image.GetWidth(), 40u);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            RGBQUAD a = image.GetPixelColor(x, y), b = copy.GetPixelColor(x, y);
            ASSERT_TRUE(a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue &&
                        a.rgbReserved == b.rgbReserved);
        }
    CxImage destination;
    // Even with nothing to resample, a given destination must receive the whole picture, alpha
    // included.
    EXPECT_TRUE(image.Resample2(40, 30, 5, 5, &destination));
    EXPECT_EQ(destination.GetWidth(), 40u);
    EXPECT_TRUE(destination.AlphaIsValid());
}

TEST(Resample2, RefusesEmptySizesAndEmptyPictures) {
    CxImage image = MakePicture(20, 20);
    EXPECT_FALSE(image.Resample2(0, 10));
    EXPECT_FALSE(image.Resample2(10, 0));
    // Sizes are signed, so a negative one reaches Resample2 as it is and must not be taken for a
    // huge unsigned value.
    EXPECT_FALSE(image.Resample2(-3, 10));
    EXPECT_EQ(image.GetWidth(), 20u);
    CxImage empty;
    EXPECT_FALSE(empty.Resample2(10, 10));
}

TEST(Resample2, EscapeFlagLeavesThePictureAlone) {
    CxImage image = MakePicture(300, 200);
    CxImage before(image);
    // Set before the call, so the resampling finds it raised and returns false; the old size and
    // pixels must still be there afterwards.
    image.SetEscape(1);
    EXPECT_FALSE(image.Resample2(100, 70));
    EXPECT_EQ(image.GetWidth(), 300u);
    EXPECT_EQ(image.GetHeight(), 200u);
    EXPECT_TRUE(SameColor(image.GetPixelColor(10, 10), before.GetPixelColor(10, 10), 0));
    CxImage destination;
    EXPECT_FALSE(image.Resample2(100, 70, 5, 5, &destination));
    // A cancelled run must not leave a half-filled picture in the destination either.
    EXPECT_FALSE(destination.IsValid());
}

TEST(Resample2, ShrinksAndEnlargesKeepingRegions) {
    struct Case {
        int32_t width, height;
        bool disableAveraging;
    };
    // Shrinking with and without averaging, enlarging three times, and 37 x 501, which shrinks the
    // width while it enlarges the height.
    for (const Case& c : {Case{100, 80, false}, Case{100, 80, true}, Case{1200, 900, false}, Case{37, 501, false}}) {
        CxImage image = MakePicture(400, 300);
        ASSERT_TRUE(image.Resample2(c.width, c.height, 5, 5, nullptr, c.disableAveraging));
        ASSERT_EQ(image.GetWidth(), uint32_t(c.width));
        ASSERT_EQ(image.GetHeight(), uint32_t(c.height));
        EXPECT_EQ(image.GetBpp(), 24u);
        // Well inside each region the colour is the region's own.
        EXPECT_TRUE(SameColor(image.GetPixelColor(c.width / 8, c.height / 4), RGBQUAD{0, 0, 255, 0}));
        EXPECT_TRUE(SameColor(image.GetPixelColor(c.width * 7 / 8, c.height / 4), RGBQUAD{255, 0, 0, 0}));
        // The middle column lies on the border of red and blue, but this row is in the green
        // quarter: for 80 rows it is row 75, and green starts at 60.
        EXPECT_TRUE(SameColor(image.GetPixelColor(c.width / 2, c.height * 15 / 16), RGBQUAD{0, 255, 0, 0}));
    }
}

TEST(Resample2, AveragingMixesTheBoxItCovers) {
    // A 1-pixel checkerboard of black and white shrunk by 4 is grey everywhere; without
    // averaging it stays black or white.
    CxImage image;
    ASSERT_TRUE(image.Create(64, 64, 24));
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            uint8_t v = ((x + y) & 1) ? 255 : 0;
            image.SetPixelColor(x, y, RGBQUAD{v, v, v, 0});
        }
    // The copy has to be taken first, because the next call replaces the picture in place.
    CxImage plain(image);
    ASSERT_TRUE(image.Resample2(16, 16));
    // Each result pixel covers 4 x 4 source pixels, 8 black and 8 white: 8 * 255 / 16 = 127.5.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) EXPECT_NEAR(image.GetPixelColor(x, y).rgbRed, 128, 2);
    // Nearest neighbour with averaging disabled picks existing pixels, so no grey can arise.
    ASSERT_TRUE(plain.Resample2(16, 16, CxImage::IM_NEAREST_NEIGHBOUR, 5, nullptr, true));
    uint8_t v = plain.GetPixelColor(5, 5).rgbRed;
    EXPECT_TRUE(v == 0 || v == 255);
}

TEST(Resample2, KeepsAlphaAndPalette) {
    CxImage image = MakePicture(200, 100, true);
    ASSERT_TRUE(image.Resample2(50, 25));
    ASSERT_TRUE(image.AlphaIsValid());
    // Column 1 covers source columns 4 to 7 with alpha 5 to 8; column 48 covers 192 to 195 with
    // alpha 246 to 249.
    EXPECT_LT(image.GetPixelColor(1, 5).rgbReserved, 30);
    EXPECT_GT(image.GetPixelColor(48, 5).rgbReserved, 225);

    CxImage grey;
    ASSERT_TRUE(grey.Create(100, 100, 8));
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) grey.SetPixelIndex(x, y, x < 50 ? 20 : 220);
    ASSERT_TRUE(grey.Resample2(300, 300));
    // An 8-bit grey picture stays indexed rather than widening to 24 bits, so the indexes
    // themselves can be compared.
    EXPECT_EQ(grey.GetBpp(), 8u);
    EXPECT_TRUE(grey.IsGrayScale());
    EXPECT_EQ(grey.GetPixelIndex(10, 10), 20);
    EXPECT_EQ(grey.GetPixelIndex(290, 10), 220);
}

TEST(Resample2, RowsAreSharedOutOverThreads) {
    struct Case {
        uint32_t maxThreads;
        int32_t rows;
        uint32_t expected;
    };
    // One thread per 64 rows at most, up to the allowed count; zero allows none.
    for (const Case& c : {Case{0, 1000, 1}, Case{8, 1000, 8}, Case{8, 127, 1}, Case{8, 200, 3}, Case{2, 1000, 2}}) {
        // The rows that count are those of the result: 127 / 64 gives 1 thread, 200 / 64 gives 3,
        // and 1000 / 64 gives 15, cut to the 8 or 2 allowed. The calling thread still does the
        // work when none are allowed, hence 1 for zero.
        CxImage image = MakePicture(64, 64);
        image.SetMaxThreads(c.maxThreads);
        ASSERT_TRUE(image.Resample2(32, c.rows));
        EXPECT_EQ(image.GetLastResampleThreads(), c.expected) << c.maxThreads << " threads, " << c.rows << " rows";
        EXPECT_TRUE(SameColor(image.GetPixelColor(4, c.rows / 4), RGBQUAD{0, 0, 255, 0}));
        EXPECT_TRUE(SameColor(image.GetPixelColor(28, c.rows / 4), RGBQUAD{255, 0, 0, 0}));
    }
    CxImage fresh;
    EXPECT_EQ(fresh.GetMaxThreads(), 0u);
    // Without an argument the count is chosen by CxImage and must be at least 1.
    fresh.SetMaxThreads();
    EXPECT_GE(fresh.GetMaxThreads(), 1u);
}

TEST(Resample2, ThreadedAndSingleThreadedResultsAreEqual) {
    // The sizes do not divide evenly into the new ones, so source positions fall between pixels
    // and a thread starting at a wrong offset would show.
    CxImage one = MakePicture(333, 257, true), many(one);
    many.SetMaxThreads(8);
    ASSERT_TRUE(one.Resample2(150, 700));
    // 700 / 64 gives 10, so all 8 allowed threads take part.
    ASSERT_TRUE(many.Resample2(150, 700));
    for (int32_t y = 0; y < 700; y += 7)
        for (int32_t x = 0; x < 150; ++x) {
            RGBQUAD a = one.GetPixelColor(x, y), b = many.GetPixelColor(x, y);
            // Tolerance 0: splitting the rows must not change even the rounding.
            ASSERT_TRUE(SameColor(a, b, 0) && a.rgbReserved == b.rgbReserved);
        }
}

}  // namespace
