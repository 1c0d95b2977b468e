#include "server/platform/windows/VirtualDisplayDriver.h"

#include "common/windows/VirtualDisplaySupport.h"
#include "server/base/Log.h"

#include <cstring>
#include <utility>

namespace Vymora {

namespace {

constexpr uint32_t driverProtocol = 2;
constexpr uint32_t modeSlotOffset = 16;
constexpr uint32_t modeSlotSize = 16;
constexpr uint32_t refreshNumerator = 60;
constexpr uint32_t refreshDenominator = 1;

void putU32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t readU32(const uint8_t *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

uint32_t DriverReply::protocol() const { return readU32(bytes); }
uint32_t DriverReply::result() const { return readU32(bytes + 4); }
uint32_t DriverReply::targetId() const { return readU32(bytes + 20); }
uint64_t DriverReply::adapter() const { return uint64_t(readU32(bytes + 24)) | uint64_t(readU32(bytes + 28)) << 32; }

std::vector<uint8_t> setModesRequest(const std::vector<ModeEntry> &modes, int preferred)
{
    std::vector<uint8_t> request(driverSetModesSize, 0);
    const uint32_t count = uint32_t(modes.size() < driverMaxModes ? modes.size() : driverMaxModes);
    putU32(request, 0, driverProtocol);
    putU32(request, 4, count);
    putU32(request, 8, preferred >= 0 && uint32_t(preferred) < count ? uint32_t(preferred) : 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t scale = modes[i].hidpi ? 2 : 1;
        const size_t slot = modeSlotOffset + i * modeSlotSize;
        putU32(request, slot, modes[i].width * scale);
        putU32(request, slot + 4, modes[i].height * scale);
        putU32(request, slot + 8, refreshNumerator);
        putU32(request, slot + 12, refreshDenominator);
    }
    return request;
}

VirtualDisplayDriver::~VirtualDisplayDriver()
{
    close();
}

bool VirtualDisplayDriver::open()
{
    if (handle_)
        return true;
    const WString path = presentDriverInterface();
    if (path.empty()) {
        logErr("virtual display driver is not installed");
        return false;
    }
    HandleOwner handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        logErr("cannot open virtual display driver: %lu", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    handle_ = std::move(handle);
    return true;
}

void VirtualDisplayDriver::close()
{
    handle_.reset();
}

bool VirtualDisplayDriver::control(DWORD code, const void *input, DWORD inputSize, DriverReply &reply)
{
    if (!handle_)
        return false;
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    DWORD returned = 0;
    if (!DeviceIoControl(handle_.get(), code, const_cast<void *>(input), inputSize, reply.bytes, sizeof reply.bytes,
                         &returned, nullptr)) {
        logErr("virtual display ioctl %lx failed: %lu", static_cast<unsigned long>(code),
               static_cast<unsigned long>(GetLastError()));
        return false;
    }
    if (reply.protocol() != driverProtocol) {
        logErr("virtual display driver speaks protocol %lu, expected %lu", static_cast<unsigned long>(reply.protocol()),
               static_cast<unsigned long>(driverProtocol));
        return false;
    }
    return true;
}

bool VirtualDisplayDriver::setModes(const std::vector<ModeEntry> &modes, int preferred)
{
    if (modes.empty())
        return false;
    const std::vector<uint8_t> request = setModesRequest(modes, preferred);
    DriverReply reply;
    return control(driverSetModesCode, request.data(), DWORD(request.size()), reply) && reply.result() != 0;
}

bool VirtualDisplayDriver::detach()
{
    DriverReply reply;
    return control(driverDetachCode, nullptr, 0, reply) && reply.result() == 0;
}

bool VirtualDisplayDriver::status(DriverReply &reply)
{
    return control(driverStatusCode, nullptr, 0, reply);
}

} // namespace Vymora
