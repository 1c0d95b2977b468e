#pragma once
// The registry, read from the simulated machine's "registry" member: an object from key path
// ("HKLM\\..." for HKEY_LOCAL_MACHINE, any case) to an object of values; a text value is REG_SZ,
// a number REG_DWORD.
#include "winshim/base/WinBase.h"

struct HKEY__;
using HKEY = HKEY__ *;
using REGSAM = DWORD;
using LPDWORD = DWORD *;

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;

// Reads one value of a key below hkey. data may be null to learn the size; sizes are in bytes and
// include the terminating null of a string. ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_UNSUPPORTED_TYPE when the value's type is not among flags, ERROR_MORE_DATA (with the size
// needed) when the buffer is too small.
LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, void *data,
                            LPDWORD dataSize);
