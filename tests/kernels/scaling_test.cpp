#include "server/kernels/Scaling.h"
#include "tests/kernels/support/PaddedPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

using namespace Vymora::PixelKernels;
using namespace kerneltest;

namespace {

struct AxisSample {
    int32_t low, high;
    uint32_t weight;
};

AxisSample axisSample(int32_t src, int32_t dst, int32_t i)
{
    const int64_t step = int64_t(src) * 65536 / dst;
    const int64_t p = std::max<int64_t>(step / 2 - 32768 + int64_t(i) * step, 0);
    const int64_t e = p >> 16;
    const int32_t low = int32_t(std::min<int64_t>(e, src - 1));
    return {low, std::min(low + 1, src - 1), e < src - 1 ? uint32_t((p & 0xFFFF) >> 8) : 0u};
}

uint8_t blend(uint32_t a, uint32_t b, uint32_t w)
{
    return uint8_t(w == 0 ? a : (b * w + a * (256 - w)) >> 8);
}

PaddedPicture referenceBilinear(const PaddedPicture &src, int32_t dw, int32_t dh)
{
    PaddedPicture out(dw, dh);
    for (int32_t y = 0; y < dh; ++y) {
        const AxisSample v = axisSample(src.height, dh, y);
        for (int32_t x = 0; x < dw; ++x) {
            const AxisSample h = axisSample(src.width, dw, x);
            for (int c = 0; c < 3; ++c) {
                const uint8_t top = blend(src.pixel(h.low, v.low)[c], src.pixel(h.high, v.low)[c], h.weight);
                const uint8_t bottom = blend(src.pixel(h.low, v.high)[c], src.pixel(h.high, v.high)[c], h.weight);
                out.pixel(x, y)[c] = v.low == v.high ? top : blend(top, bottom, v.weight);
            }
            out.pixel(x, y)[3] = 255;
        }
    }
    return out;
}

PaddedPicture referenceArea(const PaddedPicture &src, const std::vector<CoverageSpan> &xs,
                            const std::vector<CoverageSpan> &ys)
{
    PaddedPicture out(int32_t(xs.size()), int32_t(ys.size()));
    for (int32_t j = 0; j < out.height; ++j) {
        for (int32_t i = 0; i < out.width; ++i) {
            for (int c = 0; c < 3; ++c) {
                uint32_t s = 0;
                for (int32_t ty = 0; ty < ys[j].count; ++ty)
                    for (int32_t tx = 0; tx < xs[i].count; ++tx)
                        s += ys[j].weights[ty] * xs[i].weights[tx] * src.pixel(xs[i].first + tx, ys[j].first + ty)[c];
                out.pixel(i, j)[c] = uint8_t(s >> 16);
            }
            out.pixel(i, j)[3] = 255;
        }
    }
    return out;
}

// The vector and the scalar path on one picture and table: both give the reference's bytes.
void expectAreaMatchesReference(const PaddedPicture &src, const std::vector<CoverageSpan> &xs,
                                const std::vector<CoverageSpan> &ys)
{
    const int32_t w = int32_t(xs.size()), h = int32_t(ys.size());
    PaddedPicture vec(w, h), scalar(w, h);
    downscaleAreaBGRA(src.data(), src.stride, vec.data(), vec.stride, xs.data(), w, ys.data(), h);
    scalar::downscaleAreaBGRA(src.data(), src.stride, scalar.data(), scalar.stride, xs.data(), w, ys.data(), h);
    EXPECT_TRUE(vec == referenceArea(src, xs, ys));
    EXPECT_TRUE(scalar == vec);
}

} // namespace

