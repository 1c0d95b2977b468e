/*
 * Models a 128-bit register as sixteen plain bytes. Typical operations take one path: lanes copies
 * the bytes into an array of the lane type, a loop works on each element, and join copies the
 * array back. map1 and map2 carry that loop when input and output share a lane type; operations
 * that change the type or combine neighbouring lanes write their own. No state is kept between
 * calls. The code sits in its own namespace so that it can be compiled beside a vector branch with
 * the same operation names, and Simd128.h imports it when it selects neither branch.
 */
#pragma once
// Every operation of Simd128.h written in plain C++, one lane at a time: the meaning each vector branch
// must reproduce bit for bit (the tests compare the branch built for this processor against it), and
// what the kernels compile against on a processor with no vector branch, where they run their scalar
// loops instead. Lanes are read and written through memcpy, so lane 0 is the lowest-addressed on a
// little-endian processor, as in the vector branches.
#include <cstdint>
#include <cstring>

namespace Vymora {
namespace Simd {
namespace Generic {

struct V128 {
    alignas(16) uint8_t bytes[16];
};

// The register seen as an array of T: 16 elements for uint8_t, 2 for uint64_t. T must have a size
// that divides 16, since lanes and join copy exactly 16 bytes.
template <typename T> struct Lanes {
    static constexpr int count = int(16 / sizeof(T));
    T at[16 / sizeof(T)];
};

template <typename T> inline Lanes<T> lanes(V128 v)
{
    Lanes<T> l;
    std::memcpy(l.at, v.bytes, 16);
    return l;
}

template <typename T> inline V128 join(const Lanes<T> &l)
{
    V128 v;
    std::memcpy(v.bytes, l.at, 16);
    return v;
}

// out[i] = f(a[i], b[i]) over lanes of type T.
template <typename T, typename F> inline V128 map2(V128 a, V128 b, F f)
{
    const Lanes<T> x = lanes<T>(a), y = lanes<T>(b);
    Lanes<T> out;
    // The cast to T drops the bits above the lane, which is what makes sums and products wrap:
    // 0xFFFF + 1 is 0x10000 in the wider type and is stored as 0.
    for (int i = 0; i < Lanes<T>::count; ++i)
        out.at[i] = T(f(x.at[i], y.at[i]));
    return join(out);
}

template <typename T, typename F> inline V128 map1(V128 a, F f)
{
    const Lanes<T> x = lanes<T>(a);
    Lanes<T> out;
    for (int i = 0; i < Lanes<T>::count; ++i)
        out.at[i] = T(f(x.at[i]));
    return join(out);
}

template <typename T> inline V128 splat(T x)
{
    Lanes<T> l;
    for (T &lane : l.at)
        lane = x;
    return join(l);
}

// Memory.
inline V128 load(const void *p)
{
    V128 v;
    std::memcpy(v.bytes, p, 16);
    return v;
}
inline void store(void *p, V128 v) { std::memcpy(p, v.bytes, 16); }
inline V128 loadLow64(const void *p)
{
    // The braces zero bytes 8..15; only 8 bytes are read from p, so it may point at the last 8
    // bytes of a buffer.
    V128 v{};
    std::memcpy(v.bytes, p, 8);
    return v;
}
inline void storeLow64(void *p, V128 v) { std::memcpy(p, v.bytes, 8); }
inline V128 loadLow32(const void *p)
{
    V128 v{};
    std::memcpy(v.bytes, p, 4);
    return v;
}
inline void storeLow32(void *p, V128 v) { std::memcpy(p, v.bytes, 4); }
// An ordinary store has nothing to flush, so the fence below is empty. Callers still owe the
// 16-byte alignment and the final fence that the SSE2 branch relies on.
inline void streamStore(void *p, V128 v) { store(p, v); }
inline void fenceStreams() {}
inline void prefetch(const void *) {}

// Constants.
inline V128 zero() { return V128{}; }
inline V128 splat8(uint8_t x) { return splat<uint8_t>(x); }
inline V128 splat16(uint16_t x) { return splat<uint16_t>(x); }
inline V128 splat32(uint32_t x) { return splat<uint32_t>(x); }
inline V128 make16(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f, uint16_t g,
                   uint16_t h)
{
    return join(Lanes<uint16_t>{{a, b, c, d, e, f, g, h}});
}
inline V128 make32(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return join(Lanes<uint32_t>{{a, b, c, d}}); }

// Bits.
inline V128 bitAnd(V128 a, V128 b) { return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x & y; }); }
inline V128 bitOr(V128 a, V128 b) { return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x | y; }); }
inline V128 bitXor(V128 a, V128 b) { return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x ^ y; }); }
// ~y also sets the bits above the byte, but x is at most 255, so the AND clears them again.
inline V128 bitAndNot(V128 a, V128 b) { return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x & ~y; }); }
// Tests bits, not numbers: a float lane holding -0.0 has its sign bit set and counts as non-zero.
inline bool isZero(V128 v)
{
    for (uint8_t b : v.bytes)
        if (b)
            return false;
    return true;
}

