#pragma once
// The simulated virtual display driver. It runs while a present device without a problem carries an
// interface of its class, and is reached by opening that interface's path with CreateFileW and
// sending it control requests (winshim/idd/WinDeviceIo.h). Its settings and state are the machine's
// member "virtualDisplay":
//   settings: "protocol" (the version its replies carry, 2), "refuseModes" (set modes answered as
//   not accepted), "replyLength" (bytes of each reply, 32), "attachDelay" (ms between an accepted set
//   modes and the monitor joining the desktop, 0; negative: never), "framebuffer" (the file beside the
//   machine that holds the monitor's picture), "targetId" (0x2400) and "adapter" (the low part of the
//   monitor's adapter LUID, 0x1DD0);
//   state: "attached" (what status reports), "modes" ([[width, height], ...] as last offered),
//   "preferred" (an index into them) and "attachAt" (ms since the epoch at which the monitor joins
//   the desktop; 0 puts a monitor there at start).
// The monitor itself is an entry of "monitors" marked "driver": true, placed to the right of the
// others at its preferred mode when it joins, and taken off when the driver detaches or stops.
// Internal to the stand-in.
#include "winshim/base/WinBase.h"
#include "winshim/machine/MachineJson.h"

#include <cstdint>
#include <vector>

namespace winshim {

constexpr DWORD driverSetModes = 0x80002000u;
constexpr DWORD driverDetach = 0x80002004u;
constexpr DWORD driverStatus = 0x8000200Cu;
constexpr DWORD driverReplySize = 32;
constexpr DWORD driverSetModesSize = 528;
constexpr uint32_t driverMaxModes = 32;

// Inside a change of the machine: when no device runs the driver any more, it forgets its monitor.
void settleDisplayDriver(Json &machine);
// Inside a change of the machine: the driver's device restarted, so the driver starts afresh.
void restartDisplayDriver(Json &machine);

// Puts the driver's monitor on the desktop once it is due; the display readers call it first.
void joinDueDriverMonitor();

// CreateFileW's hand-over: false when path is no interface of the driver (a file path, then);
// otherwise true, with the opened handle or INVALID_HANDLE_VALUE and the last error.
bool openDriverInterface(const WCHAR *path, HANDLE &handle);
bool isDriverHandle(HANDLE handle);

// One control request; fills reply (up to its size) and the number of bytes it holds, or gives
// the Windows error of the failure.
bool driverControl(DWORD code, const uint8_t *input, DWORD inputSize, std::vector<uint8_t> &reply, DWORD &error);

} // namespace winshim