TEST(BilinearAxis, WorkedTables)
{
    std::vector<int32_t> low, high;
    std::vector<uint16_t> weight;
    bilinearAxis(2, 4, low, high, weight);
    EXPECT_EQ(low, (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(high, (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(weight, (std::vector<uint16_t>{0, 64, 192, 0}));

    bilinearAxis(5, 5, low, high, weight);
    EXPECT_EQ(low, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(high, (std::vector<int32_t>{1, 2, 3, 4, 4}));
    EXPECT_EQ(weight, (std::vector<uint16_t>(5, 0)));

    // Tables shrink to the new output size when reused.
    bilinearAxis(9, 1, low, high, weight);
    EXPECT_EQ(low, (std::vector<int32_t>{4}));
    EXPECT_EQ(weight, (std::vector<uint16_t>{0}));
}

TEST(ScaleBilinear, EqualSizesCopyColourAndSetAlpha)
{
    std::mt19937 rng(1);
    PaddedPicture src(13, 7);
    src.randomize(rng);
    PaddedPicture out(13, 7, 4);
    scaleBilinear(src.data(), 13, 7, src.stride, out.data(), 13, 7, out.stride);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 13; ++x) {
            ASSERT_EQ(0, std::memcmp(out.pixel(x, y), src.pixel(x, y), 3)) << x << "," << y;
            ASSERT_EQ(255, out.pixel(x, y)[3]);
        }
    EXPECT_TRUE(out.paddingIntact());
}

TEST(ScaleBilinear, SingleColumnIsRepeated)
{
    std::mt19937 rng(2);
    PaddedPicture src(1, 6);
    src.randomize(rng);
    PaddedPicture out(9, 6);
    scaleBilinear(src.data(), 1, 6, src.stride, out.data(), 9, 6, out.stride);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 9; ++x)
            ASSERT_EQ(0, std::memcmp(out.pixel(x, y), src.pixel(0, y), 3)) << x << "," << y;
}

TEST(DownscaleArea, UniformQuarterWeightsKeepTheValue)
{
    PaddedPicture src(4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            std::memcpy(src.pixel(x, y), "\xC8\xC8\xC8\x11", 4);
    CoverageSpan span{0, 4, {64, 64, 64, 64}};
    PaddedPicture out(1, 1);
    downscaleAreaBGRA(src.data(), src.stride, out.data(), out.stride, &span, 1, &span, 1);
    EXPECT_EQ(0, std::memcmp(out.pixel(0, 0), "\xC8\xC8\xC8\xFF", 4));
}

TEST(DownscaleArea, NullPointersAndEmptySizesDoNothing)
{
    PaddedPicture src(8, 8), out(8, 8);
    CoverageSpan span{0, 1, {256}};
    const PaddedPicture untouched = out;
    uint8_t *o = out.data();
    const uint8_t *s = src.data();
    const size_t st = src.stride;
    scaleBilinear(nullptr, 8, 8, st, o, 8, 8, st);
    scaleBilinear(s, 8, 8, st, nullptr, 8, 8, st);
    for (int32_t bad : {0, -1}) {
        scaleBilinear(s, bad, 8, st, o, 8, 8, st);
        scaleBilinear(s, 8, bad, st, o, 8, 8, st);
        scaleBilinear(s, 8, 8, st, o, bad, 8, st);
        scaleBilinear(s, 8, 8, st, o, 8, bad, st);
        downscaleAreaBGRA(s, st, o, st, &span, bad, &span, 1);
        downscaleAreaBGRA(s, st, o, st, &span, 1, &span, bad);
    }
    downscaleAreaBGRA(nullptr, st, o, st, &span, 1, &span, 1);
    downscaleAreaBGRA(s, st, nullptr, st, &span, 1, &span, 1);
    downscaleAreaBGRA(s, st, o, st, nullptr, 1, &span, 1);
    downscaleAreaBGRA(s, st, o, st, &span, 1, nullptr, 1);
    CoverageSpan empty{0, 0, {}};
    downscaleAreaBGRA(s, st, o, st, &empty, 1, &span, 1);
    EXPECT_TRUE(out == untouched);
}

TEST(ScaleBilinear, MatchesReferenceOnRandomImages)
{
    const std::pair<Size, Size> cases[] = {
        {{1, 1}, {1, 1}},     {{1, 1}, {5, 3}},        {{3, 2}, {1, 1}},       {{2, 2}, {7, 9}},
        {{37, 23}, {37, 23}}, {{130, 61}, {67, 200}},  {{67, 200}, {130, 61}}, {{255, 3}, {4, 255}},
        {{9, 301}, {301, 9}}, {{160, 90}, {198, 111}}, {{17, 5}, {3, 1}},
    };
    std::mt19937 rng(3);
    for (const auto &[s, d] : cases) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << d.w << "x" << d.h);
        PaddedPicture src(s.w, s.h, 4 * (rng() % 5));
        src.randomize(rng);
        PaddedPicture vec(d.w, d.h), scalar(d.w, d.h);
        scaleBilinear(src.data(), s.w, s.h, src.stride, vec.data(), d.w, d.h, vec.stride);
        scalar::scaleBilinear(src.data(), s.w, s.h, src.stride, scalar.data(), d.w, d.h, scalar.stride);
        EXPECT_TRUE(vec == referenceBilinear(src, d.w, d.h));
        EXPECT_TRUE(scalar == vec);
    }
}

TEST(ScaleBilinear, RowMatchesScalarRow)
{
    std::mt19937 rng(4);
    for (int32_t width : {1, 3, 4, 5, 8, 31, 64, 257}) {
        std::vector<uint8_t> src(size_t(width) * 4);
        for (auto &b : src)
            b = uint8_t(rng());
        const int32_t out = width * 2 + 3;
        std::vector<int32_t> low(out), high(out);
        std::vector<uint16_t> weight(out);
        for (int32_t i = 0; i < out; ++i) {
            low[i] = int32_t(rng() % width);
            high[i] = int32_t(rng() % width);
            weight[i] = uint16_t(rng() % 256);
        }
        std::vector<uint8_t> vec(size_t(out) * 4), scalar(size_t(out) * 4);
        bilinearRow(src.data(), vec.data(), out, low.data(), high.data(), weight.data());
        scalar::bilinearRow(src.data(), scalar.data(), out, low.data(), high.data(), weight.data());
        EXPECT_EQ(vec, scalar) << width;
        for (int32_t i = 0; i < out; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(vec[size_t(i) * 4 + c],
                          blend(src[size_t(low[i]) * 4 + c], src[size_t(high[i]) * 4 + c], weight[i]));
    }
}

namespace {

// Spans of up to `maxTaps` taps that walk left to right over `source` entries like a capture
// backend's coverage tables, with weights that add up to 256 in each span, to less (at most 256), or
// to anything.
enum class Weights { Whole, Light, Any };

const char *name(Weights w)
{
    return w == Weights::Whole ? "whole" : w == Weights::Light ? "light" : "any";
}

std::vector<CoverageSpan> randomSpans(std::mt19937 &rng, int32_t source, int32_t count, Weights weights,
                                      int32_t maxTaps = 16)
{
    const bool anyWeights = weights == Weights::Any;
    std::vector<CoverageSpan> spans(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        CoverageSpan &s = spans[size_t(i)];
        s.first = int32_t(int64_t(i) * source / count);
        s.count = 1 + int32_t(rng() % uint32_t(std::min(maxTaps, source - s.first)));
        uint32_t left = weights == Weights::Light ? 256 - rng() % 200 : 256;
        for (int32_t t = 0; t < s.count; ++t) {
            const uint32_t w = anyWeights ? rng() % 100000 : t + 1 == s.count ? left : rng() % (left + 1);
            s.weights[t] = w;
            left -= anyWeights ? 0 : w;
        }
    }
    return spans;
}

} // namespace

TEST(DownscaleArea, MatchesReferenceOnRandomImages)
{
    const std::pair<Size, Size> cases[] = {
        {{1, 1}, {1, 1}},     {{4, 4}, {1, 1}},      {{5, 3}, {2, 3}},     {{97, 53}, {40, 31}},
        {{300, 7}, {299, 5}}, {{61, 129}, {13, 64}}, {{33, 33}, {33, 33}}, {{40, 30}, {57, 41}},
    };
    std::mt19937 rng(5);
    for (Weights weights : {Weights::Whole, Weights::Light, Weights::Any}) {
        for (const auto &[s, d] : cases) {
            SCOPED_TRACE(testing::Message()
                         << s.w << "x" << s.h << " -> " << d.w << "x" << d.h << " weights " << name(weights));
            PaddedPicture src(s.w, s.h, 4 * (rng() % 5));
            src.randomize(rng);
            const auto xs = randomSpans(rng, s.w, d.w, weights);
            const auto ys = randomSpans(rng, s.h, d.h, weights);
            expectAreaMatchesReference(src, xs, ys);
        }
    }
}

// Spans of up to four taps, as reductions by up to 3 give (the capture's 1920 -> 1584 has three),
// take a kernel of their own; a single tap at the last column, widths that are not a multiple of
// four and weights adding up to 256, to less and to more are among them.
TEST(DownscaleArea, SpansOfUpToFourTapsMatchTheReference)
{
    const std::pair<Size, Size> cases[] = {
        {{1, 1}, {1, 1}},     {{2, 3}, {1, 2}},     {{9, 4}, {8, 3}},
        {{61, 17}, {50, 11}}, {{300, 7}, {299, 5}}, {{97, 40}, {40, 17}},
    };
    std::mt19937 rng(11);
    for (int32_t maxTaps : {2, 3, 4}) {
        for (Weights weights : {Weights::Whole, Weights::Light, Weights::Any}) {
            for (const auto &[s, d] : cases) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << d.w << "x" << d.h << " weights "
                                                << name(weights) << " taps " << maxTaps);
                PaddedPicture src(s.w, s.h, 4 * (rng() % 5));
                src.randomize(rng);
                const auto xs = randomSpans(rng, s.w, d.w, weights, maxTaps);
                const auto ys = randomSpans(rng, s.h, d.h, weights, maxTaps);
                expectAreaMatchesReference(src, xs, ys);
            }
        }
    }
}

// The kernel of up to three taps reads each span's two pairs of source pixels wherever they lie: spans
// out of order (reversed, or shuffled) and rows of one to three taps starting at even and odd columns
// up to the last one give the reference bytes too.
TEST(DownscaleArea, SpansOutOfOrderMatchTheReference)
{
    const std::pair<Size, Size> cases[] = {{{7, 5}, {5, 3}}, {{61, 17}, {50, 11}}, {{300, 7}, {299, 6}}};
    std::mt19937 rng(23);
    for (Weights weights : {Weights::Whole, Weights::Light}) {
        for (const auto &[s, d] : cases) {
            for (bool reversed : {true, false}) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << d.w << "x" << d.h << " weights "
                                                << name(weights) << (reversed ? " reversed" : " shuffled"));
                PaddedPicture src(s.w, s.h, 4 * (rng() % 5));
                src.randomize(rng);
                auto xs = randomSpans(rng, s.w, d.w, weights, 3);
                if (reversed)
                    std::reverse(xs.begin(), xs.end());
                else
                    std::shuffle(xs.begin(), xs.end(), rng);
                const auto ys = randomSpans(rng, s.h, d.h, weights, 3);
                expectAreaMatchesReference(src, xs, ys);
            }
        }
    }
}

