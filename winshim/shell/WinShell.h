#pragma once
// The shell's program start. The program really runs, as a child of the caller; the verb "runas" marks
// it elevated for the simulated machine (WINSHIM_ELEVATED=1 in its environment) without any real
// change of rights. Each call is recorded in observed.shell as {"verb", "file", "parameters"}. The
// machine member "shell": {"declineElevation": true} plays a user who declines the elevation prompt;
// the fault plan's "ShellExecuteExW" fails the call with its "lastError".
#include "winshim/base/WinBase.h"

struct HWND__;
struct HKEY__;

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
constexpr int SW_HIDE = 0;
constexpr DWORD ERROR_CANCELLED = 1223;

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND__ *hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCWSTR lpClass;
    HKEY__ *hkeyClass;
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;
    HANDLE hProcess;
};

// Parameters are split as a Windows program splits its command line. With SEE_MASK_NOCLOSEPROCESS
// hProcess receives a handle to the new process. A declined elevation fails with ERROR_CANCELLED, a
// program that cannot be started with ERROR_FILE_NOT_FOUND.
BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *info);
