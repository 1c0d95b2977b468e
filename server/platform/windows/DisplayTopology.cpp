#include "server/platform/windows/DisplayTopology.h"

namespace Vymora {

namespace {

constexpr int maximumQueries = 8;
constexpr uint32_t invalidHalf = 0xFFFF;

bool isActivePath(const DISPLAYCONFIG_PATH_INFO &path)
{
    return (path.flags & DISPLAYCONFIG_PATH_ACTIVE) != 0;
}

bool isBuiltInTechnology(UINT32 technology)
{
    return technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL
        || technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED
        || technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED;
}

bool targetName(const DISPLAYCONFIG_PATH_INFO &path, DISPLAYCONFIG_TARGET_DEVICE_NAME &name)
{
    name = DISPLAYCONFIG_TARGET_DEVICE_NAME{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    name.header.size = sizeof name;
    name.header.adapterId = path.targetInfo.adapterId;
    name.header.id = path.targetInfo.id;
    return DisplayConfigGetDeviceInfo(&name.header) == ERROR_SUCCESS;
}

bool targetNameOf(const DisplayPathId &id, DISPLAYCONFIG_TARGET_DEVICE_NAME &name)
{
    DISPLAYCONFIG_PATH_INFO path{};
    path.targetInfo.adapterId = luidOf(id.adapter);
    path.targetInfo.id = id.targetId;
    return targetName(path, name);
}

WString boundedText(const WCHAR *text, size_t size)
{
    size_t length = 0;
    while (length < size && text[length])
        ++length;
    return WString(text, length);
}

DisplayPathId identityOf(const DISPLAYCONFIG_PATH_INFO &path, bool withName)
{
    DisplayPathId id;
    id.adapter = adapterOf(path.targetInfo.adapterId);
    id.targetId = path.targetInfo.id;
    id.sourceId = path.sourceInfo.id;
    if (withName)
        id.deviceName = sourceDeviceName(path);
    return id;
}

// The matched path of a fresh query, or -1.
int matchedPath(UINT32 flags, const DisplayPathId &id, DisplayPaths &paths, DisplayModes &modes)
{
    if (!queryConfig(flags, paths, modes))
        return -1;
    return pathIndexOf(paths, id.adapter, id.targetId);
}

bool atOrigin(const DISPLAYCONFIG_SOURCE_MODE *mode)
{
    return mode && mode->position.x == 0 && mode->position.y == 0;
}

} // namespace

uint64_t adapterOf(const LUID &luid)
{
    return uint64_t(luid.LowPart) | uint64_t(uint32_t(luid.HighPart)) << 32;
}

LUID luidOf(uint64_t adapter)
{
    return LUID{DWORD(adapter & 0xFFFFFFFFu), LONG(uint32_t(adapter >> 32))};
}

bool queryConfig(UINT32 flags, DisplayPaths &paths, DisplayModes &modes)
{
    for (int attempt = 0; attempt < maximumQueries; ++attempt) {
        UINT32 pathCount = 0, modeCount = 0;
        if (GetDisplayConfigBufferSizes(flags, &pathCount, &modeCount) != ERROR_SUCCESS)
            return false;
        paths.assign(pathCount, DISPLAYCONFIG_PATH_INFO{});
        modes.assign(modeCount, DISPLAYCONFIG_MODE_INFO{});
        const LONG result = QueryDisplayConfig(flags, &pathCount, paths.data(), &modeCount, modes.data(), nullptr);
        if (result == ERROR_SUCCESS) {
            paths.resize(pathCount);
            modes.resize(modeCount);
            return true;
        }
        if (result != LONG(ERROR_INSUFFICIENT_BUFFER))
            return false;
    }
    return false;
}

int pathIndexOf(const DisplayPaths &paths, uint64_t adapter, uint32_t targetId)
{
    int first = -1;
    for (size_t i = 0; i < paths.size(); ++i) {
        const DISPLAYCONFIG_PATH_INFO &path = paths[i];
        if (adapterOf(path.targetInfo.adapterId) != adapter || path.targetInfo.id != targetId)
            continue;
        if (isActivePath(path))
            return int(i);
        if (first < 0)
            first = int(i);
    }
    return first;
}

const DISPLAYCONFIG_SOURCE_MODE *sourceModeOf(const DISPLAYCONFIG_PATH_INFO &path, const DisplayModes &modes)
{
    const uint32_t index = path.sourceInfo.sourceModeInfoIdx;
    if (index == invalidHalf || index >= modes.size())
        return nullptr;
    const DISPLAYCONFIG_MODE_INFO &mode = modes[index];
    return mode.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE ? &mode.sourceMode : nullptr;
}

bool findPath(uint64_t adapter, uint32_t targetId, DisplayPathId &out)
{
    DisplayPaths paths;
    DisplayModes modes;
    if (!queryConfig(allPathsQuery, paths, modes))
        return false;
    const int index = pathIndexOf(paths, adapter, targetId);
    if (index < 0)
        return false;
    out = identityOf(paths[size_t(index)], isActivePath(paths[size_t(index)]));
    return true;
}

WString sourceDeviceName(const DISPLAYCONFIG_PATH_INFO &path)
{
    DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    name.header.size = sizeof name;
    name.header.adapterId = path.sourceInfo.adapterId;
    name.header.id = path.sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&name.header) != ERROR_SUCCESS)
        return WString();
    return boundedText(name.viewGdiDeviceName, 32);
}

