#pragma once
// Movable global memory, the currency of the clipboard.
#include "winshim/base/WinBase.h"

using HGLOBAL = HANDLE;

constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// Every block is movable; it starts zeroed only with GMEM_ZEROINIT, as on Windows. The machine's fault
// plan can refuse it ("GlobalAlloc").
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID WINAPI GlobalLock(HGLOBAL memory);
// TRUE while the block stays locked; FALSE with ERROR_SUCCESS when this was the last lock.
BOOL WINAPI GlobalUnlock(HGLOBAL memory);
// Null when freed; the handle itself when it names no block.
HGLOBAL WINAPI GlobalFree(HGLOBAL memory);
