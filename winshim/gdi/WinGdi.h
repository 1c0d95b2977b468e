#pragma once
// GDI as the cursor tracker and the GDI capture use it: the current cursor and its icon information,
// bitmaps, memory DCs with 32-bit DIB sections, and drawing a cursor into one. The cursors come from
// the simulated machine's "cursors" table and the "cursor" handle of its "pointer".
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
