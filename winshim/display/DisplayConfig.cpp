#include "winshim/display/WinDisplayConfig.h"

#include "winshim/display/DesktopBroadcast.h"
#include "winshim/display/SimTopology.h"
#include "winshim/machine/Machine.h"
#include "winshim/objects/Objects.h"

#include <cstring>
#include <set>

using winshim::Placement;
using winshim::SimTarget;

namespace {

constexpr INT32 scaleGet = -3;
constexpr INT32 scaleSet = -4;
constexpr UINT32 scaleGetSize = 32;
constexpr UINT32 scaleSetSize = 24;
constexpr UINT32 invalidHalf = 0xFFFF;

constexpr UINT32 queryKinds = QDC_ALL_PATHS | QDC_ONLY_ACTIVE_PATHS | QDC_DATABASE_CURRENT;
constexpr UINT32 databaseTopologies =
    SDC_TOPOLOGY_INTERNAL | SDC_TOPOLOGY_CLONE | SDC_TOPOLOGY_EXTEND | SDC_TOPOLOGY_EXTERNAL;
constexpr UINT32 knownSetFlags = databaseTopologies | SDC_TOPOLOGY_SUPPLIED | SDC_USE_SUPPLIED_DISPLAY_CONFIG
    | SDC_VALIDATE | SDC_APPLY | SDC_NO_OPTIMIZATION | SDC_SAVE_TO_DATABASE | SDC_ALLOW_CHANGES
    | SDC_PATH_PERSIST_IF_REQUIRED | SDC_FORCE_MODE_ENUMERATION | SDC_ALLOW_PATH_ORDER_CHANGES | SDC_VIRTUAL_MODE_AWARE;

// A forced result of the fault plan: its "result", else fallback.
bool faulted(const char *api, LONG fallback, LONG &result, winshim::Json &fault)
{
    if (!winshim::takeFault(api, fault))
        return false;
    result = LONG(winshim::intOf(winshim::member(fault, "result"), fallback));
    return true;
}

LUID luidOf(uint32_t adapter)
{
    return LUID{adapter, 0};
}

bool sameAdapter(const LUID &luid, const SimTarget &t)
{
    return luid.LowPart == t.adapter && luid.HighPart == 0;
}

bool isBuiltIn(const SimTarget &t)
{
    return t.technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL
        || t.technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED
        || t.technology == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED;
}

template <size_t N>
void copyText(WCHAR (&out)[N], const std::string &text)
{
    size_t i = 0;
    for (; i + 1 < N && i < text.size(); ++i)
        out[i] = WCHAR(uint8_t(text[i]));
    out[i] = 0;
}

// ---- Queries ----

struct Config {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};

bool queryFlagsValid(UINT32 flags)
{
    const UINT32 kind = flags & queryKinds;
    if (flags & ~(queryKinds | QDC_VIRTUAL_MODE_AWARE))
        return false;
    return kind == QDC_ALL_PATHS || kind == QDC_ONLY_ACTIVE_PATHS || kind == QDC_DATABASE_CURRENT;
}

DISPLAYCONFIG_MODE_INFO sourceMode(const SimTarget &t)
{
    DISPLAYCONFIG_MODE_INFO mode{};
    mode.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    mode.id = t.sourceId;
    mode.adapterId = luidOf(t.adapter);
    mode.sourceMode.width = UINT32(t.width);
    mode.sourceMode.height = UINT32(t.height);
    mode.sourceMode.pixelFormat = DISPLAYCONFIG_PIXELFORMAT_32BPP;
    mode.sourceMode.position = {t.x, t.y};
    return mode;
}

DISPLAYCONFIG_VIDEO_SIGNAL_INFO signalOf(const SimTarget &t, int width, int height)
{
    DISPLAYCONFIG_VIDEO_SIGNAL_INFO signal{};
    signal.pixelRate = UINT64(width) * UINT64(height) * UINT64(t.refresh);
    signal.hSyncFreq = {UINT32(height * t.refresh), 1};
    signal.vSyncFreq = {UINT32(t.refresh), 1};
    signal.activeSize = {UINT32(width), UINT32(height)};
    signal.totalSize = {UINT32(width), UINT32(height)};
    signal.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    return signal;
}

DISPLAYCONFIG_MODE_INFO targetMode(const SimTarget &t)
{
    DISPLAYCONFIG_MODE_INFO mode{};
    mode.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
    mode.id = t.targetId;
    mode.adapterId = luidOf(t.adapter);
    mode.targetMode.targetVideoSignalInfo = signalOf(t, t.width, t.height);
    return mode;
}

DISPLAYCONFIG_PATH_INFO pathOf(const SimTarget &t)
{
    DISPLAYCONFIG_PATH_INFO path{};
    path.sourceInfo.adapterId = luidOf(t.adapter);
    path.sourceInfo.id = t.sourceId;
    path.sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    path.targetInfo.adapterId = luidOf(t.adapter);
    path.targetInfo.id = t.targetId;
    path.targetInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
    path.targetInfo.outputTechnology = t.technology;
    path.targetInfo.rotation = UINT32(t.rotation >= 1 && t.rotation <= 4 ? t.rotation : 1);
    path.targetInfo.scaling = DISPLAYCONFIG_SCALING_IDENTITY;
    path.targetInfo.refreshRate = {UINT32(t.refresh), 1};
    path.targetInfo.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
    path.targetInfo.targetAvailable = TRUE;
    return path;
}

// Clone groups are numbered by desktop position, in the order of the active paths.
UINT32 groupOf(std::vector<std::pair<int, int>> &positions, const SimTarget &t)
{
    for (size_t i = 0; i < positions.size(); ++i)
        if (positions[i].first == t.x && positions[i].second == t.y)
            return UINT32(i);
    positions.emplace_back(t.x, t.y);
    return UINT32(positions.size() - 1);
}

Config configOf(const std::vector<SimTarget> &targets, UINT32 flags)
{
    const bool virtualAware = (flags & QDC_VIRTUAL_MODE_AWARE) != 0;
    Config config;
    std::vector<std::pair<int, int>> positions;
    for (const SimTarget &t : targets) {
        if (!t.active)
            continue;
        DISPLAYCONFIG_PATH_INFO path = pathOf(t);
        const UINT32 source = UINT32(config.modes.size());
        config.modes.push_back(sourceMode(t));
        const UINT32 target = UINT32(config.modes.size());
        config.modes.push_back(targetMode(t));
        path.flags = DISPLAYCONFIG_PATH_ACTIVE | (virtualAware ? DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE : 0);
        path.sourceInfo.statusFlags = DISPLAYCONFIG_SOURCE_IN_USE;
        path.targetInfo.statusFlags = DISPLAYCONFIG_TARGET_IN_USE;
        path.sourceInfo.modeInfoIdx = virtualAware ? (groupOf(positions, t) | source << 16) : source;
        path.targetInfo.modeInfoIdx = virtualAware ? (invalidHalf | target << 16) : target;
        config.paths.push_back(path);
    }
    if ((flags & queryKinds) != QDC_ALL_PATHS)
        return config;
    for (const SimTarget &t : targets) {
        if (t.active || !t.connected)
            continue;
        DISPLAYCONFIG_PATH_INFO path = pathOf(t);
        path.flags = virtualAware ? DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE : 0;
        config.paths.push_back(path);
    }
    return config;
}

// The kind of arrangement on the desktop, as the database names it.
UINT32 topologyOf(const std::vector<SimTarget> &targets)
{
    std::vector<const SimTarget *> active;
    for (const SimTarget &t : targets)
        if (t.active)
            active.push_back(&t);
    if (active.size() == 1)
        return isBuiltIn(*active[0]) ? SDC_TOPOLOGY_INTERNAL : SDC_TOPOLOGY_EXTERNAL;
    for (const SimTarget *t : active)
        if (t->x != active[0]->x || t->y != active[0]->y)
            return SDC_TOPOLOGY_EXTEND;
    return SDC_TOPOLOGY_CLONE;
}

// ---- Changes ----

bool setFlagsValid(UINT32 flags)
{
    const bool supplied = flags & SDC_USE_SUPPLIED_DISPLAY_CONFIG;
    const UINT32 topology = flags & (databaseTopologies | SDC_TOPOLOGY_SUPPLIED);
    if (flags & ~knownSetFlags)
        return false;
    if (!(flags & SDC_APPLY) == !(flags & SDC_VALIDATE))
        return false;
    if (supplied == (topology != 0))
        return false;
    if ((flags & SDC_TOPOLOGY_SUPPLIED) && (flags & databaseTopologies))
        return false;
    if ((flags & SDC_NO_OPTIMIZATION) && !(flags & SDC_APPLY))
        return false;
    if ((flags & SDC_SAVE_TO_DATABASE) && !supplied)
        return false;
    if ((flags & SDC_PATH_PERSIST_IF_REQUIRED) && (supplied || (flags & SDC_TOPOLOGY_SUPPLIED)))
        return false;
    if ((flags & SDC_FORCE_MODE_ENUMERATION) && !(supplied && (flags & SDC_APPLY)))
        return false;
    return !(flags & SDC_ALLOW_PATH_ORDER_CHANGES) || (flags & SDC_TOPOLOGY_SUPPLIED);
}

bool arraysValid(UINT32 numPaths, const DISPLAYCONFIG_PATH_INFO *paths, UINT32 numModes,
                 const DISPLAYCONFIG_MODE_INFO *modes, UINT32 flags)
{
    if ((numPaths == 0) != (paths == nullptr) || (numModes == 0) != (modes == nullptr))
        return false;
    if (flags & SDC_TOPOLOGY_SUPPLIED)
        return paths && !modes;
    if (flags & databaseTopologies)
        return !paths && !modes;
    return paths != nullptr;
}

const SimTarget *targetOfPath(const std::vector<SimTarget> &targets, const DISPLAYCONFIG_PATH_INFO &path)
{
    for (const SimTarget &t : targets)
        if (t.targetId == path.targetInfo.id && sameAdapter(path.targetInfo.adapterId, t))
            return &t;
    return nullptr;
}

// The source mode a path names, checked against its source; false for a bad index.
bool readSourceMode(const DISPLAYCONFIG_PATH_INFO &path, UINT32 index, UINT32 numModes,
                    const DISPLAYCONFIG_MODE_INFO *modes, Placement &p)
{
    if (index >= numModes || !modes)
        return false;
    const DISPLAYCONFIG_MODE_INFO &mode = modes[index];
    if (mode.infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE || mode.id != path.sourceInfo.id
        || mode.sourceMode.width == 0 || mode.sourceMode.height == 0 || mode.sourceMode.width > 16384
        || mode.sourceMode.height > 16384)
        return false;
    p.hasMode = true;
    p.x = mode.sourceMode.position.x;
    p.y = mode.sourceMode.position.y;
    p.width = int(mode.sourceMode.width);
    p.height = int(mode.sourceMode.height);
    return true;
}

bool targetModeValid(const DISPLAYCONFIG_PATH_INFO &path, UINT32 index, UINT32 numModes,
                     const DISPLAYCONFIG_MODE_INFO *modes)
{
    return index < numModes && modes && modes[index].infoType == DISPLAYCONFIG_MODE_INFO_TYPE_TARGET
        && modes[index].id == path.targetInfo.id;
}

// The target whose own source the path names.
const SimTarget *sourceOwner(const std::vector<SimTarget> &targets, const DISPLAYCONFIG_PATH_INFO &path)
{
    for (const SimTarget &t : targets)
        if (t.sourceId == path.sourceInfo.id && sameAdapter(path.sourceInfo.adapterId, t))
            return &t;
    return nullptr;
}

// One active path of a supplied configuration as a placement, with the monitor whose source it shows;
// false when it cannot be applied.
bool placementOf(const std::vector<SimTarget> &targets, const DISPLAYCONFIG_PATH_INFO &path, UINT32 numModes,
                 const DISPLAYCONFIG_MODE_INFO *modes, UINT32 flags, Placement &p, int &owner)
{
    const SimTarget *t = targetOfPath(targets, path);
    const SimTarget *source = sourceOwner(targets, path);
    if (!t || !t->connected || !source)
        return false;
    p.index = t->index;
    owner = source->index;
    const bool virtualAware = flags & SDC_VIRTUAL_MODE_AWARE;
    const UINT32 group = virtualAware ? path.sourceInfo.cloneGroupId : invalidHalf;
    p.group = group == invalidHalf ? 0x10000 + owner : int(group);
    const UINT32 sourceMode = virtualAware ? path.sourceInfo.sourceModeInfoIdx : path.sourceInfo.modeInfoIdx;
    const UINT32 targetMode = virtualAware ? path.targetInfo.targetModeInfoIdx : path.targetInfo.modeInfoIdx;
    // With SDC_TOPOLOGY_SUPPLIED the modes come from the machine, whatever the paths' indices say.
    const bool topologyOnly = flags & SDC_TOPOLOGY_SUPPLIED;
    const bool sourceGiven =
        !topologyOnly && (virtualAware ? sourceMode != invalidHalf : sourceMode != DISPLAYCONFIG_PATH_MODE_IDX_INVALID);
    const bool targetGiven =
        !topologyOnly && (virtualAware ? targetMode != invalidHalf : targetMode != DISPLAYCONFIG_PATH_MODE_IDX_INVALID);
    if (targetGiven && !targetModeValid(path, targetMode, numModes, modes))
        return false;
    if (sourceGiven)
        return readSourceMode(path, sourceMode, numModes, modes, p);
    return topologyOnly || (flags & SDC_ALLOW_CHANGES) != 0;
}

// A path may show another monitor's source, the classic way to clone: that monitor must be in the
// set with its own source, and both in one clone group.
bool sharedSourcesValid(const std::vector<Placement> &placements, const std::vector<int> &owners)
{
    for (size_t i = 0; i < placements.size(); ++i) {
        if (owners[i] == placements[i].index)
            continue;
        bool found = false;
        for (size_t j = 0; j < placements.size(); ++j)
            found = found
                || (placements[j].index == owners[i] && owners[j] == owners[i]
                    && placements[j].group == placements[i].group);
        if (!found)
            return false;
    }
    return true;
}

bool suppliedPlacements(const std::vector<SimTarget> &targets, UINT32 numPaths, const DISPLAYCONFIG_PATH_INFO *paths,
                        UINT32 numModes, const DISPLAYCONFIG_MODE_INFO *modes, UINT32 flags,
                        std::vector<Placement> &placements)
{
    std::set<int> seen;
    std::vector<int> owners;
    for (UINT32 i = 0; i < numPaths; ++i) {
        if (!(paths[i].flags & DISPLAYCONFIG_PATH_ACTIVE))
            continue;
        Placement p;
        int owner = -1;
        if (!placementOf(targets, paths[i], numModes, modes, flags, p, owner) || !seen.insert(p.index).second)
            return false;
        placements.push_back(p);
        owners.push_back(owner);
    }
    return !placements.empty() && sharedSourcesValid(placements, owners);
}

// A topology from the machine's own memory: the remembered one, or the one the flag names.
bool databasePlacements(const std::vector<SimTarget> &targets, UINT32 topology, std::vector<Placement> &placements)
{
    if (topology == SDC_USE_DATABASE_CURRENT) {
        if (winshim::rememberedArrangement(targets, placements))
            return true;
        for (const SimTarget &t : targets)
            if (t.active)
                placements.push_back(Placement{t.index, 0x10000 + t.index, true, t.x, t.y, t.width, t.height});
        return !placements.empty();
    }
    for (const SimTarget &t : targets) {
        if (!t.connected)
            continue;
        if ((topology == SDC_TOPOLOGY_INTERNAL && !isBuiltIn(t)) || (topology == SDC_TOPOLOGY_EXTERNAL && isBuiltIn(t)))
            continue;
        Placement p;
        p.index = t.index;
        p.group = topology == SDC_TOPOLOGY_CLONE ? 0 : 0x10000 + t.index;
        placements.push_back(p);
    }
    return !placements.empty();
}

// A change that is accepted but does not stick: the call succeeds and the machine stays as it was.
bool revertedByFault(const winshim::Json &fault)
{
    return winshim::boolOf(winshim::member(fault, "revert"));
}

// ---- Device information ----

const SimTarget *targetById(const std::vector<SimTarget> &targets, const DISPLAYCONFIG_DEVICE_INFO_HEADER &h)
{
    for (const SimTarget &t : targets)
        if (t.connected && t.targetId == h.id && sameAdapter(h.adapterId, t))
            return &t;
    return nullptr;
}

const SimTarget *targetBySource(const std::vector<SimTarget> &targets, const DISPLAYCONFIG_DEVICE_INFO_HEADER &h)
{
    for (const SimTarget &t : targets)
        if (t.sourceId == h.id && sameAdapter(h.adapterId, t))
            return &t;
    return nullptr;
}

LONG sourceName(const SimTarget &t, DISPLAYCONFIG_DEVICE_INFO_HEADER *h)
{
    auto *reply = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME *>(h);
    copyText(reply->viewGdiDeviceName, t.name);
    return ERROR_SUCCESS;
}

LONG targetName(const SimTarget &t, DISPLAYCONFIG_DEVICE_INFO_HEADER *h)
{
    auto *reply = reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME *>(h);
    reply->flags = 0x1; // the friendly name comes from the monitor's EDID
    reply->outputTechnology = t.technology;
    reply->edidManufactureId = 0x1A2B;
    reply->edidProductCodeId = WORD(t.targetId);
    reply->connectorInstance = 0;
    copyText(reply->monitorFriendlyDeviceName, t.description);
    copyText(reply->monitorDevicePath, t.devicePath);
    return ERROR_SUCCESS;
}

LONG preferredMode(const SimTarget &t, DISPLAYCONFIG_DEVICE_INFO_HEADER *h)
{
    auto *reply = reinterpret_cast<DISPLAYCONFIG_TARGET_PREFERRED_MODE *>(h);
    reply->width = UINT32(t.preferredWidth);
    reply->height = UINT32(t.preferredHeight);
    reply->targetMode.targetVideoSignalInfo = signalOf(t, t.preferredWidth, t.preferredHeight);
    return ERROR_SUCCESS;
}

LONG scaleSteps(const SimTarget &t, DISPLAYCONFIG_DEVICE_INFO_HEADER *h)
{
    const INT32 steps[3] = {t.scaleMinimum - t.scaleRecommended, t.scaleCurrent - t.scaleRecommended,
                            t.scaleMaximum - t.scaleRecommended};
    std::memcpy(reinterpret_cast<unsigned char *>(h) + 20, steps, sizeof steps);
    return ERROR_SUCCESS;
}

UINT32 sizeOfRequest(INT32 type)
{
    switch (type) {
    case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: return sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME);
    case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME: return sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME);
    case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE: return sizeof(DISPLAYCONFIG_TARGET_PREFERRED_MODE);
    case scaleGet: return scaleGetSize;
    default: return 0;
    }
}

