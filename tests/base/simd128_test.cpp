#include "server/base/Simd128.h"
#include "server/base/SimdGeneric.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace Vymora;
namespace G = Vymora::Simd::Generic;

// Every operation of the vector branch this build uses, compared bit for bit with its lane-by-lane
// form on vectors of boundary values (saturation edges, sign bits, float zeros of both signs, NaN,
// infinities, the limits of float-to-integer conversion) and random ones. On an SSE2 build this pins
// the lane-by-lane forms to SSE2; on an AArch64 build it shows NEON giving SSE2's bits.

namespace {

using Bytes = std::array<uint8_t, 16>;

Simd::V128 native(const Bytes &b) { return Simd::load(b.data()); }
G::V128 generic(const Bytes &b) { return G::load(b.data()); }
// Two names, since both types are the same where the build has no vector branch.
Bytes vectorBytes(Simd::V128 v)
{
    Bytes b;
    Simd::store(b.data(), v);
    return b;
}
Bytes laneBytes(G::V128 v)
{
    Bytes b;
    G::store(b.data(), v);
    return b;
}

template <typename T, size_t N> Bytes fromLanes(const std::array<T, N> &lanes)
{
    static_assert(sizeof(T) * N == 16, "one vector");
    Bytes b;
    std::memcpy(b.data(), lanes.data(), 16);
    return b;
}

// Each list of boundary values is laid into vectors at every rotation, so that every value meets
// every other in some lane pair.
template <typename T> void addRotations(std::vector<Bytes> &pool, const std::vector<T> &values)
{
    constexpr size_t lanes = 16 / sizeof(T);
    for (size_t r = 0; r < values.size(); ++r) {
        std::array<T, lanes> v;
        for (size_t i = 0; i < lanes; ++i)
            v[i] = values[(r + i * (r % 3 + 1)) % values.size()];
        pool.push_back(fromLanes(v));
    }
}

std::vector<Bytes> inputs()
{
    std::vector<Bytes> pool;
    addRotations<uint8_t>(pool, {0, 1, 2, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 0x40});
    addRotations<uint16_t>(pool, {0, 1, 0xFF, 0x100, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0xFF00, 255, 256});
    addRotations<uint32_t>(pool, {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                  0xFFFF8000u, 0xFF000000u});
    const float inf = std::numeric_limits<float>::infinity();
    addRotations<float>(pool, {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.5f, 2.5f, -2.5f, 255.0f, 255.5f, 256.0f,
                               std::nanf(""), -std::nanf(""), inf, -inf, 2147483648.0f, -2147483648.0f,
                               2147483520.0f, -2147483904.0f, 1e-40f, 3e9f, -3e9f, 12582912.0f,
                               std::numeric_limits<float>::max()});
    std::mt19937 rng(21);
    for (int i = 0; i < 24; ++i) {
        Bytes b;
        for (uint8_t &x : b)
            x = uint8_t(rng());
        pool.push_back(b);
    }
    return pool;
}

struct BinaryOp {
    const char *name;
    std::function<Bytes(const Bytes &, const Bytes &)> vector;
    std::function<Bytes(const Bytes &, const Bytes &)> lanes;
};

#define BINARY(op)                                                                                                  \
    BinaryOp                                                                                                        \
    {                                                                                                               \
        #op, [](const Bytes &a, const Bytes &b) { return vectorBytes(Simd::op(native(a), native(b))); },               \
            [](const Bytes &a, const Bytes &b) { return laneBytes(G::op(generic(a), generic(b))); }                  \
    }
#define UNARY(op)                                                                                                   \
    BinaryOp                                                                                                        \
    {                                                                                                               \
        #op, [](const Bytes &a, const Bytes &) { return vectorBytes(Simd::op(native(a))); },                           \
            [](const Bytes &a, const Bytes &) { return laneBytes(G::op(generic(a))); }                               \
    }

const std::vector<BinaryOp> &operations()
{
    static const std::vector<BinaryOp> ops = {
        BINARY(bitAnd), BINARY(bitOr), BINARY(bitXor), BINARY(bitAndNot),
        BINARY(eq8), BINARY(min8u), BINARY(max8u), BINARY(addSat8u), BINARY(subSat8u), BINARY(avg8u),
        BINARY(absDiff8u), BINARY(sumAbsDiff8u),
        BINARY(add16), BINARY(sub16), BINARY(mulLow16), BINARY(mulHigh16u), BINARY(mulAddPairs16),
        UNARY(shr16<0>), UNARY(shr16<1>), UNARY(shr16<8>), UNARY(shr16<15>), UNARY(shr16<16>),
        UNARY(shl16<0>), UNARY(shl16<1>), UNARY(shl16<8>), UNARY(shl16<15>), UNARY(shl16<16>),
        BINARY(add32), BINARY(sub32), BINARY(mulLow32), BINARY(eq32), BINARY(gt32s), UNARY(reverse32),
        UNARY(splatLane32<0>), UNARY(splatLane32<1>), UNARY(splatLane32<2>), UNARY(splatLane32<3>),
        UNARY(shr32<0>), UNARY(shr32<1>), UNARY(shr32<8>), UNARY(shr32<24>), UNARY(shr32<31>), UNARY(shr32<32>),
        UNARY(shl32<0>), UNARY(shl32<1>), UNARY(shl32<13>), UNARY(shl32<16>), UNARY(shl32<31>), UNARY(shl32<32>),
        UNARY(shr32s<0>), UNARY(shr32s<1>), UNARY(shr32s<16>), UNARY(shr32s<31>),
        BINARY(addF32), BINARY(mulF32), BINARY(divF32), BINARY(minF32), BINARY(maxF32), BINARY(gtF32),
        UNARY(i32ToF32), UNARY(f32ToI32),
        BINARY(narrow16to8u), BINARY(narrow16to8s), BINARY(narrow32to16s),
        BINARY(zipLow8), BINARY(zipHigh8), BINARY(zipLow16), BINARY(zipHigh16), BINARY(zipLow32),
        BINARY(zipHigh32), BINARY(zipLow64), BINARY(zipHigh64),
        UNARY(widenLow8u), UNARY(widenHigh8u),
    };
    return ops;
}

// Floats whose bits differ but which are both NaN count as equal: neither branch promises which NaN.
bool sameBits(const Bytes &a, const Bytes &b)
{
    for (int i = 0; i < 16; i += 4) {
        float x, y;
        std::memcpy(&x, a.data() + i, 4);
        std::memcpy(&y, b.data() + i, 4);
        if (std::memcmp(a.data() + i, b.data() + i, 4) != 0 && !(std::isnan(x) && std::isnan(y)))
            return false;
    }
    return true;
}

// Arithmetic on a NaN may give another NaN's bits; min and max hand back one operand's bits as they are.
bool mayMakeNaN(const std::string &name) { return name == "addF32" || name == "mulF32" || name == "divF32"; }

std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

} // namespace