// Unsigned bytes.
inline V128 eq8(V128 a, V128 b)
{
    return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x == y ? 0xFF : 0; });
}
inline V128 min8u(V128 a, V128 b) { return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x < y ? x : y; }); }
inline V128 max8u(V128 a, V128 b) { return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x > y ? x : y; }); }
inline V128 addSat8u(V128 a, V128 b)
{
    // The sum is formed in unsigned, where 200 + 100 is 300 and can still be seen to exceed 255;
    // in a byte it would already have wrapped to 44.
    return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x + y > 255 ? 255 : x + y; });
}
inline V128 subSat8u(V128 a, V128 b)
{
    return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x > y ? x - y : 0; });
}
inline V128 avg8u(V128 a, V128 b)
{
    // Halves round up: 1 and 2 give (1 + 2 + 1) >> 1 = 2. The wider type holds the carry, so 255
    // and 255 give 255.
    return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return (x + y + 1) >> 1; });
}
inline V128 absDiff8u(V128 a, V128 b)
{
    return map2<uint8_t>(a, b, [](unsigned x, unsigned y) { return x > y ? x - y : y - x; });
}
inline V128 sumAbsDiff8u(V128 a, V128 b)
{
    const Lanes<uint8_t> d = lanes<uint8_t>(absDiff8u(a, b));
    Lanes<uint64_t> out{{0, 0}};
    // i / 8 sends bytes 0..7 to the first sum and 8..15 to the second. Each sum is at most 8 * 255
    // = 2040.
    for (int i = 0; i < 16; ++i)
        out.at[i / 8] += d.at[i];
    return join(out);
}

// 16-bit lanes.
inline V128 add16(V128 a, V128 b) { return map2<uint16_t>(a, b, [](uint32_t x, uint32_t y) { return x + y; }); }
inline V128 sub16(V128 a, V128 b) { return map2<uint16_t>(a, b, [](uint32_t x, uint32_t y) { return x - y; }); }
inline V128 mulLow16(V128 a, V128 b) { return map2<uint16_t>(a, b, [](uint32_t x, uint32_t y) { return x * y; }); }
inline V128 mulHigh16u(V128 a, V128 b)
{
    // The uint32_t parameters matter: as uint16_t the operands would be promoted to signed int,
    // and 0xFFFF * 0xFFFF would overflow it. Unsigned, the product is 0xFFFE0001 and the result
    // 0xFFFE.
    return map2<uint16_t>(a, b, [](uint32_t x, uint32_t y) { return (x * y) >> 16; });
}
inline V128 mulAddPairs16(V128 a, V128 b)
{
    const Lanes<int16_t> x = lanes<int16_t>(a), y = lanes<int16_t>(b);
    Lanes<uint32_t> out;
    for (int i = 0; i < 4; ++i) {
        // Only -32768 x -32768 twice overflows: the sum wraps to 0x80000000.
        const int64_t sum = int64_t(x.at[2 * i]) * y.at[2 * i] + int64_t(x.at[2 * i + 1]) * y.at[2 * i + 1];
        // Conversion to unsigned is modulo 2^32, so a negative sum keeps its two's complement
        // bits: -1 becomes 0xFFFFFFFF.
        out.at[i] = uint32_t(sum);
    }
    return join(out);
}
// A count of 16 or more gives 0 in each lane, as the vector shifts do.
template <int N> inline V128 shr16(V128 v) { return map1<uint16_t>(v, [](uint32_t x) { return N > 15 ? 0 : x >> N; }); }
template <int N> inline V128 shl16(V128 v) { return map1<uint16_t>(v, [](uint32_t x) { return N > 15 ? 0 : x << N; }); }

