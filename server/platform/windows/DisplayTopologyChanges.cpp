// The changes of the display topology: saving and restoring an arrangement, clone groups, and the
// desktop mode of a clone group.
#include "server/platform/windows/DisplayTopology.h"

#include "server/base/Log.h"

#include <algorithm>

namespace Vymora {

namespace {

// In the virtual-mode-aware form the 32-bit mode index of a path is split into two 16-bit halves;
// all ones in a half means that no mode is given there.
constexpr uint32_t invalidHalf = 0xFFFF;
// SDC_ALLOW_CHANGES lets Windows adjust modes that do not fit exactly, and applyPaths relies on
// Windows for them because it supplies none.
constexpr UINT32 applyFlags = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_VIRTUAL_MODE_AWARE;
// Without SDC_ALLOW_CHANGES a size that Windows cannot take as given makes the call fail, instead
// of being replaced by another size.
constexpr UINT32 setModeFlags = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_VIRTUAL_MODE_AWARE;
// Windows' own memory of the arrangement for the displays connected now. This takes no path array;
// a topology of our own (SDC_TOPOLOGY_SUPPLIED) would need the very paths that were just refused.
constexpr UINT32 rememberedFlags = SDC_APPLY | SDC_USE_DATABASE_CURRENT;

bool isActivePath(const DISPLAYCONFIG_PATH_INFO &path)
{
    return (path.flags & DISPLAYCONFIG_PATH_ACTIVE) != 0;
}

bool sameTarget(const DISPLAYCONFIG_PATH_INFO &path, const DisplayPathId &id)
{
    return adapterOf(path.targetInfo.adapterId) == id.adapter && path.targetInfo.id == id.targetId;
}

// Source ids are unique only within an adapter, so the adapter is part of the key. Active paths
// with equal keys show the same source.
std::pair<uint64_t, uint32_t> sourceKey(const DISPLAYCONFIG_PATH_INFO &path)
{
    return {adapterOf(path.sourceInfo.adapterId), path.sourceInfo.id};
}

// Gives a number that no group uses: groups 0 and 1 give 2, and an empty map gives 0.
uint32_t nextGroup(const CloneGroups &groups)
{
    uint32_t largest = 0;
    for (const auto &entry : groups)
        largest = std::max(largest, entry.second);
    return groups.empty() ? 0 : largest + 1;
}

// The clone group of the first active path at the desktop origin; false when there is none.
bool originGroup(const DisplayPaths &paths, const DisplayModes &modes, const CloneGroups &groups, uint32_t &group)
{
    for (const DISPLAYCONFIG_PATH_INFO &path : paths) {
        const DISPLAYCONFIG_SOURCE_MODE *mode = sourceModeOf(path, modes);
        // The mode is tested for null before its position is read, as a path may name no valid
        // source mode.
        if (!isActivePath(path) || !mode || mode->position.x != 0 || mode->position.y != 0)
            continue;
        const auto found = groups.find(sourceKey(path));
        group = found == groups.end() ? 0 : found->second;
        return true;
    }
    return false;
}

// Every path and mode, and the place of the display's path among them; -1 when the query fails or
// the display has no path.
int queryForChange(const DisplayPathId &id, DisplayPaths &paths, DisplayModes &modes)
{
    if (!queryConfig(allPathsQuery, paths, modes))
        return -1;
    return pathIndexOf(paths, id.adapter, id.targetId);
}

} // namespace

// The snapshot is cleared before the query, so a failed save leaves it invalid rather than holding
// an older arrangement.
bool saveTopology(TopologySnapshot &snapshot)
{
    DisplayPaths paths;
    DisplayModes modes;
    snapshot = TopologySnapshot();
    if (!queryConfig(allPathsQuery, paths, modes))
        return false;
    for (const DISPLAYCONFIG_PATH_INFO &path : paths)
        if (isActivePath(path))
            snapshot.paths.push_back(path);
    // The modes are kept whole although the inactive paths are dropped: paths refer to modes by
    // index, and leaving one out would shift the others.
    snapshot.modes = modes;
    snapshot.pathCount = uint32_t(snapshot.paths.size());
    snapshot.modeCount = uint32_t(snapshot.modes.size());
    // With no active path there is nothing to put back, and restoreTopology refuses such a
    // snapshot.
    snapshot.valid = snapshot.pathCount != 0;
    return snapshot.valid;
}

bool restoreTopology(const TopologySnapshot &snapshot)
{
    if (!snapshot.valid)
        return false;
    // SetDisplayConfig takes non-const arrays, so it gets copies and the snapshot can be used
    // again.
    DisplayPaths paths = snapshot.paths;
    DisplayModes modes = snapshot.modes;
    const LONG result = SetDisplayConfig(UINT32(paths.size()), paths.data(), UINT32(modes.size()),
                                         modes.empty() ? nullptr : modes.data(), applyFlags);
    if (result == ERROR_SUCCESS)
        return true;
    logErr("restoring saved topology failed (%ld); falling back to the remembered one", long(result));
    return SetDisplayConfig(0, nullptr, 0, nullptr, rememberedFlags) == ERROR_SUCCESS;
}

// Numbers the sources in the order in which active paths first name them. Active paths on sources
// A, B, A give A group 0 and B group 1; inactive paths add nothing.
CloneGroups cloneGroups(const DisplayPaths &paths)
{
    CloneGroups groups;
    for (const DISPLAYCONFIG_PATH_INFO &path : paths)
        if (isActivePath(path) && !groups.count(sourceKey(path)))
            groups.emplace(sourceKey(path), uint32_t(groups.size()));
    return groups;
}

bool applyPaths(const DisplayPaths &paths, const CloneGroups &groups, const DisplayPathId &special,
                uint32_t specialGroup)
{
    DisplayPaths applied;
    // Each path is taken by value, so the edits below leave the caller's array alone.
    for (DISPLAYCONFIG_PATH_INFO path : paths) {
        if (!isActivePath(path))
            continue;
        // This flag tells Windows to read the mode index as two halves; without it the clone group
        // below would be taken as part of one 32-bit index.
        path.flags |= DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE;
        const auto found = groups.find(sourceKey(path));
        const uint32_t ownGroup = found == groups.end() ? 0 : found->second;
        // The special display is matched by target, so it can leave the group of a source it
        // shares with others. isSet keeps an empty id from matching a target whose adapter and id
        // are both zero.
        path.sourceInfo.cloneGroupId = special.isSet() && sameTarget(path, special) ? specialGroup : ownGroup;
        path.sourceInfo.sourceModeInfoIdx = invalidHalf;
        path.targetInfo.desktopModeInfoIdx = invalidHalf;
        path.targetInfo.targetModeInfoIdx = invalidHalf;
        applied.push_back(path);
    }
    // An empty arrangement is never sent, so taking away the last active display returns false and
    // changes nothing.
    if (applied.empty())
        return false;
    const LONG result = SetDisplayConfig(UINT32(applied.size()), applied.data(), 0, nullptr, applyFlags);
    if (result == ERROR_SUCCESS)
        return true;
    logErr("SetDisplayConfig failed: %ld", long(result));
    return false;
}

// Queries by itself because queryForChange returns -1 both for a failed query and for a display
// without a path, and here the first is a failure while the second counts as done.
bool removeFromTopology(const DisplayPathId &id)
{
    DisplayPaths paths;
    DisplayModes modes;
    if (!queryConfig(allPathsQuery, paths, modes))
        return false;
    const int index = pathIndexOf(paths, id.adapter, id.targetId);
    if (index < 0)
        return true;
    // Cleared before cloneGroups runs, so a source used by this path alone no longer takes up a
    // group number.
    paths[size_t(index)].flags &= ~DISPLAYCONFIG_PATH_ACTIVE;
    return applyPaths(paths, cloneGroups(paths), DisplayPathId(), 0);
}

bool extendOnto(const DisplayPathId &id)
{
    DisplayPaths paths;
    DisplayModes modes;
    const int index = queryForChange(id, paths, modes);
    if (index < 0)
        return false;
    // Groups are numbered before the path is switched on, so an inactive display adds none. With
    // desktops 0 and 1 it gets group 2; a display already mirrored in group 0 moves out to a new
    // group.
    const CloneGroups groups = cloneGroups(paths);
    paths[size_t(index)].flags |= DISPLAYCONFIG_PATH_ACTIVE;
    return applyPaths(paths, groups, id, nextGroup(groups));
}

bool mirrorOnto(const DisplayPathId &id)
{
    DisplayPaths paths;
    DisplayModes modes;
    const int index = queryForChange(id, paths, modes);
    if (index < 0)
        return false;
    const CloneGroups groups = cloneGroups(paths);
    uint32_t group = 0;
    // Searched while the path still has its old state, so a display being switched on cannot be
    // taken for the one at the origin. With no active display there, the call fails before
    // anything is changed.
    if (!originGroup(paths, modes, groups, group))
        return false;
    paths[size_t(index)].flags |= DISPLAYCONFIG_PATH_ACTIVE;
    return applyPaths(paths, groups, id, group);
}

bool setDesktopMode(const DisplayPathId &id, int32_t width, int32_t height, bool report)
{
    DisplayPaths paths;
    DisplayModes modes;
    if (!queryConfig(activePathsQuery, paths, modes))
        return false;
    const int index = pathIndexOf(paths, id.adapter, id.targetId);
    const DISPLAYCONFIG_SOURCE_MODE *own = index < 0 ? nullptr : sourceModeOf(paths[size_t(index)], modes);
    if (!own)
        return false;
    // Displays of one clone group share a desktop position, so this position picks out the group's
    // paths in the loop below.
    const POINTL position = own->position;
    bool changed = false;
    for (DISPLAYCONFIG_PATH_INFO &path : paths) {
        const uint32_t modeIndex = path.sourceInfo.sourceModeInfoIdx;
        const DISPLAYCONFIG_SOURCE_MODE *mode = sourceModeOf(path, modes);
        if (!isActivePath(path) || !mode || mode->position.x != position.x || mode->position.y != position.y)
            continue;
        // modeIndex is usable here because sourceModeOf has already accepted it for this path.
        // Paths that share one mode entry just write the same size twice.
        modes[modeIndex].sourceMode.width = UINT32(width);
        modes[modeIndex].sourceMode.height = UINT32(height);
        // The desktop image and target modes belong to the old size; marking them absent leaves
        // Windows to choose ones for the new size.
        path.targetInfo.desktopModeInfoIdx = invalidHalf;
        path.targetInfo.targetModeInfoIdx = invalidHalf;
        changed = true;
    }
    if (!changed)
        return false;
    // All active paths and modes go back, not just the edited ones, because the supplied
    // configuration replaces the whole arrangement.
    const LONG result =
        SetDisplayConfig(UINT32(paths.size()), paths.data(), UINT32(modes.size()), modes.data(), setModeFlags);
    if (result == ERROR_SUCCESS)
        return true;
    // report governs only this log line; the earlier failures return false without logging.
    if (report)
        logErr("cannot set %dx%d on the virtual display's desktop: %ld", int(width), int(height), long(result));
    return false;
}

} // namespace Vymora
