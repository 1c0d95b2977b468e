#pragma once
// The machine architecture: the simulated machine's "nativeMachine" ("x64", "arm64", "arm" or "x86").
// This process is never emulated, so its own machine is reported as IMAGE_FILE_MACHINE_UNKNOWN.
#include "winshim/base/WinBase.h"

using USHORT = unsigned short;

constexpr USHORT IMAGE_FILE_MACHINE_UNKNOWN = 0;
constexpr USHORT IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr USHORT IMAGE_FILE_MACHINE_ARM = 0x01C0;
constexpr USHORT IMAGE_FILE_MACHINE_ARMNT = 0x01C4;
constexpr USHORT IMAGE_FILE_MACHINE_AMD64 = 0x8664;
constexpr USHORT IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

// kernel32; found at run time with GetProcAddress.
BOOL WINAPI IsWow64Process2(HANDLE process, USHORT *processMachine, USHORT *nativeMachine);
