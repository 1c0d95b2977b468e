#pragma once
// Device I/O control, synchronous, on a handle CreateFileW gave for a device interface path of the
// simulated virtual display driver (winshim/idd/SimDisplayDriver.h). A reply longer than the output
// buffer fills it and fails with ERROR_MORE_DATA. The fault plan's "DeviceIoControl" entry fails a
// request with its "lastError".
#include "winshim/base/WinBase.h"
#include "winshim/objects/Objects.h"

using LPDWORD = DWORD *;

constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                            DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
