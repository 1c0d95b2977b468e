/*
 * Checks the half-float tone mapper by comparing its bytes with a plain reference computed here.
 * referenceToneMap() decodes each channel, scales all three by one luma-based factor and looks the
 * results up in srgbTable(). It thus shares that table with the code under test, so the SrgbTable
 * test pins the table separately. The random test holds both the plain and the scalar:: entry
 * point to the reference.
 */
#include "server/kernels/ToneMapping.h"
#include "tests/kernels/support/PaddedPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace Vymora::PixelKernels;
using namespace kerneltest;

namespace {

// Negative, infinite and NaN halves count as 0 before the luma.
float referenceHalf(uint16_t h)
{
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    if ((h & 0x8000) || exponent == 31)
        return 0.0f;
    // Exponent 0 means a subnormal with no implied leading bit. Otherwise 1024 restores that bit:
    // 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 = 1.
    return exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(1024 + mantissa), exponent - 25);
}

void referenceToneMap(const uint16_t *src, uint8_t *dst, size_t count)
{
    const uint8_t *table = srgbTable();
    for (size_t i = 0; i < count; ++i) {
        float c[3] = {referenceHalf(src[4 * i]), referenceHalf(src[4 * i + 1]), referenceHalf(src[4 * i + 2])};
        const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
        int index[3] = {0, 0, 0};
        // Guards the division by l below. The smallest blue-only half, 2^-24, has a luma near
        // 4.3e-9 and so ends up black.
        if (l > 1e-8f) {
            const float t = std::clamp(l * (2.51f * l + 0.03f) / (l * (2.43f * l + 0.59f) + 0.14f), 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k) {
                const float v = std::min(c[k] * (t / l), 1.0f);
                // For white, l is 1 and t is 2.54 / 3.16 = 0.8038, so the index is floor(3292.4) =
                // 3292. A v of 1 would give 4096, one past the table, hence the cap.
                index[k] = v > 0.0f ? std::min(int(std::floor(v * 4096.0f)), 4095) : 0;
            }
        }
        dst[4 * i] = table[index[2]];
        dst[4 * i + 1] = table[index[1]];
        dst[4 * i + 2] = table[index[0]];
        dst[4 * i + 3] = 255;
    }
}

// Takes R, G, B triples and adds an alpha of one. The list length must be a multiple of three, or
// the iterator would step over end().
std::vector<uint16_t> halfPixels(std::initializer_list<uint16_t> rgb)
{
    std::vector<uint16_t> out;
    for (auto it = rgb.begin(); it != rgb.end(); it += 3)
        out.insert(out.end(), {it[0], it[1], it[2], 0x3C00});
    return out;
}

std::vector<uint8_t> toneMapped(const std::vector<uint16_t> &halves)
{
    std::vector<uint8_t> out(halves.size(), sentinel);
    toneMapHalfToBgra(halves.data(), out.data(), halves.size() / 4);
    return out;
}

constexpr uint16_t halfOne = 0x3C00, halfInf = 0x7C00, halfNaN = 0x7E00, halfMinusOne = 0xBC00;

} // namespace

TEST(ToneMap, WorkedPixels)
{
    const auto out = toneMapped(halfPixels({halfOne, halfOne, halfOne, 0, 0, 0, 0, 0, 0x0001}));
    EXPECT_EQ(out, (std::vector<uint8_t>{232, 232, 232, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(ToneMap, InvalidChannelsCountAsZero)
{
    // A negative, infinite or NaN channel gives 0 and weighs nothing in the luma: each pixel tone-maps
    // like the same pixel with that channel 0.
    for (uint16_t bad : {halfMinusOne, uint16_t(0x8000), halfInf, uint16_t(0xFC00), halfNaN, uint16_t(0xFFFF)}) {
        const auto out = toneMapped(halfPixels({bad, halfOne, 0x3800, halfOne, bad, 0x3800, 0x3A00, 0x3800, bad}));
        const auto same = toneMapped(halfPixels({0, halfOne, 0x3800, halfOne, 0, 0x3800, 0x3A00, 0x3800, 0}));
        EXPECT_EQ(out, same) << std::hex << bad;
        // Bytes 2, 5 and 8 are red of the first pixel, green of the second and blue of the third,
        // where bad was placed.
        EXPECT_EQ(0, out[2]);
        EXPECT_EQ(0, out[5]);
        EXPECT_EQ(0, out[8]);
    }
}

TEST(ToneMap, SrgbTable)
{
    const uint8_t *table = srgbTable();
    EXPECT_EQ(0, table[0]);
    EXPECT_EQ(232, table[3292]);
    EXPECT_EQ(255, table[4095]);
    EXPECT_TRUE(std::is_sorted(table, table + 4096));
}

TEST(ToneMap, MatchesReferenceOnRandomHalves)
{
    std::mt19937 rng(7);
    // 4099 pixels leave runs of 4099, 4098 and 4096 at the three offsets, so a round length and
    // lengths with leftovers are both tried.
    std::vector<uint16_t> halves(4 * 4099);
    for (auto &h : halves)
        h = uint16_t(rng());
    // Common desktop values: everything from black to a few times white, subnormals among them.
    for (size_t i = 0; i < halves.size() / 2; ++i)
        halves[i] = uint16_t(rng() % 0x4600);
    const uint16_t edgeHalves[] = {0, 0x0001, 0x03FF, 0x0400, halfOne, 0x7BFF, halfInf, halfNaN, 0x8000, 0xFBFF};
    std::copy(std::begin(edgeHalves), std::end(edgeHalves), halves.begin());
    for (size_t offset : {0, 1, 3}) {
        const size_t count = halves.size() / 4 - offset;
        const uint16_t *src = halves.data() + offset * 4;
        // One byte more than the output stays sentinel in expected, so writing past the run breaks
        // the comparison.
        std::vector<uint8_t> vec(count * 4 + 1, sentinel), scalar = vec, expected = vec;
        toneMapHalfToBgra(src, vec.data(), count);
        // Lookup before :: ignores variables, so this still names the namespace despite the local
        // vector scalar.
        scalar::toneMapHalfToBgra(src, scalar.data(), count);
        referenceToneMap(src, expected.data(), count);
        EXPECT_EQ(vec, expected) << offset;
        EXPECT_EQ(scalar, expected) << offset;
    }
}

TEST(ToneMap, NullPointersAndEmptyRunsDoNothing)
{
    std::vector<uint8_t> out(32, sentinel);
    const std::vector<uint8_t> untouched = out;
    const std::vector<uint16_t> halves(32, halfOne);
    toneMapHalfToBgra(nullptr, out.data(), 8);
    toneMapHalfToBgra(halves.data(), nullptr, 8);
    toneMapHalfToBgra(halves.data(), out.data(), 0);
    EXPECT_EQ(out, untouched);
}
