#pragma once
#include "winapi.h"

#include <cstdint>

namespace Vymora {

// The PC's own primary display as last measured without a virtual display: size, Windows scale and
// monitor device path.
struct PanelMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t scalePercent = 0;
    WString name;
};

// Keeps the panel mode in "panel-mode.txt" so that a later run knows the panel's shape even when the
// lid was shut before it started. Nothing is kept without LOCALAPPDATA.
class PanelModeStore {
public:
    static WString path();
    // False when there is no readable record; a bad record is deleted.
    static bool load(PanelMode &mode);
    // Rewrites the file only when size or scale changed: a new name alone is not worth a write.
    static void save(const PanelMode &mode);
};

} // namespace Vymora
