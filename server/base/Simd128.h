#pragma once
// A thin layer over the processor's 128-bit vector unit, with one branch for SSE2 and one for AArch64's
// NEON behind the same operations. Each operation is one or a few instructions on either and gives the
// same bits in every lane on both: where the two instruction sets differ (minimum and maximum of
// floats, float-to-integer conversion out of range), the NEON branch reproduces the SSE2 result.
// SimdGeneric.h spells out each operation lane by lane. Lane types are named in the operation:
// 8u = 16 unsigned bytes, 16 = eight 16-bit lanes, 32 = four 32-bit lanes, 64 = two 64-bit lanes; all
// little-endian.
//
// Building with VYMORA_SCALAR_KERNELS defined (or for a processor with neither branch) makes
// vectorKernels false: every kernel then runs its scalar loop over the whole run, and the operations
// compile against the plain C++ forms of SimdGeneric.h without ever running.
#include "server/base/Portability.h"
#include "server/base/SimdGeneric.h"

#include <cstdint>
#include <cstring>

#if defined(VYMORA_SCALAR_KERNELS)
#define VYMORA_SIMD_GENERIC 1
#elif defined(__SSE2__) || defined(_M_X64)
#define VYMORA_SIMD_SSE2 1
#include <emmintrin.h>
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VYMORA_SIMD_NEON 1
#include <arm_neon.h>
#else
#define VYMORA_SIMD_GENERIC 1
#endif

namespace Vymora {
namespace Simd {

#if defined(VYMORA_SIMD_SSE2)

constexpr bool vectorKernels = true;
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
// Signed lanes shifted right, copies of the sign bit coming in.
template <int N> inline V128 shr32s(V128 v) { return _mm_srai_epi32(v, N); }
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
// Lane N in all four lanes.
template <int N> inline V128 splatLane32(V128 v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(N, N, N, N)); }
// The first 32-bit lane that is not 0, or 4 when all are.
inline int firstNonZeroLane32(V128 v)
{
    const uint32_t zeroBytes = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())));
    return zeroBytes == 0xFFFF ? 4 : countTrailingZeros32(~zeroBytes) / 4;
}

// Single-precision lanes, held in the same register type: the results of the scalar float operations.
// min and max give b unless a is the lesser (greater): a NaN in either lane, or two zeros of either
// sign, give b.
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
// Signed 32-bit integers to floats (rounded to nearest), and floats to signed 32-bit integers rounded
// towards zero; NaN and floats outside the int32 range give INT32_MIN.
inline V128 i32ToF32(V128 v) { return fromF32(_mm_cvtepi32_ps(v)); }
inline V128 f32ToI32(V128 v) { return _mm_cvttps_epi32(asF32(v)); }

// Narrowing: signed 16-bit lanes of a then b, clamped to 0..255.
inline V128 narrow16to8u(V128 a, V128 b) { return _mm_packus_epi16(a, b); }
// Signed 16-bit lanes of a then b, clamped to -128..127.
inline V128 narrow16to8s(V128 a, V128 b) { return _mm_packs_epi16(a, b); }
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

#elif defined(VYMORA_SIMD_NEON)

constexpr bool vectorKernels = true;
using V128 = uint8x16_t;