// The scale requests are undocumented; the fault plan's "DisplayConfigScale" plays a Windows without them.
bool scaleFaulted(LONG &result)
{
    winshim::Json fault;
    return faulted("DisplayConfigScale", ERROR_NOT_SUPPORTED, result, fault);
}

} // namespace

LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *numPathArrayElements, UINT32 *numModeInfoArrayElements)
{
    if (!numPathArrayElements || !numModeInfoArrayElements || !queryFlagsValid(flags))
        return ERROR_INVALID_PARAMETER;
    LONG forced = 0;
    winshim::Json fault;
    if (faulted("GetDisplayConfigBufferSizes", ERROR_GEN_FAILURE, forced, fault))
        return forced;
    const Config config = configOf(winshim::simTargets(), flags);
    *numPathArrayElements = UINT32(config.paths.size());
    *numModeInfoArrayElements = UINT32(config.modes.size());
    return ERROR_SUCCESS;
}

LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32 *numPathArrayElements, DISPLAYCONFIG_PATH_INFO *pathArray,
                               UINT32 *numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO *modeInfoArray,
                               void *currentTopologyId)
{
    if (!numPathArrayElements || !pathArray || !numModeInfoArrayElements || !modeInfoArray || !queryFlagsValid(flags))
        return ERROR_INVALID_PARAMETER;
    const bool database = (flags & queryKinds) == QDC_DATABASE_CURRENT;
    if (database != (currentTopologyId != nullptr))
        return ERROR_INVALID_PARAMETER;
    LONG forced = 0;
    winshim::Json fault;
    if (faulted("QueryDisplayConfig", ERROR_GEN_FAILURE, forced, fault))
        return forced;
    const Config config = configOf(winshim::simTargets(), flags);
    if (config.paths.size() > *numPathArrayElements || config.modes.size() > *numModeInfoArrayElements)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(pathArray, config.paths.data(), config.paths.size() * sizeof(DISPLAYCONFIG_PATH_INFO));
    std::memcpy(modeInfoArray, config.modes.data(), config.modes.size() * sizeof(DISPLAYCONFIG_MODE_INFO));
    *numPathArrayElements = UINT32(config.paths.size());
    *numModeInfoArrayElements = UINT32(config.modes.size());
    if (database)
        *static_cast<UINT32 *>(currentTopologyId) = topologyOf(winshim::simTargets());
    return ERROR_SUCCESS;
}