// 32-bit lanes.
inline V128 add32(V128 a, V128 b) { return map2<uint32_t>(a, b, [](uint32_t x, uint32_t y) { return x + y; }); }
inline V128 sub32(V128 a, V128 b) { return map2<uint32_t>(a, b, [](uint32_t x, uint32_t y) { return x - y; }); }
// The lane is widened to 64 bits so that a count of 32 is still a valid shift in the expression,
// even though the test selects 0 for it.
template <int N> inline V128 shr32(V128 v) { return map1<uint32_t>(v, [](uint64_t x) { return N > 31 ? 0 : x >> N; }); }
template <int N> inline V128 shl32(V128 v) { return map1<uint32_t>(v, [](uint64_t x) { return N > 31 ? 0 : x << N; }); }
template <int N> inline V128 shr32s(V128 v)
{
    // Negative lanes are inverted first, so that only non-negative values are shifted, then
    // inverted back: -5 by 1 goes 4, 2, -3, rounding down. Counts above 31 act as 31, leaving -1
    // or 0.
    return map1<int32_t>(v, [](int32_t x) { return x < 0 ? ~(~x >> (N > 31 ? 31 : N)) : x >> (N > 31 ? 31 : N); });
}
inline uint32_t low32(V128 v) { return lanes<uint32_t>(v).at[0]; }
inline V128 mulLow32(V128 a, V128 b) { return map2<uint32_t>(a, b, [](uint64_t x, uint64_t y) { return x * y; }); }
inline V128 eq32(V128 a, V128 b)
{
    return map2<uint32_t>(a, b, [](uint32_t x, uint32_t y) { return x == y ? ~0u : 0u; });
}
// -1 has all its bits set, so the result serves as a mask for bitAnd and bitAndNot.
inline V128 gt32s(V128 a, V128 b) { return map2<int32_t>(a, b, [](int32_t x, int32_t y) { return x > y ? -1 : 0; }); }
inline V128 reverse32(V128 v)
{
    const Lanes<uint32_t> l = lanes<uint32_t>(v);
    return join(Lanes<uint32_t>{{l.at[3], l.at[2], l.at[1], l.at[0]}});
}
template <int N> inline V128 splatLane32(V128 v) { return splat<uint32_t>(lanes<uint32_t>(v).at[N]); }
inline int firstNonZeroLane32(V128 v)
{
    const Lanes<uint32_t> l = lanes<uint32_t>(v);
    int i = 0;
    // The index test comes first, so l.at[4] is never read when all lanes are 0. Lanes 0, 0, 7, 0
    // stop at 2.
    while (i < 4 && l.at[i] == 0)
        ++i;
    return i;
}

// Single-precision lanes. min and max give b unless a is the lesser (greater), so a NaN in either
// lane, or a pair of zeros of either sign, gives b.
inline V128 splatF32(float x) { return splat<float>(x); }
inline V128 addF32(V128 a, V128 b) { return map2<float>(a, b, [](float x, float y) { return x + y; }); }
inline V128 mulF32(V128 a, V128 b) { return map2<float>(a, b, [](float x, float y) { return x * y; }); }
inline V128 divF32(V128 a, V128 b) { return map2<float>(a, b, [](float x, float y) { return x / y; }); }
// The operands cannot be swapped freely: (NaN, 5) gives 5, but (5, NaN) gives NaN.
inline V128 minF32(V128 a, V128 b) { return map2<float>(a, b, [](float x, float y) { return x < y ? x : y; }); }
inline V128 maxF32(V128 a, V128 b) { return map2<float>(a, b, [](float x, float y) { return x > y ? x : y; }); }
inline V128 gtF32(V128 a, V128 b)
{
    const Lanes<float> x = lanes<float>(a), y = lanes<float>(b);
    // The mask is built in integer lanes because map2<float> would convert the comparison's result
    // to a float value instead of storing all ones.
    Lanes<uint32_t> out;
    for (int i = 0; i < 4; ++i)
        out.at[i] = x.at[i] > y.at[i] ? ~0u : 0u;
    return join(out);
}
inline V128 i32ToF32(V128 v)
{
    const Lanes<int32_t> x = lanes<int32_t>(v);
    Lanes<float> out;
    for (int i = 0; i < 4; ++i)
        out.at[i] = float(x.at[i]);
    return join(out);
}
// Towards zero; NaN and values outside the int32 range give INT32_MIN.
inline V128 f32ToI32(V128 v)
{
    const Lanes<float> x = lanes<float>(v);
    Lanes<int32_t> out;
    for (int i = 0; i < 4; ++i) {
        const float f = x.at[i];
        // A NaN fails both comparisons.
        const bool inRange = f > -2147483904.0f && f < 2147483648.0f;
        out.at[i] = inRange ? int32_t(f) : INT32_MIN;
    }
    return join(out);
}

