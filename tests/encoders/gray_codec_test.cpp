/*
 * Tests the coding of one gray tile into the smallest form that may be sent: a single value, a
 * lossless zstd frame, a zstd delta against what the client holds, or a JPEG. The choice by size
 * is first checked on bare numbers, then on generated tiles whose content calls for each form.
 * Some results are decoded again, directly or by a reference client that must receive the tiles in
 * order, because a delta only works on top of the pixels sent before it.
 */
#include "server/encoders/GrayCodec.h"
#include "server/encoders/JpegCompressor.h"
#include "tests/encoders/support/GrayClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

namespace Vymora {
namespace {

struct Pick {
    const char *name;
    uint64_t lossless, delta, jpeg; // 0: not produced
    // When this is false, kind below is not checked.
    bool sent;
    GrayTileKind kind;
};

// n = 100 throughout.
TEST(GrayCodec, PicksTheSmallestSendableCandidate)
{
    // On equal sizes lossless goes before delta and delta before JPEG. The limit n binds only the
    // JPEG: a lossless frame of 109 is still sent, while a JPEG of 101 is discarded even though it
    // is smaller than the delta of 105.
    const Pick table[] = {
        {"lossless equal to JPEG", 60, 0, 60, true, GrayTileKind::Lossless},
        {"lossless equal to delta", 60, 60, 80, true, GrayTileKind::Lossless},
        {"delta equal to JPEG, lossless larger", 70, 50, 50, true, GrayTileKind::Delta},
        {"JPEG smallest", 70, 60, 40, true, GrayTileKind::Jpeg},
        {"noise: lossless above n, others larger", 109, 113, 0, true, GrayTileKind::Lossless},
        {"noise without reference, JPEG above n", 109, 0, 300, true, GrayTileKind::Lossless},
        {"delta wins over a JPEG above n", 109, 105, 101, true, GrayTileKind::Delta},
        {"JPEG of exactly n", 0, 0, 100, true, GrayTileKind::Jpeg},
        {"only a JPEG above n", 0, 0, 101, false, GrayTileKind::Solid},
        {"nothing produced", 0, 0, 0, false, GrayTileKind::Solid},
    };
    for (const Pick &p : table) {
        // No row that is sent expects Solid, so a pick that left kind unset would be noticed.
        GrayTileKind kind = GrayTileKind::Solid;
        EXPECT_EQ(GrayCodec::pick(100, p.lossless, p.delta, p.jpeg, kind), p.sent) << p.name;
        if (p.sent) {
            EXPECT_EQ(kind, p.kind) << p.name;
        }
    }
}

// mt19937 yields the same sequence for a seed on every platform, so the tiles and the sizes they
// lead to can be repeated. The cast keeps the low byte of each number.
std::vector<uint8_t> noiseTile(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> t(size_t(w) * size_t(h));
    for (uint8_t &v : t)
        v = uint8_t(rng());
    return t;
}

// The wave spans 128 - 90 to 128 + 90 and the grain adds -4 to 4, so the levels stay within 34 to
// 222 and never wrap around.
std::vector<uint8_t> smoothTile(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> t(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t[size_t(y * w + x)] = uint8_t(128 + 90 * std::sin(x * 0.07) * std::cos(y * 0.05) + int(rng() % 9) - 4);
    return t;
}

TEST(GrayCodec, CodesRealTilesTheWayTheirContentCallsFor)
{
    GrayCodec codec;
    GrayTileResult out;

    // One value: one byte, and the tile becomes that value.
    std::vector<uint8_t> flat(40 * 30, 77);
    ASSERT_TRUE(codec.codeTile(flat.data(), 40, 30, 40, nullptr, 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Solid);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>{77});
    ASSERT_NE(out.newReference, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out.newReference, out.newReference + flat.size()), flat);

    // Small noise without a reference: lossless above w x h, the JPEG above it too and never sent.
    const std::vector<uint8_t> noise = noiseTile(16, 16, 1);
    ASSERT_TRUE(codec.codeTile(noise.data(), 16, 16, 16, nullptr, 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Lossless);
    // Noise cannot be compressed, so the zstd frame is the 256 pixels plus its own overhead. It is
    // sent all the same, since no other exact form exists without a reference.
    EXPECT_GT(out.bytes.size(), noise.size());
    EXPECT_GT(out.jpegSize, noise.size());
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(Vymora::Test::decodeZstdFrame(out.bytes.data(), out.bytes.size(), noise.size(), nullptr, decoded))
        << "level, window, no checksum, no content size";
    EXPECT_EQ(decoded, noise);

    // Grainy smooth content: a JPEG, no new reference.
    const std::vector<uint8_t> smooth = smoothTile(256, 256, 2);
    ASSERT_TRUE(codec.codeTile(smooth.data(), 256, 256, 256, nullptr, 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Jpeg);
    // A JPEG is lossy, so the source pixels are not what the client ends up with and must not
    // serve as the base of a later delta.
    EXPECT_EQ(out.newReference, nullptr);
    EXPECT_LE(out.bytes.size(), smooth.size());

    // The same noise again with the client's copy as reference: a delta naming that copy.
    const std::vector<uint8_t> held = noise;
    ASSERT_TRUE(codec.codeTile(noise.data(), 16, 16, 16, held.data(), 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Delta);
    // The literal frame needed more than 256 bytes for the same pixels.
    EXPECT_LT(out.bytes.size(), 40u);
}

TEST(GrayCodec, DeltaNamesAndDecodesAgainstTheReference)
{
    // Two-level speckle: zstd codes it well, JPEG badly.
    std::vector<uint8_t> before = noiseTile(64, 48, 5), after;
    for (uint8_t &v : before)
        v = v < 200 ? 240 : 20;
    after = before;
    // Changes 32 of the 3072 pixels, at 0, 97 and so on up to 3007: 240 becomes 165 and 20 becomes
    // 65.
    for (size_t i = 0; i < after.size(); i += 97)
        after[i] ^= 0x55;

    GrayCodec codec;
    GrayTileResult first, out;
    ASSERT_TRUE(codec.codeTile(before.data(), 64, 48, 64, nullptr, 75, first));
    ASSERT_EQ(first.kind, GrayTileKind::Lossless);
    Vymora::Test::GrayClient client;
    client.resize(64, 48);
    std::string error;
    // The client has to hold the first tile before the delta arrives. The rect lists top, left,
    // bottom, right, and 26 is the number of a lossless tile, 27 that of a delta.
    ASSERT_TRUE(client.apply({0, 0, 48, 64}, 26, first.bytes, error)) << error;

    // The tile sits in a wider buffer: the stride is honoured.
    std::vector<uint8_t> wide(100 * 48, 0);
    // Each row of 64 pixels is followed by 36 zeros, which would show up in the decoded tile if
    // the codec read rows back to back.
    for (int y = 0; y < 48; ++y)
        std::copy(after.begin() + y * 64, after.begin() + (y + 1) * 64, wide.begin() + y * 100);
    // Only the source has a stride; the reference is tightly packed at 64 pixels per row, and so
    // is newReference below.
    ASSERT_TRUE(codec.codeTile(wide.data(), 64, 48, 100, before.data(), 75, out));
    ASSERT_EQ(out.kind, GrayTileKind::Delta);
    EXPECT_LT(out.deltaSize, out.losslessSize);
    EXPECT_EQ(std::vector<uint8_t>(out.newReference, out.newReference + after.size()), after);
    ASSERT_TRUE(client.apply({0, 0, 48, 64}, 27, out.bytes, error)) << error;
    EXPECT_EQ(client.block({0, 0, 48, 64}), after);
}

TEST(GrayCodec, FramesSmallerThanAnyJpegSpareTheJpeg)
{
    // The smallest JPEGs there are: tiny two-level tiles at the lowest and the highest quality.
    JpegCompressor jpeg;
    // The remaining 60 entries are zero, so the 8 by 8 tile is black but for two pixels, and the 2
    // by 2 tile is a checkerboard.
    const uint8_t levels[64] = {0, 255, 255, 0};
    for (const int quality : {1, 100}) {
        jpeg.setQuality(quality);
        for (const auto &[w, h] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 2}, std::pair{8, 8}}) {
            ASSERT_TRUE(jpeg.compressGray(levels, w, h, w));
            // The inequality is strict, so a zstd frame of up to kBelowAnyJpeg bytes is smaller
            // than these JPEGs and the attempt can be skipped.
            EXPECT_GT(jpeg.size(), GrayCodec::kBelowAnyJpeg) << w << "x" << h << " at quality " << quality;
        }
    }

    // Stripes zstd codes in a few dozen bytes: lossless, and no JPEG is made.
    std::vector<uint8_t> stripes(256 * 256);
    // Runs of three pixels alternate between 200 and 40. The period of 6 does not divide 256, so
    // the stripes shift from row to row.
    for (size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = uint8_t((i / 3) % 2 ? 40 : 200);
    GrayCodec codec;
    GrayTileResult out;
    ASSERT_TRUE(codec.codeTile(stripes.data(), 256, 256, 256, nullptr, 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Lossless);
    EXPECT_LE(out.losslessSize, GrayCodec::kBelowAnyJpeg);
    // A size of 0 means that the JPEG was not even tried.
    EXPECT_EQ(out.jpegSize, 0u);

    // Unchanged noise: a tiny delta, however large the lossless frame.
    const std::vector<uint8_t> noise = noiseTile(64, 64, 11), held = noise;
    ASSERT_TRUE(codec.codeTile(noise.data(), 64, 64, 64, held.data(), 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Delta);
    // The lossless frame was made and is large, so it is the delta alone that spares the JPEG
    // here.
    EXPECT_GT(out.losslessSize, noise.size());
    EXPECT_EQ(out.jpegSize, 0u);
}

TEST(GrayCodec, WithoutZstdOnlySolidAndJpegRemain)
{
    GrayCodec codec(false);
    ASSERT_FALSE(codec.hasZstd());
    GrayTileResult out;
    std::vector<uint8_t> flat(64, 3);
    ASSERT_TRUE(codec.codeTile(flat.data(), 8, 8, 8, nullptr, 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Solid);

    const std::vector<uint8_t> smooth = smoothTile(128, 128, 4);
    // The tile is its own reference, the best case for a delta, yet without zstd it must still
    // come out as a JPEG.
    ASSERT_TRUE(codec.codeTile(smooth.data(), 128, 128, 128, smooth.data(), 75, out));
    EXPECT_EQ(out.kind, GrayTileKind::Jpeg);
    EXPECT_EQ(out.losslessSize + out.deltaSize, 0u);

    // Noise whose JPEG exceeds the raw tile: nothing may be sent.
    const std::vector<uint8_t> noise = noiseTile(16, 16, 9);
    // Coding reports failure here instead of sending a JPEG larger than the 256 raw pixels. Null
    // pixels and a zero width fail in the same way.
    EXPECT_FALSE(codec.codeTile(noise.data(), 16, 16, 16, nullptr, 75, out));
    EXPECT_FALSE(codec.codeTile(nullptr, 16, 16, 16, nullptr, 75, out));
    EXPECT_FALSE(codec.codeTile(noise.data(), 0, 16, 16, nullptr, 75, out));
}

} // namespace
} // namespace Vymora
