/*
 * Checks how chooseJpeg turns a tile's content into quality, subsampling and score, and how the
 * counting functions gather the figures on colours, gray samples and flat blocks. Generated noise
 * stands for busy content and coloured panels for calm content, so the expected results are fixed.
 * The gray settings come from shared configuration and must be set before chooseJpeg runs. Rects
 * in braces are ordered top, left, bottom, right.
 */
#include "server/encoders/JpegChooser.h"
#include "tests/encoders/support/ConfigGuard.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

// Every pixel its own colour, far from gray.
Image noiseImage(int32_t width, int32_t height)
{
    Image image;
    image.allocate(width, height, nativePixelFormat());
    uint32_t seed = 99;
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        seed = seed * 1664525u + 1013904223u;
        image.pixels[i] = uint8_t(seed >> 24);
        image.pixels[i + 1] = uint8_t(seed >> 8);
        // Setting bit 7 before the xor makes this byte's top bit the opposite of the first byte's,
        // so the two can never be equal and no pixel is pure gray.
        image.pixels[i + 2] = uint8_t((seed >> 16) | 0x80) ^ uint8_t(seed >> 24);
        image.pixels[i + 3] = uint8_t(seed);
    }
    return image;
}

// A desktop of 32x32 panels in 30 saturated colours.
Image panelImage(int32_t width, int32_t height)
{
    Image image;
    image.allocate(width, height, nativePixelFormat());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Moving down one panel adds 7 and moving right adds 1, modulo 30, so panels that
            // share an edge differ in colour.
            const int colour = ((y / 32) * 7 + (x / 32)) % 30;
            uint8_t *p = image.pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            p[0] = uint8_t(colour * 8), p[1] = uint8_t(255 - colour * 8), p[2] = uint8_t(colour % 2 ? 40 : 220);
        }
    }
    return image;
}

struct ChoiceCase {
    const char *name;
    // A function instead of a finished image, so each frame is built only when its case runs.
    std::function<Image()> image;
    Rect tile;
    bool grayAllowed;
    bool fullGray;
    int quality, subsampleH;
    float score; // negative: only below -score
};

TEST(JpegChooser, QualityAndSubsamplingFollowTheTileContent)
{
    const Image *none = nullptr;
    // Size matters as well as content: noise of 100x100 (10000 pixels) gets 85 without
    // subsampling, while 200x200 (40000 pixels) gets 75 with it. The 24-bit frame gets quality 100
    // and score 0, the same answer as a tile too small to examine.
    const ChoiceCase cases[] = {
        {"many colours, 256x256", [] { return noiseImage(300, 300); }, {10, 20, 266, 276}, true, false, 75, 1, 0.3f},
        {"many colours, 100x100: capped", [] { return noiseImage(100, 100); }, {0, 0, 100, 100}, true, false, 85, 0, 0.25f},
        {"many colours, 200x200", [] { return noiseImage(200, 200); }, {0, 0, 200, 200}, true, false, 75, 1, 0.3f},
        {"few colours, flat blocks", [] { return panelImage(256, 256); }, {0, 0, 256, 256}, true, false, 95, 0, -0.15f},
        {"full gray mode", [] { return noiseImage(64, 64); }, {0, 0, 64, 64}, true, true, 95, 0, 0},
        {"full gray mode, gray not allowed", [] { return noiseImage(256, 256); }, {0, 0, 256, 256}, false, true, 75, 1, 0.3f},
        {"24-bit image", [] {
             Image image;
             image.allocate(128, 128, makeFormat(24, 24, false, 255, 255, 255, 16, 8, 0));
             return image;
         }, {0, 0, 128, 128}, true, false, 100, 0, 0},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigGuard config;
        // One flag drives all four settings, so the cases know only full gray or no gray.
        config->grayMode = config->grayRed = config->grayGreen = config->grayBlue = c.fullGray;
        const Image image = c.image();
        const JpegChoice choice = chooseJpeg(c.tile, &image, c.grayAllowed);
        EXPECT_EQ(choice.quality, c.quality);
        EXPECT_EQ(choice.subsampleH, c.subsampleH);
        EXPECT_EQ(choice.subsampleV, 0);
        // A score of 0 belongs to the exact branch. The panel case stores -0.15 and so only
        // demands a score below 0.15.
        if (c.score >= 0) {
            EXPECT_FLOAT_EQ(choice.score, c.score);
        } else {
            EXPECT_LT(choice.score, -c.score);
        }
    }
    // Below 4096 pixels nothing is read at all.
    const JpegChoice small = chooseJpeg({0, 0, 65, 63}, none, true);
    EXPECT_EQ(small.quality, 100);
    EXPECT_EQ(small.subsampleH, 0);
    EXPECT_EQ(small.score, 0.0f);
}