// Narrowing with saturation: a's lanes first.
inline V128 narrow16to8u(V128 a, V128 b)
{
    const Lanes<int16_t> x = lanes<int16_t>(a), y = lanes<int16_t>(b);
    Lanes<uint8_t> out;
    for (int i = 0; i < 16; ++i) {
        // Lanes are read as signed, so 300 becomes 255, while 0xFFFF is -1 and becomes 0, not 255.
        const int v = i < 8 ? x.at[i] : y.at[i - 8];
        out.at[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return join(out);
}
inline V128 narrow16to8s(V128 a, V128 b)
{
    const Lanes<int16_t> x = lanes<int16_t>(a), y = lanes<int16_t>(b);
    Lanes<int8_t> out;
    for (int i = 0; i < 16; ++i) {
        const int v = i < 8 ? x.at[i] : y.at[i - 8];
        out.at[i] = int8_t(v < -128 ? -128 : v > 127 ? 127 : v);
    }
    return join(out);
}
inline V128 narrow32to16s(V128 a, V128 b)
{
    const Lanes<int32_t> x = lanes<int32_t>(a), y = lanes<int32_t>(b);
    Lanes<int16_t> out;
    for (int i = 0; i < 8; ++i) {
        const int32_t v = i < 4 ? x.at[i] : y.at[i - 4];
        out.at[i] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    return join(out);
}

// Interleaving of lanes from = 0 (the low halves) or half the count (the high halves).
template <typename T> inline V128 zip(V128 a, V128 b, int from)
{
    const Lanes<T> x = lanes<T>(a), y = lanes<T>(b);
    Lanes<T> out;
    // With T = uint16_t and from = 4 the output is a4 b4 a5 b5 a6 b6 a7 b7.
    for (int i = 0; i < Lanes<T>::count / 2; ++i) {
        out.at[2 * i] = x.at[from + i];
        out.at[2 * i + 1] = y.at[from + i];
    }
    return join(out);
}
inline V128 zipLow8(V128 a, V128 b) { return zip<uint8_t>(a, b, 0); }
inline V128 zipHigh8(V128 a, V128 b) { return zip<uint8_t>(a, b, 8); }
inline V128 zipLow16(V128 a, V128 b) { return zip<uint16_t>(a, b, 0); }
inline V128 zipHigh16(V128 a, V128 b) { return zip<uint16_t>(a, b, 4); }
inline V128 zipLow32(V128 a, V128 b) { return zip<uint32_t>(a, b, 0); }
inline V128 zipHigh32(V128 a, V128 b) { return zip<uint32_t>(a, b, 2); }
inline V128 zipLow64(V128 a, V128 b) { return zip<uint64_t>(a, b, 0); }
inline V128 zipHigh64(V128 a, V128 b) { return zip<uint64_t>(a, b, 1); }

// The zero byte lands above each value on a little-endian processor, so 0xAB becomes 0x00AB.
inline V128 widenLow8u(V128 v) { return zipLow8(v, zero()); }
inline V128 widenHigh8u(V128 v) { return zipHigh8(v, zero()); }

// The mask keeps the index inside the array: 9 reads lane 1.
inline uint16_t lane16(V128 v, int i) { return lanes<uint16_t>(v).at[i & 7]; }

} // namespace Generic
} // namespace Simd
} // namespace Vymora
