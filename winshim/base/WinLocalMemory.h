#pragma once
// Local memory: blocks the system hands to a caller, who gives them back with LocalFree.
#include "winshim/base/WinBase.h"

using HLOCAL = HANDLE;

// Frees a block the system handed out; answers null on success, as Windows does.
HLOCAL WINAPI LocalFree(HLOCAL memory);

namespace winshim {

// A block for a caller to free with LocalFree; null when memory runs out.
void *localAlloc(size_t bytes);

} // namespace winshim
