#include "server/platform/windows/StandInMode.h"

#include "server/platform/windows/DisplayTopology.h"

namespace Vymora {

namespace {

constexpr int32_t tabletWidth = 1584;
constexpr int32_t tabletHeight = 1184;
constexpr int32_t tabletScale = 150;

bool hasSize(const PanelMode &mode)
{
    return mode.width > 0 && mode.height > 0;
}

StandInMode fromPanel(const PanelMode &mode, const char *source)
{
    StandInMode chosen;
    chosen.width = mode.width;
    chosen.height = mode.height;
    chosen.scalePercent = mode.scalePercent;
    chosen.name = mode.name;
    chosen.source = source;
    return chosen;
}

// The built-in panel's preferred mode, even while the panel is off the desktop (a shut lid).
bool panelPreferredMode(int32_t &width, int32_t &height)
{
    DisplayPathId panel;
    return findBuiltInPanel(panel) && preferredMode(panel, width, height) && width > 0 && height > 0;
}

} // namespace

StandInMode StandInMode::choose(const PanelMode &measured)
{
    if (hasSize(measured))
        return fromPanel(measured, "measured while the lid was open");
    PanelMode remembered;
    if (PanelModeStore::load(remembered) && hasSize(remembered))
        return fromPanel(remembered, "remembered from an earlier run");
    StandInMode chosen;
    if (panelPreferredMode(chosen.width, chosen.height)) {
        chosen.source = "the panel's own preferred mode";
        return chosen;
    }
    chosen.width = tabletWidth;
    chosen.height = tabletHeight;
    chosen.scalePercent = tabletScale;
    chosen.source = "nothing known about this PC's screen, so the ZT-4's own";
    return chosen;
}

} // namespace Vymora