// Exact halvings take a kernel of their own; widths that are not a multiple of four end through the
// general loop.
TEST(DownscaleArea, ExactHalvingsMatchTheReference)
{
    const std::pair<Size, Size> cases[] = {
        {{2, 2}, {1, 1}}, {{8, 2}, {4, 1}}, {{18, 6}, {9, 3}}, {{64, 40}, {32, 20}}, {{130, 17}, {65, 8}}};
    std::mt19937 rng(7);
    for (const auto &[s, d] : cases) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " -> " << d.w << "x" << d.h);
        PaddedPicture src(s.w, s.h, 4 * (rng() % 3));
        src.randomize(rng);
        std::vector<CoverageSpan> xs(static_cast<size_t>(d.w)), ys(static_cast<size_t>(d.h));
        for (auto *spans : {&xs, &ys})
            for (size_t i = 0; i < spans->size(); ++i)
                (*spans)[i] = CoverageSpan{int32_t(2 * i), 2, {128, 128}};
        expectAreaMatchesReference(src, xs, ys);
    }
}

namespace {

// Spans of an exact 3:2 reduction: output 2k from source pixels 3k and 3k + 1 at `even`, output 2k + 1
// from 3k + 1 and 3k + 2 at `odd`.
std::vector<CoverageSpan> threeToTwoSpans(int32_t count, std::pair<uint32_t, uint32_t> even,
                                          std::pair<uint32_t, uint32_t> odd)
{
    std::vector<CoverageSpan> spans(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const auto [a, b] = i % 2 ? odd : even;
        spans[size_t(i)] = CoverageSpan{3 * (i / 2) + i % 2, 2, {a, b}};
    }
    return spans;
}

} // namespace