bool isAttachedToDesktop(const WString &deviceName)
{
    if (deviceName.empty())
        return false;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i)
        if (boundedText(device.DeviceName, 32) == deviceName)
            return (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0;
    return false;
}

int desktopPathIndex(const DisplayPathId &id, DisplayPaths &paths, DisplayModes &modes)
{
    const int index = matchedPath(allPathsQuery, id, paths, modes);
    if (index < 0 || !isActivePath(paths[size_t(index)]))
        return -1;
    const DISPLAYCONFIG_PATH_INFO &own = paths[size_t(index)];
    if (isAttachedToDesktop(sourceDeviceName(own)))
        return index;
    const DISPLAYCONFIG_SOURCE_MODE *mode = sourceModeOf(own, modes);
    if (!mode)
        return -1;
    for (size_t i = 0; i < paths.size(); ++i) {
        const DISPLAYCONFIG_SOURCE_MODE *other = sourceModeOf(paths[i], modes);
        if (int(i) == index || !isActivePath(paths[i]) || !other)
            continue;
        if (other->position.x == mode->position.x && other->position.y == mode->position.y
            && isAttachedToDesktop(sourceDeviceName(paths[i])))
            return int(i);
    }
    return -1;
}

WString desktopDeviceName(const DisplayPathId &id)
{
    DisplayPaths paths;
    DisplayModes modes;
    const int index = desktopPathIndex(id, paths, modes);
    return index < 0 ? WString() : sourceDeviceName(paths[size_t(index)]);
}

DisplayPathId pathIdentity(const DisplayPathId &id)
{
    DisplayPaths paths;
    DisplayModes modes;
    const int index = desktopPathIndex(id, paths, modes);
    return index < 0 ? DisplayPathId() : identityOf(paths[size_t(index)], true);
}

bool primaryDisplay(DisplayPathId &out)
{
    DisplayPaths paths;
    DisplayModes modes;
    if (!queryConfig(allPathsQuery, paths, modes))
        return false;
    for (const DISPLAYCONFIG_PATH_INFO &path : paths) {
        if (isActivePath(path) && atOrigin(sourceModeOf(path, modes))) {
            out = identityOf(path, true);
            return true;
        }
    }
    return false;
}

