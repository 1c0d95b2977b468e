#pragma once
// GDI as the cursor tracker and the GDI capture use it: the current cursor and its icon information,
// bitmaps, memory DCs with 32-bit DIB sections, drawing a cursor into one, and blits off the screen DC
// into one. The cursors come from the simulated machine's "cursors" table and the "cursor" handle of its
// "pointer"; the screen is its "monitors" in virtual-desktop coordinates, read from their framebuffers.
#include "winshim/base/WinBase.h"
#include "winshim/display/WinDisplay.h"
#include "winshim/windows/WinWindows.h"

struct HDC__;
using HDC = HDC__ *;
using HGDIOBJ = void *;
struct HBITMAP__;
using HBITMAP = HBITMAP__ *;
struct HBRUSH__;
using HBRUSH = HBRUSH__ *;

struct CURSORINFO {
    DWORD cbSize;
    DWORD flags;
    HCURSOR hCursor;
    POINT ptScreenPos;
};
static_assert(sizeof(CURSORINFO) == 24, "CURSORINFO keeps its Windows size");
constexpr DWORD CURSOR_SHOWING = 0x00000001;

constexpr int MAX_PATH_ICON = 260;
struct ICONINFOEXW {
    DWORD cbSize;
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
    WORD wResID;
    WCHAR szModName[MAX_PATH_ICON];
    WCHAR szResName[MAX_PATH_ICON];
};
static_assert(sizeof(ICONINFOEXW) == 1080, "ICONINFOEXW keeps its Windows size");

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void *bmBits;
};
static_assert(sizeof(BITMAP) == 32, "BITMAP keeps its Windows size");

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER keeps its Windows size");

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DI_MASK = 0x0001;
constexpr UINT DI_IMAGE = 0x0002;
constexpr UINT DI_NORMAL = 0x0003;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

BOOL WINAPI GetCursorInfo(CURSORINFO *info);
BOOL WINAPI GetIconInfoExW(HICON icon, ICONINFOEXW *info);
int WINAPI GetObjectW(HGDIOBJ object, int size, void *out);
BOOL WINAPI DeleteObject(HGDIOBJ object);
HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset);
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH brush, UINT flags);
BOOL WINAPI GdiFlush();
// The screen: GetDC(NULL) gives a DC of the whole virtual desktop; blits read it as the monitors show
// it now (black where no monitor is). Each successful blit off it counts "blits" in the observed
// counters of every monitor it read from. Only SRCCOPY from the screen into a DIB section is drawn.
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
BOOL WINAPI BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
// COLORONCOLOR takes for each target pixel the source pixel under its centre; HALFTONE (and any other
// mode) averages the source pixels its area covers.
BOOL WINAPI StretchBlt(HDC dc, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                       int sourceWidth, int sourceHeight, DWORD rop);
int WINAPI SetStretchBltMode(HDC dc, int mode);
BOOL WINAPI SetBrushOrgEx(HDC dc, int x, int y, POINT *previous);
BOOL WINAPI EqualRect(const RECT *first, const RECT *second);