TEST(Simd128Test, EveryOperationGivesTheLaneByLaneBits)
{
    const std::vector<Bytes> pool = inputs();
    for (const BinaryOp &op : operations()) {
        const bool floats = mayMakeNaN(op.name);
        int failures = 0;
        for (const Bytes &a : pool) {
            for (const Bytes &b : pool) {
                const Bytes got = op.vector(a, b);
                const Bytes want = op.lanes(a, b);
                const bool same = floats ? sameBits(got, want) : got == want;
                if (same || ++failures > 3)
                    continue;
                ADD_FAILURE() << op.name << "(" << hex(a) << ", " << hex(b) << ") = " << hex(got) << ", lanes give "
                              << hex(want);
            }
        }
    }
}

TEST(Simd128Test, ScalarResultsMatchTheLaneByLaneForm)
{
    for (const Bytes &a : inputs()) {
        const Simd::V128 v = native(a);
        const G::V128 g = generic(a);
        EXPECT_EQ(Simd::isZero(v), G::isZero(g)) << hex(a);
        EXPECT_EQ(Simd::low32(v), G::low32(g)) << hex(a);
        EXPECT_EQ(Simd::firstNonZeroLane32(v), G::firstNonZeroLane32(g)) << hex(a);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(Simd::lane16(v, i), G::lane16(g, i)) << hex(a) << " lane " << i;
    }
    EXPECT_TRUE(Simd::isZero(Simd::zero()));
    EXPECT_EQ(Simd::firstNonZeroLane32(Simd::zero()), 4);
    EXPECT_EQ(Simd::firstNonZeroLane32(Simd::make32(0, 0, 0, 0x100)), 3);
    EXPECT_EQ(Simd::firstNonZeroLane32(Simd::make32(0, 0x80000000u, 0, 1)), 1);
}