// Exact 3:2 reductions take a kernel of their own; widths that are not a multiple of four end through
// the general loop, and weights adding up to more than 256 through the 32-bit one.
TEST(DownscaleArea, ThreeToTwoMatchesTheReference)
{
    using Weights = std::pair<uint32_t, uint32_t>;
    struct Case {
        Size src, dst;
        Weights even, odd;
    };
    const Weights third{171, 85}, rest{86, 170}; // the capture's coverage of 3:2
    const Case cases[] = {
        {{3, 3}, {2, 2}, third, rest},
        {{6, 3}, {4, 2}, third, rest},
        {{12, 9}, {8, 6}, third, rest},
        {{195, 45}, {130, 30}, third, rest},
        {{5, 3}, {3, 2}, third, rest},
        {{11, 6}, {7, 4}, third, rest},
        {{30, 18}, {20, 12}, {128, 128}, {128, 128}},
        {{30, 18}, {20, 12}, {256, 0}, {0, 256}},
        {{30, 18}, {20, 12}, {100, 50}, {3, 200}},
        {{30, 18}, {20, 12}, {200, 100}, {90, 170}},
    };
    std::mt19937 rng(10);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.src.w << "x" << c.src.h << " -> " << c.dst.w << "x" << c.dst.h
                                        << " weights " << c.even.first << "," << c.even.second << " " << c.odd.first
                                        << "," << c.odd.second);
        PaddedPicture src(c.src.w, c.src.h, 4 * (rng() % 3));
        src.randomize(rng);
        const auto xs = threeToTwoSpans(c.dst.w, c.even, c.odd);
        const auto ys = threeToTwoSpans(c.dst.h, c.even, c.odd);
        expectAreaMatchesReference(src, xs, ys);
    }
}

