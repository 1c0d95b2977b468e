#pragma once
// The few compiler-specific things the server uses, each behind one name, so that a compiler of
// another family needs a branch here and nothing elsewhere: GCC and Clang on one side, Microsoft's
// compiler on the other.
#include <cstdint>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <stdlib.h>
// printf-style arguments are checked by the compiler's code analysis instead.
#define VYMORA_PRINTF_FORMAT(formatIndex, firstArgument)
// The compiler decides how far to unroll on its own.
#define VYMORA_UNROLL(times)
#else
// Marks a function whose argument formatIndex (counting from 1, `this` included) is a printf format
// for the arguments from firstArgument on, so that the compiler checks every call.
#define VYMORA_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
// Placed before a loop of at most `times` passes: unroll it completely, so that values indexed by the
// loop stay in registers.
#define VYMORA_UNROLL_TEXT(text) _Pragma(#text)
#define VYMORA_UNROLL(times) VYMORA_UNROLL_TEXT(GCC unroll times)
#endif

namespace Vymora {

#if defined(_MSC_VER) && !defined(__clang__)

// x must not be 0.
inline int countTrailingZeros32(uint32_t x)
{
    unsigned long index;
    _BitScanForward(&index, x);
    return int(index);
}
inline int countTrailingZeros64(uint64_t x)
{
    unsigned long index;
    _BitScanForward64(&index, x);
    return int(index);
}
inline uint32_t byteSwap32(uint32_t x) { return _byteswap_ulong(x); }
inline uint64_t byteSwap64(uint64_t x) { return _byteswap_uint64(x); }
inline void prefetchRead(const void *p)
{
#if defined(_M_ARM64)
    __prefetch(p);
#else
    _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0);
#endif
}
// The Windows targets (x64 and ARM64) are all little-endian.
constexpr bool hostIsBigEndian = false;

#else

// x must not be 0.
inline int countTrailingZeros32(uint32_t x) { return __builtin_ctz(x); }
inline int countTrailingZeros64(uint64_t x) { return __builtin_ctzll(x); }
inline uint32_t byteSwap32(uint32_t x) { return __builtin_bswap32(x); }
inline uint64_t byteSwap64(uint64_t x) { return __builtin_bswap64(x); }
// Asks for the cache line holding p ahead of a read; never faults.
inline void prefetchRead(const void *p) { __builtin_prefetch(p, 0, 3); }
constexpr bool hostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

#endif

// The eight bytes at p as a little-endian number, on any host.
inline uint64_t loadLittleEndian64(const void *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return hostIsBigEndian ? byteSwap64(v) : v;
}

} // namespace Vymora