LONG WINAPI SetDisplayConfig(UINT32 numPathArrayElements, DISPLAYCONFIG_PATH_INFO *pathArray,
                             UINT32 numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO *modeInfoArray, UINT32 flags)
{
    LONG forced = 0;
    winshim::Json fault;
    const bool due = faulted("SetDisplayConfig", ERROR_GEN_FAILURE, forced, fault);
    const bool reverted = due && revertedByFault(fault);
    if (due && !reverted)
        return forced;
    if (!setFlagsValid(flags)
        || !arraysValid(numPathArrayElements, pathArray, numModeInfoArrayElements, modeInfoArray, flags))
        return ERROR_INVALID_PARAMETER;
    const std::vector<SimTarget> targets = winshim::simTargets();
    std::vector<Placement> placements;
    const bool placed = (flags & databaseTopologies)
        ? databasePlacements(targets, flags & databaseTopologies, placements)
        : suppliedPlacements(targets, numPathArrayElements, pathArray, numModeInfoArrayElements, modeInfoArray, flags,
                             placements);
    if (!placed || !winshim::arrange(targets, placements))
        return ERROR_INVALID_PARAMETER;
    if ((flags & SDC_VALIDATE) || reverted)
        return ERROR_SUCCESS;
    const bool applied = winshim::changeDesktop([&] { return winshim::applyArrangement(placements); });
    return applied ? ERROR_SUCCESS : LONG(ERROR_GEN_FAILURE);
}

LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *requestPacket)
{
    if (!requestPacket || requestPacket->size != sizeOfRequest(requestPacket->type))
        return ERROR_INVALID_PARAMETER;
    LONG forced = 0;
    winshim::Json fault;
    if (faulted("DisplayConfigGetDeviceInfo", ERROR_GEN_FAILURE, forced, fault))
        return forced;
    const std::vector<SimTarget> targets = winshim::simTargets();
    const INT32 type = requestPacket->type;
    if (type == scaleGet && scaleFaulted(forced))
        return forced;
    const bool bySource = type == DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME || type == scaleGet;
    const SimTarget *t = bySource ? targetBySource(targets, *requestPacket) : targetById(targets, *requestPacket);
    if (!t)
        return ERROR_INVALID_PARAMETER;
    switch (type) {
    case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: return sourceName(*t, requestPacket);
    case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME: return targetName(*t, requestPacket);
    case DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE: return preferredMode(*t, requestPacket);
    default: return scaleSteps(*t, requestPacket);
    }
}

LONG WINAPI DisplayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket)
{
    if (!setPacket || setPacket->type != scaleSet || setPacket->size != scaleSetSize)
        return ERROR_INVALID_PARAMETER;
    LONG forced = 0;
    winshim::Json fault;
    const bool due = faulted("DisplayConfigSetDeviceInfo", ERROR_GEN_FAILURE, forced, fault);
    const bool reverted = due && revertedByFault(fault);
    if (due && !reverted)
        return forced;
    if (scaleFaulted(forced))
        return forced;
    const std::vector<SimTarget> targets = winshim::simTargets();
    const SimTarget *t = targetBySource(targets, *setPacket);
    if (!t || !t->active)
        return ERROR_INVALID_PARAMETER;
    INT32 relative = 0;
    std::memcpy(&relative, reinterpret_cast<const unsigned char *>(setPacket) + 20, sizeof relative);
    const int step = t->scaleRecommended + relative;
    if (step < t->scaleMinimum || step > t->scaleMaximum)
        return ERROR_INVALID_PARAMETER;
    if (reverted)
        return ERROR_SUCCESS;
    return winshim::setScaleStep(t->index, step) ? ERROR_SUCCESS : LONG(ERROR_GEN_FAILURE);
}
