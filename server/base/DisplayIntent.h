#pragma once
#include <cstdint>
#include <string>

namespace Vymora {

// A requested display configuration, as the tray asks for it.
struct DisplayIntent {
    uint64_t id = 0;
    std::string origin;
    bool enabled = false;
    int32_t width = 1584;
    int32_t height = 1184;
    bool hidpi = false;
    bool mirror = true;
    int32_t scalePercent = 150;
};

} // namespace Vymora
