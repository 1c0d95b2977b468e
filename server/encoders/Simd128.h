#pragma once
// A thin layer over the processor's 128-bit vector unit. Every operation is one or two instructions on
// SSE2 and has a direct ARM NEON counterpart, so kernels written against it port by adding a second
// branch here and nothing in the kernels. Lane types are named in the operation: 8u = 16 unsigned
// bytes, 16 = eight 16-bit lanes, 32 = four 32-bit lanes, 64 = two 64-bit lanes; all little-endian.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#else
#error "Simd128.h: no vector branch for this processor yet"
#endif

namespace Vymora {
namespace Simd {

using V128 = __m128i;

// Memory: any alignment.
inline V128 load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store(void *p, V128 v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline V128 loadLow64(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }
inline void storeLow64(void *p, V128 v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }
inline V128 loadLow32(const void *p)
{
    int32_t x;
    std::memcpy(&x, p, 4);
    return _mm_cvtsi32_si128(x);
}
inline void storeLow32(void *p, V128 v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}
// A store that goes around the caches, for output too large to stay in them; p 16-byte aligned.
// fenceStreams() after the last one orders them before any later store.
inline void streamStore(void *p, V128 v) { _mm_stream_si128(static_cast<__m128i *>(p), v); }
inline void fenceStreams() { _mm_sfence(); }
// Asks for the cache line holding p ahead of its use; never faults.
inline void prefetch(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0); }

// Constants.
inline V128 zero() { return _mm_setzero_si128(); }
inline V128 splat8(uint8_t x) { return _mm_set1_epi8(char(x)); }
inline V128 splat16(uint16_t x) { return _mm_set1_epi16(short(x)); }
inline V128 splat32(uint32_t x) { return _mm_set1_epi32(int(x)); }
// Lane 0 first.
inline V128 make16(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f, uint16_t g,
                   uint16_t h)
{
    return _mm_setr_epi16(short(a), short(b), short(c), short(d), short(e), short(f), short(g), short(h));
}
inline V128 make32(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return _mm_setr_epi32(int(a), int(b), int(c), int(d));
}

// Bits.
inline V128 bitAnd(V128 a, V128 b) { return _mm_and_si128(a, b); }
inline V128 bitOr(V128 a, V128 b) { return _mm_or_si128(a, b); }
inline V128 bitXor(V128 a, V128 b) { return _mm_xor_si128(a, b); }
// a & ~b
inline V128 bitAndNot(V128 a, V128 b) { return _mm_andnot_si128(b, a); }
inline bool isZero(V128 v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
// Bit i is the top bit of byte i.
inline uint32_t topBits8(V128 v) { return uint32_t(_mm_movemask_epi8(v)); }

// Unsigned bytes.
inline V128 eq8(V128 a, V128 b) { return _mm_cmpeq_epi8(a, b); }
inline V128 min8u(V128 a, V128 b) { return _mm_min_epu8(a, b); }
inline V128 max8u(V128 a, V128 b) { return _mm_max_epu8(a, b); }
inline V128 addSat8u(V128 a, V128 b) { return _mm_adds_epu8(a, b); }
inline V128 subSat8u(V128 a, V128 b) { return _mm_subs_epu8(a, b); }
// (a + b + 1) >> 1
inline V128 avg8u(V128 a, V128 b) { return _mm_avg_epu8(a, b); }
inline V128 absDiff8u(V128 a, V128 b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// The sum of |a - b| over bytes 0..7 in 64-bit lane 0 and over bytes 8..15 in lane 1.
inline V128 sumAbsDiff8u(V128 a, V128 b) { return _mm_sad_epu8(a, b); }

// 16-bit lanes.
inline V128 add16(V128 a, V128 b) { return _mm_add_epi16(a, b); }
inline V128 sub16(V128 a, V128 b) { return _mm_sub_epi16(a, b); }
inline V128 mulLow16(V128 a, V128 b) { return _mm_mullo_epi16(a, b); }
inline V128 mulHigh16u(V128 a, V128 b) { return _mm_mulhi_epu16(a, b); }
// Signed 16-bit products of lanes 2i and 2i+1 summed into 32-bit lane i.
inline V128 mulAddPairs16(V128 a, V128 b) { return _mm_madd_epi16(a, b); }
template <int N> inline V128 shr16(V128 v) { return _mm_srli_epi16(v, N); }
template <int N> inline V128 shl16(V128 v) { return _mm_slli_epi16(v, N); }

// 32-bit lanes.
inline V128 add32(V128 a, V128 b) { return _mm_add_epi32(a, b); }
inline V128 sub32(V128 a, V128 b) { return _mm_sub_epi32(a, b); }
template <int N> inline V128 shr32(V128 v) { return _mm_srli_epi32(v, N); }
template <int N> inline V128 shl32(V128 v) { return _mm_slli_epi32(v, N); }
inline uint32_t low32(V128 v) { return uint32_t(_mm_cvtsi128_si32(v)); }
// The low 32 bits of each lane's product.
inline V128 mulLow32(V128 a, V128 b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
// All ones in each lane where a == b.
inline V128 eq32(V128 a, V128 b) { return _mm_cmpeq_epi32(a, b); }
// All ones in each lane where signed a > signed b.
inline V128 gt32s(V128 a, V128 b) { return _mm_cmpgt_epi32(a, b); }
// Lanes 3, 2, 1, 0.
inline V128 reverse32(V128 v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Single-precision lanes, held in the same register type. The results are those of the scalar
// float operations as long as no lane is NaN (min and max of a NaN are left unspecified).
inline __m128 asF32(V128 v) { return _mm_castsi128_ps(v); }
inline V128 fromF32(__m128 v) { return _mm_castps_si128(v); }
inline V128 splatF32(float x) { return fromF32(_mm_set1_ps(x)); }
inline V128 addF32(V128 a, V128 b) { return fromF32(_mm_add_ps(asF32(a), asF32(b))); }
inline V128 mulF32(V128 a, V128 b) { return fromF32(_mm_mul_ps(asF32(a), asF32(b))); }
inline V128 divF32(V128 a, V128 b) { return fromF32(_mm_div_ps(asF32(a), asF32(b))); }
inline V128 minF32(V128 a, V128 b) { return fromF32(_mm_min_ps(asF32(a), asF32(b))); }
inline V128 maxF32(V128 a, V128 b) { return fromF32(_mm_max_ps(asF32(a), asF32(b))); }
// All ones in each lane where a > b.
inline V128 gtF32(V128 a, V128 b) { return fromF32(_mm_cmpgt_ps(asF32(a), asF32(b))); }
// Signed 32-bit integers to floats, and floats to signed 32-bit integers rounded towards zero.
inline V128 i32ToF32(V128 v) { return fromF32(_mm_cvtepi32_ps(v)); }
inline V128 f32ToI32(V128 v) { return _mm_cvttps_epi32(asF32(v)); }

// Narrowing: signed 16-bit lanes of a then b, clamped to 0..255.
inline V128 narrow16to8u(V128 a, V128 b) { return _mm_packus_epi16(a, b); }
// Signed 32-bit lanes of a then b, clamped to -32768..32767.
inline V128 narrow32to16s(V128 a, V128 b) { return _mm_packs_epi32(a, b); }

// Interleaving of the low or high halves: a0 b0 a1 b1 ...
inline V128 zipLow8(V128 a, V128 b) { return _mm_unpacklo_epi8(a, b); }
inline V128 zipHigh8(V128 a, V128 b) { return _mm_unpackhi_epi8(a, b); }
inline V128 zipLow16(V128 a, V128 b) { return _mm_unpacklo_epi16(a, b); }
inline V128 zipHigh16(V128 a, V128 b) { return _mm_unpackhi_epi16(a, b); }
inline V128 zipLow32(V128 a, V128 b) { return _mm_unpacklo_epi32(a, b); }
inline V128 zipHigh32(V128 a, V128 b) { return _mm_unpackhi_epi32(a, b); }
inline V128 zipLow64(V128 a, V128 b) { return _mm_unpacklo_epi64(a, b); }
inline V128 zipHigh64(V128 a, V128 b) { return _mm_unpackhi_epi64(a, b); }

// Widening of unsigned bytes 0..7 or 8..15 to 16-bit lanes.
inline V128 widenLow8u(V128 v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline V128 widenHigh8u(V128 v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

inline uint16_t lane16(V128 v, int i)
{
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
    return lanes[i & 7];
}

} // namespace Simd
} // namespace Vymora
