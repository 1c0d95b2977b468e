#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vymora {
namespace Bench {

// n bytes drawn from seed: the same bytes on every run, so that runs compare.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);

} // namespace Bench
} // namespace Vymora
