#pragma once
// Conversions between UTF-16 and a code page. Only CP_UTF8 is known here; other code pages fail with
// ERROR_INVALID_PARAMETER.
#include "winshim/base/WinBase.h"

constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// A length of -1 takes the input up to and including its terminating 0. With an output size of 0 the
// result is the size needed; a smaller output fails with ERROR_INSUFFICIENT_BUFFER. Invalid input
// becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under the *_ERR_INVALID_CHARS flag.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                               int wideLength);
// The default-character arguments must be null for CP_UTF8.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                               int multiByteLength, LPCSTR defaultChar, BOOL *usedDefaultChar);
