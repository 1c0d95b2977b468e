#pragma once
// The desktop's visual settings as SystemParametersInfoW reads them: high contrast is the machine's
// "highContrast" (off unless true), the drop shadow under windows its "dropShadow" (on unless false).
// Both can be refused by the fault plan under "SystemParametersInfoW" ("lastError" names the error).
#include "winshim/base/WinBase.h"

struct HIGHCONTRASTW {
    UINT cbSize;
    DWORD dwFlags;
    LPWSTR lpszDefaultScheme;
};
static_assert(sizeof(HIGHCONTRASTW) == 16, "HIGHCONTRASTW keeps its Windows size");

constexpr UINT SPI_GETHIGHCONTRAST = 0x0042;
constexpr UINT SPI_GETDROPSHADOW = 0x1024;
constexpr DWORD HCF_HIGHCONTRASTON = 0x00000001;

// Only the two reads above; other actions fail with ERROR_INVALID_PARAMETER, as does a HIGHCONTRASTW
// whose cbSize is not its size.
BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, LPVOID value, UINT winIni);