// Views of the register as other lane types; none costs an instruction.
inline uint16x8_t asU16(V128 v) { return vreinterpretq_u16_u8(v); }
inline int16x8_t asS16(V128 v) { return vreinterpretq_s16_u8(v); }
inline uint32x4_t asU32(V128 v) { return vreinterpretq_u32_u8(v); }
inline int32x4_t asS32(V128 v) { return vreinterpretq_s32_u8(v); }
inline uint64x2_t asU64(V128 v) { return vreinterpretq_u64_u8(v); }
inline float32x4_t asF32(V128 v) { return vreinterpretq_f32_u8(v); }
inline V128 asBytes(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
inline V128 asBytes(int16x8_t v) { return vreinterpretq_u8_s16(v); }
inline V128 asBytes(uint32x4_t v) { return vreinterpretq_u8_u32(v); }
inline V128 asBytes(int32x4_t v) { return vreinterpretq_u8_s32(v); }
inline V128 asBytes(uint64x2_t v) { return vreinterpretq_u8_u64(v); }
inline V128 asBytes(float32x4_t v) { return vreinterpretq_u8_f32(v); }

// Memory: any alignment.
inline V128 load(const void *p) { return vld1q_u8(static_cast<const uint8_t *>(p)); }
inline void store(void *p, V128 v) { vst1q_u8(static_cast<uint8_t *>(p), v); }
inline V128 loadLow64(const void *p) { return vcombine_u8(vld1_u8(static_cast<const uint8_t *>(p)), vdup_n_u8(0)); }
inline void storeLow64(void *p, V128 v) { vst1_u8(static_cast<uint8_t *>(p), vget_low_u8(v)); }
inline V128 loadLow32(const void *p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
    return asBytes(vsetq_lane_u32(x, vdupq_n_u32(0), 0));
}
inline void storeLow32(void *p, V128 v)
{
    const uint32_t x = vgetq_lane_u32(asU32(v), 0);
    std::memcpy(p, &x, 4);
}
// NEON has no cache-bypassing store of one register: a plain store, which needs no fence.
inline void streamStore(void *p, V128 v) { store(p, v); }
inline void fenceStreams() {}
inline void prefetch(const void *p) { prefetchRead(p); }

// Constants.
inline V128 zero() { return vdupq_n_u8(0); }
inline V128 splat8(uint8_t x) { return vdupq_n_u8(x); }
inline V128 splat16(uint16_t x) { return asBytes(vdupq_n_u16(x)); }
inline V128 splat32(uint32_t x) { return asBytes(vdupq_n_u32(x)); }
inline V128 make16(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint16_t f, uint16_t g,
                   uint16_t h)
{
    const uint16_t lanes[8] = {a, b, c, d, e, f, g, h};
    return asBytes(vld1q_u16(lanes));
}
inline V128 make32(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const uint32_t lanes[4] = {a, b, c, d};
    return asBytes(vld1q_u32(lanes));
}

// Bits.
inline V128 bitAnd(V128 a, V128 b) { return vandq_u8(a, b); }
inline V128 bitOr(V128 a, V128 b) { return vorrq_u8(a, b); }
inline V128 bitXor(V128 a, V128 b) { return veorq_u8(a, b); }
// a & ~b
inline V128 bitAndNot(V128 a, V128 b) { return vbicq_u8(a, b); }
inline bool isZero(V128 v) { return vmaxvq_u32(asU32(v)) == 0; }

// Unsigned bytes.
inline V128 eq8(V128 a, V128 b) { return vceqq_u8(a, b); }
inline V128 min8u(V128 a, V128 b) { return vminq_u8(a, b); }
inline V128 max8u(V128 a, V128 b) { return vmaxq_u8(a, b); }
inline V128 addSat8u(V128 a, V128 b) { return vqaddq_u8(a, b); }
inline V128 subSat8u(V128 a, V128 b) { return vqsubq_u8(a, b); }
// (a + b + 1) >> 1
inline V128 avg8u(V128 a, V128 b) { return vrhaddq_u8(a, b); }
inline V128 absDiff8u(V128 a, V128 b) { return vabdq_u8(a, b); }
// The sum of |a - b| over bytes 0..7 in 64-bit lane 0 and over bytes 8..15 in lane 1.
inline V128 sumAbsDiff8u(V128 a, V128 b) { return asBytes(vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(vabdq_u8(a, b))))); }

