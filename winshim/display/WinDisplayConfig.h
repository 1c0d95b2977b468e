#pragma once
// The display configuration as user32 shows it: paths from sources to targets, their modes, the
// device-information requests, and the changes SetDisplayConfig makes. Records keep their Windows
// layouts, since callers size buffers by them and read fields at fixed offsets.
//
// The simulated machine's monitors are the targets, each with a source of its own ("name" is that
// source's GDI name), on one adapter unless a monitor names another. A path is active while its
// monitor is attached; monitors of one clone group share a desktop position and show one picture.
#include "winshim/base/WinBase.h"
#include "winshim/display/WinDisplay.h"

using UINT32 = uint32_t;
using INT32 = int32_t;
using UINT64 = uint64_t;

// A locally unique identifier; display adapters are named by one.
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
static_assert(sizeof(LUID) == 8, "LUID keeps its Windows size");

struct DISPLAYCONFIG_RATIONAL {
    UINT32 Numerator;
    UINT32 Denominator;
};

struct DISPLAYCONFIG_2DREGION {
    UINT32 cx;
    UINT32 cy;
};

struct DISPLAYCONFIG_VIDEO_SIGNAL_INFO {
    UINT64 pixelRate;
    DISPLAYCONFIG_RATIONAL hSyncFreq;
    DISPLAYCONFIG_RATIONAL vSyncFreq;
    DISPLAYCONFIG_2DREGION activeSize;
    DISPLAYCONFIG_2DREGION totalSize;
    UINT32 videoStandard;
    UINT32 scanLineOrdering;
};
static_assert(sizeof(DISPLAYCONFIG_VIDEO_SIGNAL_INFO) == 48, "DISPLAYCONFIG_VIDEO_SIGNAL_INFO keeps its size");

struct DISPLAYCONFIG_TARGET_MODE {
    DISPLAYCONFIG_VIDEO_SIGNAL_INFO targetVideoSignalInfo;
};

struct DISPLAYCONFIG_SOURCE_MODE {
    UINT32 width;
    UINT32 height;
    UINT32 pixelFormat;
    POINTL position;
};

struct DISPLAYCONFIG_DESKTOP_IMAGE_INFO {
    POINTL PathSourceSize;
    RECT DesktopImageRegion;
    RECT DesktopImageClip;
};

// With QDC_VIRTUAL_MODE_AWARE and SDC_VIRTUAL_MODE_AWARE the mode index of a path's source is split
// into the clone group (low half) and the source mode (high half), and that of its target into the
// desktop image mode and the target mode; 0xFFFF is then the invalid index.
struct DISPLAYCONFIG_PATH_SOURCE_INFO {
    LUID adapterId;
    UINT32 id;
    union {
        UINT32 modeInfoIdx;
        struct {
            UINT32 cloneGroupId : 16;
            UINT32 sourceModeInfoIdx : 16;
        };
    };
    UINT32 statusFlags;
};

struct DISPLAYCONFIG_PATH_TARGET_INFO {
    LUID adapterId;
    UINT32 id;
    union {
        UINT32 modeInfoIdx;
        struct {
            UINT32 desktopModeInfoIdx : 16;
            UINT32 targetModeInfoIdx : 16;
        };
    };
    UINT32 outputTechnology;
    UINT32 rotation;
    UINT32 scaling;
    DISPLAYCONFIG_RATIONAL refreshRate;
    UINT32 scanLineOrdering;
    BOOL targetAvailable;
    UINT32 statusFlags;
};

struct DISPLAYCONFIG_PATH_INFO {
    DISPLAYCONFIG_PATH_SOURCE_INFO sourceInfo;
    DISPLAYCONFIG_PATH_TARGET_INFO targetInfo;
    UINT32 flags;
};
static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == 72, "DISPLAYCONFIG_PATH_INFO keeps its Windows size");

struct DISPLAYCONFIG_MODE_INFO {
    UINT32 infoType;
    UINT32 id;
    LUID adapterId;
    union {
        DISPLAYCONFIG_TARGET_MODE targetMode;
        DISPLAYCONFIG_SOURCE_MODE sourceMode;
        DISPLAYCONFIG_DESKTOP_IMAGE_INFO desktopImageInfo;
    };
};
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == 64, "DISPLAYCONFIG_MODE_INFO keeps its Windows size");

struct DISPLAYCONFIG_DEVICE_INFO_HEADER {
    INT32 type;
    UINT32 size;
    LUID adapterId;
    UINT32 id;
};
static_assert(sizeof(DISPLAYCONFIG_DEVICE_INFO_HEADER) == 20, "DISPLAYCONFIG_DEVICE_INFO_HEADER keeps its size");

struct DISPLAYCONFIG_SOURCE_DEVICE_NAME {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    WCHAR viewGdiDeviceName[32];
};
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84, "DISPLAYCONFIG_SOURCE_DEVICE_NAME keeps its size");

struct DISPLAYCONFIG_TARGET_DEVICE_NAME {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    UINT32 flags;
    UINT32 outputTechnology;
    WORD edidManufactureId;
    WORD edidProductCodeId;
    UINT32 connectorInstance;
    WCHAR monitorFriendlyDeviceName[64];
    WCHAR monitorDevicePath[128];
};
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == 420, "DISPLAYCONFIG_TARGET_DEVICE_NAME keeps its size");

struct DISPLAYCONFIG_TARGET_PREFERRED_MODE {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    UINT32 width;
    UINT32 height;
    DISPLAYCONFIG_TARGET_MODE targetMode;
};
static_assert(sizeof(DISPLAYCONFIG_TARGET_PREFERRED_MODE) == 80, "DISPLAYCONFIG_TARGET_PREFERRED_MODE keeps its size");