TEST(Simd128Test, ConstantsAndMemoryMatchTheLaneByLaneForm)
{
    EXPECT_EQ(vectorBytes(Simd::splat8(0xA5)), laneBytes(G::splat8(0xA5)));
    EXPECT_EQ(vectorBytes(Simd::splat16(0x8001)), laneBytes(G::splat16(0x8001)));
    EXPECT_EQ(vectorBytes(Simd::splat32(0xDEADBEEF)), laneBytes(G::splat32(0xDEADBEEF)));
    EXPECT_EQ(vectorBytes(Simd::splatF32(-2.5f)), laneBytes(G::splatF32(-2.5f)));
    EXPECT_EQ(vectorBytes(Simd::make16(1, 2, 0x8000, 4, 5, 0xFFFF, 7, 8)),
              laneBytes(G::make16(1, 2, 0x8000, 4, 5, 0xFFFF, 7, 8)));
    EXPECT_EQ(vectorBytes(Simd::make32(1, 0x80000000u, 3, 0xFFFFFFFFu)),
              laneBytes(G::make32(1, 0x80000000u, 3, 0xFFFFFFFFu)));

    // Unaligned sources and targets, and the partial loads and stores leaving the rest alone.
    alignas(16) uint8_t source[40];
    for (int i = 0; i < 40; ++i)
        source[i] = uint8_t(3 * i + 1);
    EXPECT_EQ(vectorBytes(Simd::load(source + 3)), laneBytes(G::load(source + 3)));
    EXPECT_EQ(vectorBytes(Simd::loadLow64(source + 5)), laneBytes(G::loadLow64(source + 5)));
    EXPECT_EQ(vectorBytes(Simd::loadLow32(source + 7)), laneBytes(G::loadLow32(source + 7)));
    const Simd::V128 v = Simd::load(source + 1);
    const G::V128 g = G::load(source + 1);
    alignas(16) uint8_t got[40], want[40];
    const auto compareStores = [&](const std::function<void(uint8_t *)> &vectorStore,
                                   const std::function<void(uint8_t *)> &laneStore) {
        std::memset(got, 0xEE, sizeof got);
        std::memset(want, 0xEE, sizeof want);
        vectorStore(got);
        laneStore(want);
        EXPECT_EQ(0, std::memcmp(got, want, sizeof got));
    };
    compareStores([&](uint8_t *p) { Simd::store(p + 3, v); }, [&](uint8_t *p) { G::store(p + 3, g); });
    compareStores([&](uint8_t *p) { Simd::storeLow64(p + 5, v); }, [&](uint8_t *p) { G::storeLow64(p + 5, g); });
    compareStores([&](uint8_t *p) { Simd::storeLow32(p + 7, v); }, [&](uint8_t *p) { G::storeLow32(p + 7, g); });
    compareStores(
        [&](uint8_t *p) {
            Simd::prefetch(source);
            Simd::streamStore(p + 16, v);
            Simd::fenceStreams();
        },
        [&](uint8_t *p) { G::streamStore(p + 16, g); });
}
