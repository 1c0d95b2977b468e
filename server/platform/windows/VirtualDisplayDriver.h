#pragma once
#include "common/windows/HandleOwner.h"
#include "winapi.h"

#include <cstdint>
#include <vector>

namespace Vymora {

// One mode the virtual monitor offers; a hidpi mode goes to the driver at twice its size.
struct ModeEntry {
    uint32_t width = 0;
    uint32_t height = 0;
    bool hidpi = false;
};

// The driver's 32-byte answer to every control request. Offset 4 means: set modes accepted,
// detach still attached, status attached. Target id and adapter count only when attached.
struct DriverReply {
    uint8_t bytes[32] = {};
    uint32_t protocol() const;
    uint32_t result() const;
    uint32_t targetId() const;
    uint64_t adapter() const;
};

constexpr DWORD driverSetModesCode = 0x80002000u;
constexpr DWORD driverDetachCode = 0x80002004u;
constexpr DWORD driverStatusCode = 0x8000200Cu;
constexpr size_t driverSetModesSize = 528;
constexpr size_t driverMaxModes = 32;

// The set-modes request: at most the first 32 entries at 60/1 Hz; a preferred index outside them
// becomes 0.
std::vector<uint8_t> setModesRequest(const std::vector<ModeEntry> &modes, int preferred);

// The control channel to the virtual display driver. Used by one thread at a time (the display
// watcher); every failure is a line on standard error and a false result. Without an open handle no
// request is sent.
class VirtualDisplayDriver {
public:
    VirtualDisplayDriver() = default;
    ~VirtualDisplayDriver();
    VirtualDisplayDriver(const VirtualDisplayDriver &) = delete;
    VirtualDisplayDriver &operator=(const VirtualDisplayDriver &) = delete;

    bool open();
    void close();
    bool isOpen() const { return bool(handle_); }

    // Sends one request; true when it went through and the driver speaks our protocol.
    bool control(DWORD code, const void *input, DWORD inputSize, DriverReply &reply);
    // Offers the modes and attaches the monitor; true when the driver accepted them.
    bool setModes(const std::vector<ModeEntry> &modes, int preferred);
    bool detach();
    bool status(DriverReply &reply);

private:
    HandleOwner handle_;
};

} // namespace Vymora