bool findBuiltInPanel(DisplayPathId &out)
{
    DisplayPaths paths;
    DisplayModes modes;
    if (!queryConfig(allPathsQuery, paths, modes))
        return false;
    int inactive = -1;
    for (size_t i = 0; i < paths.size(); ++i) {
        DISPLAYCONFIG_TARGET_DEVICE_NAME name;
        if (!targetName(paths[i], name) || !isBuiltInTechnology(name.outputTechnology))
            continue;
        if (isActivePath(paths[i])) {
            out = identityOf(paths[i], true);
            return true;
        }
        if (inactive < 0)
            inactive = int(i);
    }
    if (inactive < 0)
        return false;
    out = identityOf(paths[size_t(inactive)], false);
    return true;
}

bool findByMonitorPath(const WString &monitorPath, DisplayPathId &out)
{
    DisplayPaths paths;
    DisplayModes modes;
    if (monitorPath.empty() || !queryConfig(activePathsQuery, paths, modes))
        return false;
    for (const DISPLAYCONFIG_PATH_INFO &path : paths) {
        DISPLAYCONFIG_TARGET_DEVICE_NAME name;
        if (targetName(path, name) && boundedText(name.monitorDevicePath, 128) == monitorPath) {
            out = identityOf(path, true);
            return true;
        }
    }
    return false;
}

WString monitorDevicePath(const DisplayPathId &id)
{
    DISPLAYCONFIG_TARGET_DEVICE_NAME name;
    return targetNameOf(id, name) ? boundedText(name.monitorDevicePath, 128) : WString();
}

bool preferredMode(const DisplayPathId &id, int32_t &width, int32_t &height)
{
    DISPLAYCONFIG_TARGET_PREFERRED_MODE mode{};
    mode.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE;
    mode.header.size = sizeof mode;
    mode.header.adapterId = luidOf(id.adapter);
    mode.header.id = id.targetId;
    if (DisplayConfigGetDeviceInfo(&mode.header) != ERROR_SUCCESS)
        return false;
    width = int32_t(mode.width);
    height = int32_t(mode.height);
    return true;
}

bool desktopSize(const DisplayPathId &id, int32_t &width, int32_t &height)
{
    DisplayPaths paths;
    DisplayModes modes;
    const int index = matchedPath(activePathsQuery, id, paths, modes);
    if (index < 0 || !isActivePath(paths[size_t(index)]))
        return false;
    const DISPLAYCONFIG_SOURCE_MODE *mode = sourceModeOf(paths[size_t(index)], modes);
    if (!mode)
        return false;
    width = int32_t(mode->width);
    height = int32_t(mode->height);
    return true;
}

DisplayArrangement arrangementOf(const DisplayPathId &id)
{
    DisplayPaths paths;
    DisplayModes modes;
    const int index = matchedPath(activePathsQuery, id, paths, modes);
    if (index < 0 || !isActivePath(paths[size_t(index)]))
        return ArrangementNotOnDesktop;
    const DISPLAYCONFIG_SOURCE_MODE *mode = sourceModeOf(paths[size_t(index)], modes);
    if (!mode)
        return ArrangementNotOnDesktop;
    if (!atOrigin(mode))
        return ArrangementSeparate;
    for (size_t i = 0; i < paths.size(); ++i)
        if (int(i) != index && isActivePath(paths[i]) && atOrigin(sourceModeOf(paths[i], modes)))
            return ArrangementMirrored;
    return ArrangementSeparate;
}

uint64_t countDisplays(uint64_t excludeAdapter)
{
    DisplayPaths paths;
    DisplayModes modes;
    if (!queryConfig(activePathsQuery, paths, modes))
        return 0;
    uint32_t all = 0, pluggedIn = 0;
    for (const DISPLAYCONFIG_PATH_INFO &path : paths) {
        if (excludeAdapter != 0 && adapterOf(path.targetInfo.adapterId) == excludeAdapter)
            continue;
        ++all;
        DISPLAYCONFIG_TARGET_DEVICE_NAME name;
        if (!targetName(path, name) || !isBuiltInTechnology(name.outputTechnology))
            ++pluggedIn;
    }
    return uint64_t(all) | uint64_t(pluggedIn) << 32;
}

} // namespace Vymora
