#pragma once
// Device I/O control on a handle CreateFileW gave for a device interface path of the simulated
// virtual display driver (winshim/idd/SimDisplayDriver.h). A reply longer than the output buffer fills
// it and fails with ERROR_MORE_DATA. The fault plan's "DeviceIoControl" entry fails a request with its
// "lastError".
// With an OVERLAPPED, a request may end later: DeviceIoControl then fails with ERROR_IO_PENDING and
// the request's event is signalled when it ends (control and subscription requests end before
// DeviceIoControl returns; a frame wait ends with the driver's next answer, or with CancelIoEx).
#include "winshim/base/WinBase.h"
#include "winshim/objects/Objects.h"
#include "winshim/setupapi/WinSetupApi.h"

using LPDWORD = DWORD *;
using ULONG_PTR = uintptr_t;

constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Internal holds the stand-in's status of the request (ERROR_IO_PENDING while it runs, then its
// Windows error code), InternalHigh the bytes it returned.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                            DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// The outcome of an overlapped request: without wait, ERROR_IO_INCOMPLETE while it runs; with wait,
// after it ended. Fails with the request's own error.
BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Ends the handle's outstanding request (the one of overlapped, or any with null) with
// ERROR_OPERATION_ABORTED; ERROR_NOT_FOUND when none was outstanding.
BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