TEST(JpegChooser, TwoTilesOfOneFrameMayDiffer)
{
    Image frame = panelImage(512, 256);
    const Image noise = noiseImage(256, 256);
    // The noise replaces the right half, columns 256 to 511, and leaves the panels on the left as
    // they were.
    frame.copyRect(noise, 0, 0, {0, 256, 256, 512});
    const JpegChoice calm = chooseJpeg({0, 0, 256, 256}, &frame, true);
    const JpegChoice busy = chooseJpeg({0, 256, 256, 512}, &frame, true);
    EXPECT_EQ(calm.quality, 95);
    EXPECT_EQ(busy.quality, 75);
    EXPECT_EQ(busy.subsampleH, 1);
}

TEST(JpegChooser, CountsColoursGraySamplesAndFlatBlocks)
{
    struct Count {
        const char *name;
        Image image;
        int colours, grey, flat;
    };
    // Blocks are 8x8, so a 64x64 image has 8 * 8 = 64 of them. 31x32 gives only 992 samples, too
    // few for the grid, and its flat count is 0. The -1 skips the gray check for noise, where
    // counting stops early.
    const Count cases[] = {
        {"one colour: every block flat", solidImage(64, 64, 200, 30, 90), 1, 0, 64},
        {"gray: not counted as colour", solidImage(64, 64, 120, 124, 116), 0, 64 * 64, 64},
        {"noise stops at 257", noiseImage(64, 64), 257, -1, 0},
        {"below 1001 samples no block grid", solidImage(31, 32, 10, 200, 10), 1, 0, 0},
    };
    for (const Count &c : cases) {
        SCOPED_TRACE(c.name);
        // No count can be -7, so a result that was never written shows up in the comparison.
        int grey = -7, flat = -7;
        const Rect all{0, 0, c.image.height, c.image.width};
        EXPECT_EQ(countColours32(all, &c.image, false, &grey, &flat), c.colours);
        if (c.grey >= 0) {
            EXPECT_EQ(grey, c.grey);
        }
        EXPECT_EQ(flat, c.flat);
    }

    // 16-bit frames: bits outside the channels never count, and a channel without levels reads as 0 in
    // the gray test (full red is then far from gray).
    Image rg;
    rg.allocate(40, 40, makeFormat(16, 16, false, 31, 63, 0, 11, 5, 0));
    for (size_t i = 0; i < rg.pixels.size(); i += 2) {
        // i / 2 is the pixel number: even pixels hold 0xF800 and odd ones 0xF81F. The two differ
        // only in the low five bits, which belong to no channel.
        const uint16_t v = uint16_t((i / 2) % 2 ? (31u << 11) | 0x1F : 31u << 11); // red; blue bits outside
        // The format is little-endian, so the low byte goes first.
        rg.pixels[i] = uint8_t(v), rg.pixels[i + 1] = uint8_t(v >> 8);
    }
    int grey = 0, flat = 0;
    // The 1600 samples are enough for the block grid. Two raw values count as one colour, and all
    // 5 * 5 = 25 blocks are flat despite the stray bits.
    EXPECT_EQ(countColours16({0, 0, 40, 40}, &rg, false, &grey, &flat), 1);
    EXPECT_EQ(grey, 0);
    EXPECT_EQ(flat, 25);
}

} // namespace
