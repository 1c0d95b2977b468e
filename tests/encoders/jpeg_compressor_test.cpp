/*
 * Checks JpegCompressor against the JPEG library itself: the same pixels go through both at equal
 * quality and sampling, and the decoded errors are compared. Layouts derives the compressor's
 * input forms from one image, so results differ only by input path. One compressor object serves
 * many calls with a reused output buffer, so a result must be copied before the next compression.
 * Further tests cover the quality range, buffer growth and recovery after a failure.
 */
#include "server/encoders/JpegCompressor.h"
#include "tests/encoders/support/JpegInspect.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

// The same pixels in each input layout the compressor takes.
struct Layouts {
    // rgb is filled first because the loop below derives rgbx and gray from it.
    explicit Layouts(const Image &native) : rgb(rgbTriples(native, {0, 0, native.height, native.width}))
    {
        const size_t n = size_t(native.width) * size_t(native.height);
        bgrx.assign(native.pixels.begin(), native.pixels.end());
        for (size_t i = 0; i < n; ++i) {
            const uint8_t *s = &rgb[i * 3];
            // The fourth byte is filler with a nonzero value, so mistaking it for a colour would
            // show in the decoded picture.
            rgbx.insert(rgbx.end(), {s[0], s[1], s[2], 0x55});
            // The weights add up to 256, so white stays 255 * 256 >> 8 = 255 and the result fits a
            // byte. For 200, 30, 90 the sum is 22510, which gives 87.
            gray.push_back(uint8_t((77 * s[0] + 150 * s[1] + 29 * s[2]) >> 8));
        }
    }
    std::vector<uint8_t> rgb, bgrx, rgbx, gray;
};

std::vector<uint8_t> output(const JpegCompressor &c)
{
    // A copy, because data() points into the buffer that the next compression overwrites.
    return std::vector<uint8_t>(c.data(), c.data() + c.size());
}

TEST(JpegCompressor, EveryInputLayoutCodesLikeTheLibraryItself)
{
    const Image image = patternImage(96, 72);
    const Layouts px(image);
    const int w = image.width, h = image.height;
    JpegCompressor compressor;
    compressor.setQuality(80);

    // The three flags of compress32 are blue-first order, horizontal and vertical subsampling.
    // Vertical alone is not honoured and comes out as 1x1. The gray case passes stride 0, which
    // stands for tightly packed rows.
    const struct {
        const char *name;
        std::function<bool()> compress;
        int components, hSamp, vSamp;
    } cases[] = {
        {"bgrx 4:4:4", [&] { return compressor.compress32(px.bgrx.data(), w, h, w * 4, true, false, false); }, 3, 1, 1},
        {"rgbx 4:2:2", [&] { return compressor.compress32(px.rgbx.data(), w, h, w * 4, false, true, false); }, 3, 2, 1},
        {"bgrx 4:2:0", [&] { return compressor.compress32(px.bgrx.data(), w, h, w * 4, true, true, true); }, 3, 2, 2},
        {"rgbx vertical alone", [&] { return compressor.compress32(px.rgbx.data(), w, h, w * 4, false, false, true); }, 3, 1, 1},
        {"rgb", [&] { return compressor.compressRgb(px.rgb.data(), w, h, w * 3); }, 3, 1, 1},
        {"gray", [&] { return compressor.compressGray(px.gray.data(), w, h, 0); }, 1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.compress());
        const std::vector<uint8_t> jpeg = output(compressor);
        const JpegHeader header = readJpegHeader(jpeg);
        ASSERT_TRUE(header.ok);
        EXPECT_EQ(header.width, w);
        EXPECT_EQ(header.height, h);
        EXPECT_EQ(header.components, c.components);
        EXPECT_EQ(header.hSamp, c.hSamp);
        EXPECT_EQ(header.vSamp, c.vSamp);
        EXPECT_TRUE(header.chromaFull);
        EXPECT_EQ(header.quality, 80);
        // The reference is built from the gray plane or from RGB to match the component count,
        // with the sampling the case expects.
        const std::vector<uint8_t> reference = libraryJpeg(c.components == 1 ? px.gray : px.rgb, w, h, c.components,
                                                           80, c.hSamp, c.vSamp);
        const double ours = decodedError(jpeg, px.rgb);
        const double library = decodedError(reference, px.rgb);
        // Both errors are taken against the RGB pixels, so the colour lost in the gray case weighs
        // on both sides alike.
        EXPECT_LE(ours, library + 0.01) << "ours " << ours << ", library " << library;
        // The output buffer is reused: compressing the same pixels again gives the same bytes.
        ASSERT_TRUE(c.compress());
        EXPECT_EQ(output(compressor), jpeg);
    }
}

TEST(JpegCompressor, QualityIsClampedAndReadBack)
{
    // Values below 1 become 1 and values above 100 become 100. Each is checked twice, in the
    // getter and in the JPEG produced.
    const struct { int set, stored; } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {42, 42}, {100, 100}, {150, 100}};
    JpegCompressor compressor;
    const std::vector<uint8_t> gray(64 * 8, 128);
    for (const auto &c : cases) {
        compressor.setQuality(c.set);
        EXPECT_EQ(compressor.quality(), c.stored) << c.set;
        ASSERT_TRUE(compressor.compressGray(gray.data(), 64, 8, 64));
        EXPECT_EQ(readJpegHeader(output(compressor)).quality, c.stored) << c.set;
    }
}

TEST(JpegCompressor, LargeJpegComesOutWholeInAGrownBuffer)
{
    const Image noise = patternImage(600, 600); // the lower third is noise
    const Layouts px(noise);
    JpegCompressor compressor;
    compressor.setQuality(100);
    ASSERT_TRUE(compressor.compress32(px.bgrx.data(), 600, 600, 600 * 4, true, false, false));
    EXPECT_GT(compressor.size(), 65536u);
    // Capacity comes in steps of 65536 bytes. With more than 65536 bytes of output it must be at
    // least 131072, so the JPEG spans more than one step.
    EXPECT_EQ(compressor.capacity() % 65536, 0u);
    EXPECT_LE(compressor.size(), compressor.capacity());
    Picture picture;
    ASSERT_TRUE(decodeWithDjpeg(compressor.data(), compressor.size(), picture));
    // A JPEG cut short or damaged while the buffer grew would miss this bound, which is tight
    // because quality is 100.
    EXPECT_LT(meanError(picture, px.rgb), 2.0);
}

TEST(JpegCompressor, LibraryErrorFailsOnlyThatCompression)
{
    JpegCompressor compressor;
    // Wider than any JPEG may be: the library raises an error from within the compression.
    const int tooWide = 65501;
    // The row holds all 65501 * 4 bytes, so the call fails over the width and not over missing
    // input.
    const std::vector<uint8_t> row(size_t(tooWide) * 4, 200);
    EXPECT_FALSE(compressor.compress32(row.data(), tooWide, 1, tooWide * 4, true, false, false));
    // A zero width and a negative height also have to return false, without ending the process.
    EXPECT_FALSE(compressor.compressGray(row.data(), 0, 1, 0));
    EXPECT_FALSE(compressor.compressRgb(row.data(), 4, -1, 12));

    // The object stays usable.
    ASSERT_TRUE(compressor.compressGray(row.data(), 64, 4, 64));
    Picture picture;
    ASSERT_TRUE(decodeWithDjpeg(compressor.data(), compressor.size(), picture));
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.pixels[0], 200);
}

} // namespace
