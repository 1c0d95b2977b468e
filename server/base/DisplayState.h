#pragma once
#include <cstdint>

namespace Vymora {

// The display manager's state as the Server keeps and reports it. The reset value is every field
// zero or false except settled.
struct DisplayState {
    uint64_t requestID = 0;
    bool settled = true;
    bool enabled = false;
    int32_t width = 0;
    int32_t height = 0;
    bool hidpi = false;
    bool mirror = false;
    int32_t scale = 0;
    uint32_t virtualTargetId = 0;
    uint32_t primaryTargetId = 0;
    bool standin = false;
};

} // namespace Vymora
