#include "winshim/idd/WinDeviceIo.h"

#include "winshim/cfgmgr/DeviceTree.h"
#include "winshim/idd/SimDisplayDriver.h"
#include "winshim/idd/SimFrameRing.h"
#include "winshim/setupapi/DriverStore.h"

#include "winshim/machine/Machine.h"
#include "winshim/registry/WinRegistry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A synchronous request's answer handed to the caller's buffer; false with the error otherwise.
bool deliver(const std::vector<uint8_t> &reply, LPVOID outBuffer, DWORD outBufferSize, DWORD &given, DWORD &error)
{
    given = std::min(DWORD(reply.size()), outBuffer ? outBufferSize : 0);
    if (given)
        std::memcpy(outBuffer, reply.data(), given);
    error = given < reply.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
    return error == ERROR_SUCCESS;
}

bool answerNow(DWORD code, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize, DWORD &given,
               DWORD &error)
{
    std::vector<uint8_t> reply;
    const auto *input = static_cast<const uint8_t *>(inBuffer);
    given = 0;
    if (code != winshim::driverSubscribe)
        return winshim::driverControl(code, input, inBufferSize, reply, error)
            && deliver(reply, outBuffer, outBufferSize, given, error);
    if (!winshim::displayDriverRunning(winshim::machineSetting("devices"))) {
        error = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    const bool answered = winshim::frameSubscribe(input, inBufferSize, reply, error);
    return answered && deliver(reply, outBuffer, outBufferSize, given, error);
}

} // namespace

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                            DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    if (bytesReturned)
        *bytesReturned = 0;
    if (!winshim::isDriverHandle(device)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (winshim::callFaulted("DeviceIoControl"))
        return FALSE;
    DWORD error = ERROR_SUCCESS;
    if (ioControlCode == winshim::driverWaitFrame) {
        if (!winshim::startFrameWait(device, static_cast<const uint8_t *>(inBuffer), inBufferSize,
                                     static_cast<uint8_t *>(outBuffer), outBufferSize, overlapped, error)) {
            SetLastError(error);
            return FALSE;
        }
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    DWORD given = 0;
    const bool answered = answerNow(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, given, error);
    if (overlapped) {
        // The driver pends every request it is sent with an OVERLAPPED and ends it at once.
        overlapped->Internal = ERROR_IO_PENDING;
        winshim::completeOverlapped(overlapped, answered ? ERROR_SUCCESS : error, given);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (bytesReturned)
        *bytesReturned = given;
    if (!answered) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    if (!overlapped || !winshim::isDriverHandle(file)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    while (!winshim::overlappedOutcome(overlapped, error, bytes)) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (overlapped->hEvent)
            WaitForSingleObject(overlapped->hEvent, INFINITE);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (bytesTransferred)
        *bytesTransferred = bytes;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped)
{
    if (!winshim::isDriverHandle(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!winshim::cancelFrameWait(file, overlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
