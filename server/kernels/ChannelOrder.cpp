/*
 * Swaps bytes 0 and 2 of each four-byte pixel and keeps bytes 1 and 3, so a second pass restores
 * the first. Both public functions go through swapWith(), differing only in the path they pass.
 */
#include "server/kernels/ChannelOrder.h"

#include "server/kernels/KernelPath.h"

namespace Vymora {
namespace PixelKernels {
namespace {

using namespace Simd;
using namespace kernel;

uint64_t swapVector(const uint8_t *source, uint8_t *target, uint64_t count)
{
    const V128 keep13 = splat32(0xFF00FF00u);
    const V128 byte0 = splat32(0x000000FFu);
    uint64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int k = 0; k < 4; ++k) {
            const V128 v = load(source + 4 * (i + 4 * k));
            // Bytes 11 22 33 44 load as 0x44332211: red gives 0x33, blue 0x110000, the kept part
            // 0x44002200, together 0x44112233.
            const V128 red = bitAnd(shr32<16>(v), byte0);
            const V128 blue = shl32<16>(bitAnd(v, byte0));
            store(target + 4 * (i + 4 * k), bitOr(bitAnd(v, keep13), bitOr(red, blue)));
        }
    }
    return i;
}

void swapWith(Path path, const uint8_t *source, uint8_t *target, uint64_t count)
{
    // swapVector() returns how many pixels it did: of 37 it does 32, and this loop the last 5.
    for (uint64_t i = path == Path::Vector ? swapVector(source, target, count) : 0; i < count; ++i) {
        const uint8_t *s = source + 4 * i;
        uint8_t *t = target + 4 * i;
        const uint8_t b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
        t[0] = b2;
        t[1] = b1;
        t[2] = b0;
        t[3] = b3;
    }
}

} // namespace

void swapRedBlue32(const uint8_t *source, uint8_t *target, uint64_t count)
{
    swapWith(fastest, source, target, count);
}

namespace scalar {

void swapRedBlue32(const uint8_t *source, uint8_t *target, uint64_t count)
{
    swapWith(Path::Scalar, source, target, count);
}

} // namespace scalar

} // namespace PixelKernels
} // namespace Vymora