constexpr UINT32 QDC_ALL_PATHS = 0x00000001;
constexpr UINT32 QDC_ONLY_ACTIVE_PATHS = 0x00000002;
constexpr UINT32 QDC_DATABASE_CURRENT = 0x00000004;
constexpr UINT32 QDC_VIRTUAL_MODE_AWARE = 0x00000010;

constexpr UINT32 SDC_TOPOLOGY_INTERNAL = 0x00000001;
constexpr UINT32 SDC_TOPOLOGY_CLONE = 0x00000002;
constexpr UINT32 SDC_TOPOLOGY_EXTEND = 0x00000004;
constexpr UINT32 SDC_TOPOLOGY_EXTERNAL = 0x00000008;
constexpr UINT32 SDC_TOPOLOGY_SUPPLIED = 0x00000010;
constexpr UINT32 SDC_USE_DATABASE_CURRENT = 0x0000000F;
constexpr UINT32 SDC_USE_SUPPLIED_DISPLAY_CONFIG = 0x00000020;
constexpr UINT32 SDC_VALIDATE = 0x00000040;
constexpr UINT32 SDC_APPLY = 0x00000080;
constexpr UINT32 SDC_NO_OPTIMIZATION = 0x00000100;
constexpr UINT32 SDC_SAVE_TO_DATABASE = 0x00000200;
constexpr UINT32 SDC_ALLOW_CHANGES = 0x00000400;
constexpr UINT32 SDC_PATH_PERSIST_IF_REQUIRED = 0x00000800;
constexpr UINT32 SDC_FORCE_MODE_ENUMERATION = 0x00001000;
constexpr UINT32 SDC_ALLOW_PATH_ORDER_CHANGES = 0x00002000;
constexpr UINT32 SDC_VIRTUAL_MODE_AWARE = 0x00008000;

constexpr UINT32 DISPLAYCONFIG_PATH_ACTIVE = 0x00000001;
constexpr UINT32 DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE = 0x00000008;
constexpr UINT32 DISPLAYCONFIG_PATH_MODE_IDX_INVALID = 0xFFFFFFFFu;
constexpr UINT32 DISPLAYCONFIG_PATH_CLONE_GROUP_INVALID = 0xFFFF;
constexpr UINT32 DISPLAYCONFIG_PATH_SOURCE_MODE_IDX_INVALID = 0xFFFF;
constexpr UINT32 DISPLAYCONFIG_PATH_DESKTOP_IMAGE_IDX_INVALID = 0xFFFF;
constexpr UINT32 DISPLAYCONFIG_PATH_TARGET_MODE_IDX_INVALID = 0xFFFF;
constexpr UINT32 DISPLAYCONFIG_SOURCE_IN_USE = 0x00000001;
constexpr UINT32 DISPLAYCONFIG_TARGET_IN_USE = 0x00000001;

constexpr UINT32 DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE = 1;
constexpr UINT32 DISPLAYCONFIG_MODE_INFO_TYPE_TARGET = 2;
constexpr UINT32 DISPLAYCONFIG_MODE_INFO_TYPE_DESKTOP_IMAGE = 3;

constexpr UINT32 DISPLAYCONFIG_PIXELFORMAT_32BPP = 4;
constexpr UINT32 DISPLAYCONFIG_ROTATION_IDENTITY = 1;
constexpr UINT32 DISPLAYCONFIG_SCALING_IDENTITY = 1;
constexpr UINT32 DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE = 1;

constexpr UINT32 DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI = 5;
constexpr UINT32 DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EXTERNAL = 10;
constexpr UINT32 DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED = 11;
constexpr UINT32 DISPLAYCONFIG_OUTPUT_TECHNOLOGY_UDI_EMBEDDED = 13;
constexpr UINT32 DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INDIRECT_WIRED = 16;
constexpr UINT32 DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL = 0x80000000u;

constexpr INT32 DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME = 1;
constexpr INT32 DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME = 2;
constexpr INT32 DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_PREFERRED_MODE = 3;

constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BAD_CONFIGURATION = 1610;

constexpr UINT WM_DISPLAYCHANGE = 0x007E;

LONG WINAPI GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *numPathArrayElements, UINT32 *numModeInfoArrayElements);
// Active paths come first, in the order of the machine's monitors; QDC_ALL_PATHS adds one inactive
// path for each connected monitor that is off the desktop. Buffers too small for the configuration
// are answered with ERROR_INSUFFICIENT_BUFFER.
LONG WINAPI QueryDisplayConfig(UINT32 flags, UINT32 *numPathArrayElements, DISPLAYCONFIG_PATH_INFO *pathArray,
                               UINT32 *numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO *modeInfoArray,
                               void *currentTopologyId);
// Keeps Windows' rules for the flags and arrays; what it cannot apply is refused with
// ERROR_INVALID_PARAMETER. A path without a source mode (SDC_ALLOW_CHANGES) is placed by its clone
// group: beside the other groups on the right, or where the group already is. Every arrangement
// applied is remembered for its set of connected monitors, and SDC_USE_DATABASE_CURRENT brings it back.
// WM_DISPLAYCHANGE reaches the calling thread's top-level windows before the call returns, and the
// other threads' through their queues.
LONG WINAPI SetDisplayConfig(UINT32 numPathArrayElements, DISPLAYCONFIG_PATH_INFO *pathArray,
                             UINT32 numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO *modeInfoArray, UINT32 flags);
// Types 1, 2 and 3, and the scale requests: -3 reads the minimum, current and maximum scale steps
// (i32 at offsets 20, 24 and 28, relative to the recommended step) of a source, -4 sets the current
// one (i32 at offset 20, relative again; 24 bytes). Steps outside the allowed range are refused.
LONG WINAPI DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *requestPacket);
LONG WINAPI DisplayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER *setPacket);
