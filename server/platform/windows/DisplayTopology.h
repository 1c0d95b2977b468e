#pragma once
// The display manager's handle on Windows' display configuration: free functions over
// QueryDisplayConfig, SetDisplayConfig and the device-information requests. Each takes a fresh
// snapshot of the configuration; nothing is kept between calls. All use the virtual-mode-aware form,
// where a path's source mode index carries the clone group and its target's the desktop image mode.
#include "winapi.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Vymora {

using DisplayPaths = std::vector<DISPLAYCONFIG_PATH_INFO>;
using DisplayModes = std::vector<DISPLAYCONFIG_MODE_INFO>;

// One display path, found by its target (adapter and target id). deviceName is the GDI name of its
// source while the path is active, else empty.
struct DisplayPathId {
    uint64_t adapter = 0;
    uint32_t targetId = 0;
    uint32_t sourceId = 0;
    WString deviceName;

    bool isSet() const { return adapter != 0 || targetId != 0; }
};

// An arrangement saved to be put back later: the active paths and every mode.
struct TopologySnapshot {
    DisplayPaths paths;
    DisplayModes modes;
    uint32_t pathCount = 0;
    uint32_t modeCount = 0;
    bool valid = false;
};

enum DisplayArrangement : int {
    ArrangementNotOnDesktop = 0,
    ArrangementMirrored = 1,
    ArrangementSeparate = 2,
};

// (source adapter, source id) to clone group number.
using CloneGroups = std::map<std::pair<uint64_t, uint32_t>, uint32_t>;

constexpr UINT32 allPathsQuery = QDC_ALL_PATHS | QDC_VIRTUAL_MODE_AWARE;
constexpr UINT32 activePathsQuery = QDC_ONLY_ACTIVE_PATHS | QDC_VIRTUAL_MODE_AWARE;

// An adapter LUID as one number: the low part, then the high part.
uint64_t adapterOf(const LUID &luid);
LUID luidOf(uint64_t adapter);

// ---- Snapshot and lookup ----

// Retries while the configuration grows between the size query and the query, 8 queries at most.
bool queryConfig(UINT32 flags, DisplayPaths &paths, DisplayModes &modes);
// The first active path to the target, else the first path to it at all; -1 when there is none.
int pathIndexOf(const DisplayPaths &paths, uint64_t adapter, uint32_t targetId);
// The source mode a path names when it is a valid source mode, else null.
const DISPLAYCONFIG_SOURCE_MODE *sourceModeOf(const DISPLAYCONFIG_PATH_INFO &path, const DisplayModes &modes);

bool findPath(uint64_t adapter, uint32_t targetId, DisplayPathId &out);
WString sourceDeviceName(const DISPLAYCONFIG_PATH_INFO &path);
bool isAttachedToDesktop(const WString &deviceName);
// The path that shows the display's desktop: its own when its source is attached, else an active
// path at the same desktop position whose source is. -1 when none; paths and modes hold the query.
int desktopPathIndex(const DisplayPathId &id, DisplayPaths &paths, DisplayModes &modes);
WString desktopDeviceName(const DisplayPathId &id);
// The identity of that path, all zero when there is none.
DisplayPathId pathIdentity(const DisplayPathId &id);
// The active display at the desktop origin.
bool primaryDisplay(DisplayPathId &out);
// The first active built-in panel, else the first inactive one (without a device name).
bool findBuiltInPanel(DisplayPathId &out);
bool findByMonitorPath(const WString &monitorPath, DisplayPathId &out);
WString monitorDevicePath(const DisplayPathId &id);
bool preferredMode(const DisplayPathId &id, int32_t &width, int32_t &height);
bool desktopSize(const DisplayPathId &id, int32_t &width, int32_t &height);
DisplayArrangement arrangementOf(const DisplayPathId &id);
// The active displays not on excludeAdapter (0 excludes none): all of them in the low half, those
// plugged in (not a built-in panel, or of unknown kind) in the high half.
uint64_t countDisplays(uint64_t excludeAdapter);

// ---- Changes ----

bool saveTopology(TopologySnapshot &snapshot);
// Puts a snapshot back; when Windows refuses it, asks for the arrangement Windows remembers for the
// displays connected now.
bool restoreTopology(const TopologySnapshot &snapshot);
CloneGroups cloneGroups(const DisplayPaths &paths);
// Applies the active paths without modes, each in its source's clone group, the special target (when
// set) in specialGroup: Windows places and sizes them.
bool applyPaths(const DisplayPaths &paths, const CloneGroups &groups, const DisplayPathId &special,
                uint32_t specialGroup);
bool removeFromTopology(const DisplayPathId &id);
// The display gets a desktop of its own.
bool extendOnto(const DisplayPathId &id);
// The display joins the clone group at the desktop origin.
bool mirrorOnto(const DisplayPathId &id);
// Sets the size of the display's desktop, for every display of its clone group.
bool setDesktopMode(const DisplayPathId &id, int32_t width, int32_t height, bool report);

// ---- Scale ----

// The Windows scale of the display's desktop in percent; 0 when it cannot be read.
int getScale(const DisplayPathId &id);
// Sets it to one of the Windows steps, clamped to what Windows allows for the display.
bool setScale(const DisplayPathId &id, int percent);

} // namespace Vymora
