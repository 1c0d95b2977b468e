#include "server/encoders/ClientEncodingPrefs.h"
#include "server/encoders/EncoderSet.h"
#include "tests/core/support/RecordingBuffer.h"
#include "tests/encoders/support/TestFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vymora;
using namespace Vymora::Test;

namespace {

PixelFormat grayFormat()
{
    return makeFormat(8, 8, false, 255, 0, 0, 0, 0, 0);
}

} // namespace

TEST(EncoderSet, UsableEncodingsFollowTheClientFormat)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    for (int32_t n : {0, 4, 5, 6, 8, 16, 21})
        EXPECT_TRUE(set.isUsable(n)) << n;
    for (int32_t n : {1, 2, 7, 24, 25, 28, -239})
        EXPECT_FALSE(set.isUsable(n)) << n;
    set.setPixelFormat(rgb565(false));
    EXPECT_FALSE(set.isUsable(21));
    set.setPixelFormat(grayFormat());
    EXPECT_TRUE(set.isUsable(25));
    EXPECT_FALSE(set.isUsable(21));
}

TEST(EncoderSet, EncodersAreKeptPerNumberForTheSession)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    EXPECT_EQ(set.current(), nullptr);
    Encoder *corre = set.select(4);
    EXPECT_EQ(corre->encodingType(), 4);
    EXPECT_EQ(set.select(0)->encodingType(), 0);
    EXPECT_EQ(set.select(4), corre);
    EXPECT_EQ(set.current(), corre);

    // Unusable numbers give Raw, silently.
    testing::internal::CaptureStderr();
    EXPECT_EQ(set.select(99), set.find(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(set.select(4), corre);
    set.drop(4);
    EXPECT_EQ(set.current(), nullptr);
    EXPECT_EQ(set.find(4), nullptr);
    EXPECT_EQ(set.select(4)->encodingType(), 4);
    set.drop(123);
}

TEST(EncoderSet, FactoryFallsBackToRawWithALine)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    testing::internal::CaptureStderr();
    std::unique_ptr<Encoder> encoder = set.create(7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown encoding type: 7, falling back to raw\n");
    EXPECT_EQ(encoder->encodingType(), 0);
    EXPECT_EQ(encoder->sharedColor(), &set.sharedColor());
}

TEST(EncoderSet, PixelFormatReachesEveryEncoderAndTheSharedColour)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    Encoder *raw = set.select(0);
    Encoder *corre = set.select(4);
    // The shared translator is set up for the old format first.
    const Image src = solidImage(1, 1, 200, 200, 200);
    ASSERT_TRUE(raw->encodeRect(Rect{0, 0, 1, 1}, &src));
    set.setPixelFormat(rgb565(true));
    EXPECT_EQ(raw->clientFormat(), rgb565(true));
    EXPECT_EQ(corre->clientFormat(), rgb565(true));
    EXPECT_EQ(set.sharedColor().client, rgb565(true));
    // Its next conversion gives the new format.
    out.bytes.clear();
    ASSERT_TRUE(raw->encodeRect(Rect{0, 0, 1, 1}, &src));
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0xC6, 0x38}));
    // A number chosen under 32 bits that the new format rules out gives Raw.
    EXPECT_EQ(set.select(21), raw);
}

TEST(EncoderSet, JpegQualityIsStored)
{
    RecordingBuffer out;
    EncoderSet set(&out, nativePixelFormat());
    EXPECT_EQ(set.jpegQuality(), 75);
    set.setJpegQuality(40);
    EXPECT_EQ(set.jpegQuality(), 40);
}

TEST(ClientEncodingPrefs, PreferredEncodingAndQualityLevel)
{
    struct Case {
        const char *name;
        PixelFormat format;
        std::vector<int32_t> list;
        int32_t preferred;
        int32_t quality;
    };
    const Case cases[] = {
        {"first usable wins", nativePixelFormat(), {16, 5, 0}, 16, -1},
        {"JPEG skipped under 16 bits", rgb565(false), {21, 16, 5}, 16, -1},
        {"JPEG under 32 bits", nativePixelFormat(), {21, 16}, 21, -1},
        {"gray tiles under a red-only format", grayFormat(), {25, 16}, 25, -1},
        {"gray tiles skipped under 32 bits", nativePixelFormat(), {25, 16}, 16, -1},
        {"a later quality level overrides", nativePixelFormat(), {-30, 6, -25}, 6, 7},
        {"duplicates", nativePixelFormat(), {5, 5, -23, 16, -23, 5}, 5, 9},
        {"only pseudo-encodings", nativePixelFormat(), {-239, -314, -26, -350}, 0, 6},
        {"quality range edges", nativePixelFormat(), {-33, -22, 4}, 4, -1},
        {"nothing listed", nativePixelFormat(), {}, 0, -1},
    };
    for (const Case &c : cases) {
        RecordingBuffer out;
        EncoderSet set(&out, c.format);
        ClientEncodingPrefs prefs;
        prefs.parse({99, 1}, set); // leftovers of an earlier list must not survive
        prefs.parse(c.list, set);
        EXPECT_EQ(prefs.preferred(), c.preferred) << c.name;
        EXPECT_EQ(prefs.qualityLevel(), c.quality) << c.name;
        EXPECT_EQ(prefs.qualityLevelOr(5), c.quality == -1 ? 5 : c.quality) << c.name;
    }
}
