#pragma once
// The standard handles' file types and the console a GUI program may attach to. A program here never
// owns a console window, and a parent's console cannot be attached: its terminal, when it has one,
// is already descriptor 0..2.
#include "winshim/base/WinBase.h"

#include <cstdio>

struct HWND__;
using HWND = HWND__ *;
using errno_t = int;

constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
constexpr DWORD FILE_TYPE_DISK = 0x0001;
constexpr DWORD FILE_TYPE_CHAR = 0x0002;
constexpr DWORD FILE_TYPE_PIPE = 0x0003;

constexpr DWORD ATTACH_PARENT_PROCESS = DWORD(-1);

// FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE when the handle's descriptor is not open.
DWORD WINAPI GetFileType(HANDLE file);
// Always null.
HWND WINAPI GetConsoleWindow();
// Always FALSE with ERROR_INVALID_HANDLE.
BOOL WINAPI AttachConsole(DWORD processId);
// The C runtime's checked reopen; "CONOUT$" names the controlling terminal.
errno_t freopen_s(FILE **result, const char *path, const char *mode, FILE *stream);