// 16-bit lanes.
inline V128 add16(V128 a, V128 b) { return asBytes(vaddq_u16(asU16(a), asU16(b))); }
inline V128 sub16(V128 a, V128 b) { return asBytes(vsubq_u16(asU16(a), asU16(b))); }
inline V128 mulLow16(V128 a, V128 b) { return asBytes(vmulq_u16(asU16(a), asU16(b))); }
// The high halves of the 32-bit products are their odd 16-bit lanes.
inline V128 mulHigh16u(V128 a, V128 b)
{
    const uint32x4_t low = vmull_u16(vget_low_u16(asU16(a)), vget_low_u16(asU16(b)));
    const uint32x4_t high = vmull_high_u16(asU16(a), asU16(b));
    return asBytes(vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high)));
}
// Signed 16-bit products of lanes 2i and 2i+1 summed into 32-bit lane i (wrapping, as SSE2 does).
inline V128 mulAddPairs16(V128 a, V128 b)
{
    const int32x4_t low = vmull_s16(vget_low_s16(asS16(a)), vget_low_s16(asS16(b)));
    const int32x4_t high = vmull_high_s16(asS16(a), asS16(b));
    return asBytes(vpaddq_s32(low, high));
}
// Shifts by a count in a register: every count from 0 to the lane width is allowed, and a constant
// one becomes the immediate form.
template <int N> inline V128 shr16(V128 v) { return asBytes(vshlq_u16(asU16(v), vdupq_n_s16(int16_t(-N)))); }
template <int N> inline V128 shl16(V128 v) { return asBytes(vshlq_u16(asU16(v), vdupq_n_s16(int16_t(N)))); }

// 32-bit lanes.
inline V128 add32(V128 a, V128 b) { return asBytes(vaddq_u32(asU32(a), asU32(b))); }
inline V128 sub32(V128 a, V128 b) { return asBytes(vsubq_u32(asU32(a), asU32(b))); }
template <int N> inline V128 shr32(V128 v) { return asBytes(vshlq_u32(asU32(v), vdupq_n_s32(-N))); }
template <int N> inline V128 shl32(V128 v) { return asBytes(vshlq_u32(asU32(v), vdupq_n_s32(N))); }
// Signed lanes shifted right, copies of the sign bit coming in.
template <int N> inline V128 shr32s(V128 v) { return asBytes(vshlq_s32(asS32(v), vdupq_n_s32(-N))); }
inline uint32_t low32(V128 v) { return vgetq_lane_u32(asU32(v), 0); }
// The low 32 bits of each lane's product.
inline V128 mulLow32(V128 a, V128 b) { return asBytes(vmulq_u32(asU32(a), asU32(b))); }
// All ones in each lane where a == b.
inline V128 eq32(V128 a, V128 b) { return asBytes(vceqq_u32(asU32(a), asU32(b))); }
// All ones in each lane where signed a > signed b.
inline V128 gt32s(V128 a, V128 b) { return asBytes(vcgtq_s32(asS32(a), asS32(b))); }
// Lanes 3, 2, 1, 0.
inline V128 reverse32(V128 v)
{
    const uint32x4_t pairsSwapped = vrev64q_u32(asU32(v));
    return asBytes(vextq_u32(pairsSwapped, pairsSwapped, 2));
}
// Lane N in all four lanes.
template <int N> inline V128 splatLane32(V128 v) { return asBytes(vdupq_laneq_u32(asU32(v), N)); }
// The first 32-bit lane that is not 0, or 4 when all are: each lane's zero test narrowed to 16 bits.
inline int firstNonZeroLane32(V128 v)
{
    const uint64_t nonZero = vget_lane_u64(vreinterpret_u64_u16(vmovn_u32(vtstq_u32(asU32(v), asU32(v)))), 0);
    return nonZero == 0 ? 4 : countTrailingZeros64(nonZero) / 16;
}

