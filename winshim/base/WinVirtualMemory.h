#pragma once
// Virtual memory: pages whose contents a caller no longer needs, given back to the system while the
// range stays committed and usable.
#include "winshim/base/WinBase.h"

using PVOID = void *;

// Drops the contents of the pages from address for size bytes (both multiples of the page size); the
// next write to one of them finds it afresh. ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for a range that
// is not page-aligned.
DWORD WINAPI DiscardVirtualMemory(PVOID address, SIZE_T size);
