#pragma once
// Memory of other processes: only simulated processes (SimProcesses.h) have any. Blocks allocated here
// live in this process's picture of the other one; what the simulated shell keeps there (its toolbar
// buttons' records and texts) reads as the shell describes it. Each call takes the fault plan under
// its own name ("lastError"); a ReadProcessMemory entry with "bytes": n copies only n bytes and fails
// with ERROR_PARTIAL_COPY, as a read across an unmapped page does.
#include "winshim/base/WinBase.h"

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_RELEASE = 0x00008000;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD ERROR_PARTIAL_COPY = 299;

// A zeroed block of size bytes at an address the stand-in chooses (address must be null).
LPVOID WINAPI VirtualAllocEx(HANDLE process, LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Only MEM_RELEASE of a whole block (size 0) is known.
BOOL WINAPI VirtualFreeEx(HANDLE process, LPVOID address, SIZE_T size, DWORD freeType);
// bytesRead (may be null) receives what was copied, also when the read fails part way.
BOOL WINAPI ReadProcessMemory(HANDLE process, LPCVOID baseAddress, LPVOID buffer, SIZE_T size, SIZE_T *bytesRead);
