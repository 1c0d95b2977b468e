#include "server/platform/windows/PanelModeStore.h"

#include "common/windows/StateFile.h"

#include <algorithm>
#include <cstdio>

namespace Vymora {

namespace {

constexpr size_t formatBufferSize = 1200;

} // namespace

WString PanelModeStore::path()
{
    return stateFilePath(VY_W("panel-mode.txt"));
}

bool PanelModeStore::load(PanelMode &mode)
{
    const WString file = path();
    std::string text;
    if (file.empty() || !readStateFile(file, text))
        return false;
    int width = 0, height = 0, scale = 0;
    char name[1024] = {0};
    const int fields = std::sscanf(text.c_str(), "%d %d %d %1023s", &width, &height, &scale, name);
    if (fields < 3 || width <= 0 || height <= 0) {
        DeleteFileW(file.c_str());
        return false;
    }
    mode.width = width;
    mode.height = height;
    mode.scalePercent = scale;
    mode.name = fields == 4 ? nameFromBytes(name) : WString();
    return true;
}

void PanelModeStore::save(const PanelMode &mode)
{
    const WString file = path();
    if (mode.width <= 0 || mode.height <= 0 || file.empty())
        return;
    PanelMode stored;
    if (load(stored) && stored.width == mode.width && stored.height == mode.height
        && stored.scalePercent == mode.scalePercent)
        return;
    char text[formatBufferSize];
    const int length = std::snprintf(text, sizeof text, "%d %d %d\n%s\n", int(mode.width), int(mode.height),
                                     int(mode.scalePercent), asciiName(mode.name).c_str());
    if (length > 0)
        writeStateFile(file, std::string(text, std::min(size_t(length), sizeof text - 1)));
}

} // namespace Vymora
