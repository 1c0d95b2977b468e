#pragma once
// The system's cryptographic random source, as BCryptGenRandom with the system-preferred generator.
#include "winshim/base/WinVersion.h"

using BCRYPT_ALG_HANDLE = void *;
using PUCHAR = unsigned char *;

constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr ULONG BCRYPT_USE_SYSTEM_PREFERRED_RNG = 0x00000002;

#define BCRYPT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

// Only the system-preferred generator (no algorithm handle) is supported.
NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags);
