#pragma once
// The system colours, from the machine's "sysColors": {"window": "#RRGGBB", "windowText": ...,
// "highlight": ..., "highlightText": ...}. A colour the machine does not name has the default light
// theme's value.
#include "winshim/base/WinBase.h"

using COLORREF = DWORD;

// 0x00BBGGRR, as Windows packs a colour.
constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
    return COLORREF(red) | (COLORREF(green) << 8) | (COLORREF(blue) << 16);
}
constexpr BYTE GetRValue(COLORREF colour)
{
    return BYTE(colour);
}
constexpr BYTE GetGValue(COLORREF colour)
{
    return BYTE(colour >> 8);
}
constexpr BYTE GetBValue(COLORREF colour)
{
    return BYTE(colour >> 16);
}

constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;

// 0 for an index other than the four above.
DWORD WINAPI GetSysColor(int index);
