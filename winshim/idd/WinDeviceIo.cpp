#include "winshim/idd/WinDeviceIo.h"

#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/registry/WinRegistry.h"
#include "winshim/setupapi/DriverStore.h"

#include <algorithm>
#include <cstring>

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                            DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED)
{
    if (bytesReturned)
        *bytesReturned = 0;
    if (!winshim::isDriverHandle(device)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (winshim::callFaulted("DeviceIoControl"))
        return FALSE;
    std::vector<uint8_t> reply;
    DWORD error = ERROR_SUCCESS;
    if (!winshim::driverControl(ioControlCode, static_cast<const uint8_t *>(inBuffer), inBufferSize, reply, error)) {
        SetLastError(error);
        return FALSE;
    }
    const DWORD given = std::min(DWORD(reply.size()), outBuffer ? outBufferSize : 0);
    if (given)
        std::memcpy(outBuffer, reply.data(), given);
    if (bytesReturned)
        *bytesReturned = given;
    if (given < reply.size()) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    return TRUE;
}