// Single-precision lanes, held in the same register type: the results of the scalar float operations.
// min and max give b unless a is the lesser (greater), as SSE2 does: a NaN in either lane, or two zeros
// of either sign, give b (NEON's own minimum and maximum would not).
inline V128 splatF32(float x) { return asBytes(vdupq_n_f32(x)); }
inline V128 addF32(V128 a, V128 b) { return asBytes(vaddq_f32(asF32(a), asF32(b))); }
inline V128 mulF32(V128 a, V128 b) { return asBytes(vmulq_f32(asF32(a), asF32(b))); }
inline V128 divF32(V128 a, V128 b) { return asBytes(vdivq_f32(asF32(a), asF32(b))); }
inline V128 minF32(V128 a, V128 b) { return vbslq_u8(asBytes(vcltq_f32(asF32(a), asF32(b))), a, b); }
inline V128 maxF32(V128 a, V128 b) { return vbslq_u8(asBytes(vcgtq_f32(asF32(a), asF32(b))), a, b); }
// All ones in each lane where a > b.
inline V128 gtF32(V128 a, V128 b) { return asBytes(vcgtq_f32(asF32(a), asF32(b))); }
// Signed 32-bit integers to floats (rounded to nearest), and floats to signed 32-bit integers rounded
// towards zero; NaN and floats outside the int32 range give INT32_MIN, as SSE2 does (NEON's own
// conversion saturates and gives 0 for NaN).
inline V128 i32ToF32(V128 v) { return asBytes(vcvtq_f32_s32(asS32(v))); }
inline V128 f32ToI32(V128 v)
{
    const uint32x4_t inRange = vcaltq_f32(asF32(v), vdupq_n_f32(2147483648.0f));
    return asBytes(vbslq_s32(inRange, vcvtq_s32_f32(asF32(v)), vdupq_n_s32(INT32_MIN)));
}

// Narrowing: signed 16-bit lanes of a then b, clamped to 0..255.
inline V128 narrow16to8u(V128 a, V128 b) { return vcombine_u8(vqmovun_s16(asS16(a)), vqmovun_s16(asS16(b))); }
// Signed 16-bit lanes of a then b, clamped to -128..127.
inline V128 narrow16to8s(V128 a, V128 b)
{
    return vreinterpretq_u8_s8(vcombine_s8(vqmovn_s16(asS16(a)), vqmovn_s16(asS16(b))));
}
// Signed 32-bit lanes of a then b, clamped to -32768..32767.
inline V128 narrow32to16s(V128 a, V128 b) { return asBytes(vcombine_s16(vqmovn_s32(asS32(a)), vqmovn_s32(asS32(b)))); }

// Interleaving of the low or high halves: a0 b0 a1 b1 ...
inline V128 zipLow8(V128 a, V128 b) { return vzip1q_u8(a, b); }
inline V128 zipHigh8(V128 a, V128 b) { return vzip2q_u8(a, b); }
inline V128 zipLow16(V128 a, V128 b) { return asBytes(vzip1q_u16(asU16(a), asU16(b))); }
inline V128 zipHigh16(V128 a, V128 b) { return asBytes(vzip2q_u16(asU16(a), asU16(b))); }
inline V128 zipLow32(V128 a, V128 b) { return asBytes(vzip1q_u32(asU32(a), asU32(b))); }
inline V128 zipHigh32(V128 a, V128 b) { return asBytes(vzip2q_u32(asU32(a), asU32(b))); }
inline V128 zipLow64(V128 a, V128 b) { return asBytes(vzip1q_u64(asU64(a), asU64(b))); }
inline V128 zipHigh64(V128 a, V128 b) { return asBytes(vzip2q_u64(asU64(a), asU64(b))); }

// Widening of unsigned bytes 0..7 or 8..15 to 16-bit lanes.
inline V128 widenLow8u(V128 v) { return asBytes(vmovl_u8(vget_low_u8(v))); }
inline V128 widenHigh8u(V128 v) { return asBytes(vmovl_high_u8(v)); }

inline uint16_t lane16(V128 v, int i)
{
    uint16_t lanes[8];
    vst1q_u16(lanes, asU16(v));
    return lanes[i & 7];
}

#else

constexpr bool vectorKernels = false;
using Generic::V128;
using namespace Generic;

#endif

} // namespace Simd
} // namespace Vymora
