#pragma once
// Snapshots of the process list: the real processes (from /proc, each named by its program's file
// name) followed by the running simulated ones (named by the file name of their image). Takes the
// fault plan under "CreateToolhelp32Snapshot" ("lastError").
#include "winshim/objects/Objects.h"

using ULONG_PTR = uintptr_t;

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_BAD_LENGTH = 24;

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
static_assert(sizeof(PROCESSENTRY32W) == 568, "PROCESSENTRY32W keeps its Windows size");

// Only TH32CS_SNAPPROCESS is known. Closed with CloseHandle.
HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// entry->dwSize must be at least the structure's size (ERROR_BAD_LENGTH); the end of the list fails
// with ERROR_NO_MORE_FILES.
BOOL WINAPI Process32FirstW(HANDLE snapshot, PROCESSENTRY32W *entry);
BOOL WINAPI Process32NextW(HANDLE snapshot, PROCESSENTRY32W *entry);
