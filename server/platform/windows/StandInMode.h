#pragma once
#include "server/platform/windows/PanelModeStore.h"

#include <cstdint>

namespace Vymora {

// The size a display of ours takes while it stands in for the PC's missing screen, and where that
// size came from (a fixed text for the display log).
struct StandInMode {
    int32_t width = 0;
    int32_t height = 0;
    // 0 when nothing is known; the stand-in then runs at 100 %.
    int32_t scalePercent = 0;
    WString name;
    const char *source = "";

    // The best guess at the PC's own screen, first match wins: the panel as measured in this run
    // (measured), the panel-mode record of an earlier run, the built-in panel's preferred mode, and
    // last the tablet's own mode.
    static StandInMode choose(const PanelMode &measured);
};

} // namespace Vymora
