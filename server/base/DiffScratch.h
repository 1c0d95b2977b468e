#pragma once
#include <cstdint>
#include <vector>

namespace Vymora {

// A stretch of changed 16-pixel column blocks [first, end) that started in 16-row band startBand.
struct DiffRun {
    int32_t first = 0;
    int32_t end = 0;
    int32_t startBand = 0;
};

// The reusable state of diffImages, one per stream of frames.
struct DiffScratch {
    std::vector<uint8_t> columnFlags;
    std::vector<DiffRun> openRuns;
    std::vector<DiffRun> bandRuns;
    // Largest per-byte difference still counted as equal (0 = exact).
    uint8_t tolerance = 0;
};

} // namespace Vymora
