#pragma once
// The stand-in's picture of simulated processes' memory, for the modules that answer in it. Internal.
#include "winshim/base/WinBase.h"

#include <cstddef>
#include <cstdint>

namespace winshim {

// Copies size bytes into a block VirtualAllocEx made in pid; false when they do not lie inside one.
bool writeRemote(DWORD pid, uintptr_t address, const void *bytes, size_t size);

// What the simulated shell keeps in Explorer's memory at address: the bytes it gives (at most size),
// 0 when it keeps nothing there (SimShell.cpp).
size_t readShellMemory(DWORD pid, uintptr_t address, void *out, size_t size);

} // namespace winshim