// Rows of two and three taps carry the sums' offset in their first tap's products, which every first
// weight from 1 to 255 allows and 0 and 256 do not: first weights of each kind, under totals of 256 and
// of less, give the reference's bytes, in a pass whose last group of rows ends part-way.
TEST(DownscaleArea, EveryFirstWeightMatchesTheReference)
{
    std::mt19937 rng(41);
    PaddedPicture src(37, 13, 8);
    src.randomize(rng);
    const auto xs = randomSpans(rng, src.width, 30, Weights::Whole, 3);
    for (int32_t taps : {2, 3}) {
        for (uint32_t total : {256u, 200u}) {
            std::vector<CoverageSpan> ys;
            for (uint32_t first : {0u, 1u, 2u, 3u, 64u, 128u, 129u, 254u, 255u, 256u}) {
                if (first > total)
                    continue;
                CoverageSpan y{int32_t(ys.size()), taps, {first}};
                y.weights[taps - 1] = (total - first) / 2;
                y.weights[1] += total - first - y.weights[taps - 1];
                ys.push_back(y);
            }
            SCOPED_TRACE(testing::Message() << taps << " taps, total " << total);
            expectAreaMatchesReference(src, xs, ys);
        }
    }
}

// Weights adding up to exactly 256 on white give the largest sums the 16-bit lanes hold; one more
// would take the 32-bit loop. Every span shape keeps white white.
TEST(DownscaleArea, WhiteStaysWhiteAtTheLargestSums)
{
    const CoverageSpan spans[] = {
        {0, 1, {256}},
        {0, 2, {255, 1}},
        {1, 3, {1, 254, 1}},
        {1, 4, {1, 127, 127, 1}},
        {0, 16, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
    };
    PaddedPicture src(17, 17);
    std::fill(src.bytes.begin(), src.bytes.end(), 0xFF);
    for (const CoverageSpan &x : spans) {
        for (const CoverageSpan &y : spans) {
            SCOPED_TRACE(testing::Message() << "taps " << x.count << " by " << y.count);
            const std::vector<CoverageSpan> xs(5, x);
            PaddedPicture out(5, 1);
            downscaleAreaBGRA(src.data(), src.stride, out.data(), out.stride, xs.data(), 5, &y, 1);
            for (int32_t i = 0; i < 5; ++i)
                ASSERT_EQ(0, std::memcmp(out.pixel(i, 0), "\xFF\xFF\xFF\xFF", 4)) << i;
        }
    }
}

// A span without taps reads nothing, wherever its first column or row lies: read from one just past
// the last column, the later rows of a pass over several rows would lie past the per-thread sums, and
// columns up to one far past the picture would lie past the source; a row at the end of the index
// range must not overflow the reckoning of the rows below it. Each case runs on a fresh thread, whose
// sums are sized to that call alone, so a sanitizer build sees any such read.
TEST(DownscaleArea, SpansWithoutTapsReadNothing)
{
    const CoverageSpan one{0, 1, {256}}, light{1, 2, {100, 100}}, none{4, 0, {}}, far{40, 0, {}},
        last{std::numeric_limits<int32_t>::max(), 0, {}};
    const std::vector<std::vector<CoverageSpan>> tables = {
        {one, none}, {none, one, light}, {light, none, none, one, light}, {light, far, one}, {light, last}};
    std::mt19937 rng(31);
    PaddedPicture src(4, 3);
    src.randomize(rng);
    for (const auto &ys : {std::vector<CoverageSpan>{one, light}, std::vector<CoverageSpan>{last, light, far}}) {
        const int32_t height = int32_t(ys.size());
        for (const auto &xs : tables) {
            const int32_t width = int32_t(xs.size());
            PaddedPicture vec(width, height), scalar(width, height);
            std::thread([&] {
                downscaleAreaBGRA(src.data(), src.stride, vec.data(), vec.stride, xs.data(), width, ys.data(), height);
            }).join();
            scalar::downscaleAreaBGRA(src.data(), src.stride, scalar.data(), scalar.stride, xs.data(), width, ys.data(),
                                      height);
            EXPECT_TRUE(vec == referenceArea(src, xs, ys)) << width << "x" << height;
            EXPECT_TRUE(scalar == vec) << width << "x" << height;
        }
    }
}

TEST(ScaleBilinear, ThreadsKeepTheirOwnStorage)
{
    std::mt19937 rng(8);
    PaddedPicture src(90, 70);
    src.randomize(rng);
    const Size targets[] = {{200, 150}, {31, 17}, {128, 96}, {7, 300}};
    std::vector<std::thread> threads;
    bool ok[4] = {};
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            const Size first = targets[k], second = targets[(k + 1) % 4];
            const PaddedPicture expectFirst = referenceBilinear(src, first.w, first.h);
            const PaddedPicture expectSecond = referenceBilinear(src, second.w, second.h);
            bool all = true;
            for (int round = 0; round < 20; ++round) {
                const Size d = round % 2 ? second : first;
                PaddedPicture out(d.w, d.h);
                scaleBilinear(src.data(), 90, 70, src.stride, out.data(), d.w, d.h, out.stride);
                all = all && out == (round % 2 ? expectSecond : expectFirst);
            }
            ok[k] = all;
        });
    }
    for (auto &t : threads)
        t.join();
    for (bool b : ok)
        EXPECT_TRUE(b);
}
