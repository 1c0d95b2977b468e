#include "support/RandomBytes.h"

#include <random>

namespace Vymora {
namespace Bench {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes)
        b = uint8_t(rng());
    return bytes;
}

} // namespace Bench
} // namespace Vymora
