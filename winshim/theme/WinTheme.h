#pragma once
// The desktop's theme as the simulated machine describes it in its member "theme":
// {"highContrast": bool, "colors": {"window": "#RRGGBB", ...}}. Absent members read as a normal
// (not high-contrast) theme with the default system colours.
#include "winshim/base/WinBase.h"

using COLORREF = DWORD;
using PVOID = void *;

// 0x00BBGGRR, as Windows packs a colour.
constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
    return COLORREF(red) | (COLORREF(green) << 8) | (COLORREF(blue) << 16);
}
constexpr BYTE GetRValue(COLORREF colour) { return BYTE(colour); }
constexpr BYTE GetGValue(COLORREF colour) { return BYTE(colour >> 8); }
constexpr BYTE GetBValue(COLORREF colour) { return BYTE(colour >> 16); }

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;

// The system colour of index from the machine's "colors" ("window", "windowText", "highlight",
// "highlightText"); the default theme's value when the machine names none, 0 for another index.
DWORD WINAPI GetSysColor(int index);

constexpr UINT SPI_GETHIGHCONTRAST = 0x0042;
constexpr DWORD HCF_HIGHCONTRASTON = 0x00000001;

struct HIGHCONTRASTW {
    UINT cbSize;
    DWORD dwFlags;
    LPWSTR lpszDefaultScheme;
};

// Only SPI_GETHIGHCONTRAST: fills a HIGHCONTRASTW whose cbSize is set, with no scheme name. Other
// actions, or a wrong size, answer FALSE with ERROR_INVALID_PARAMETER; the fault plan's entry
// "SystemParametersInfoW" answers FALSE with its "lastError".
BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT winIni);
