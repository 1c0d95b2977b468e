/*
 * Makes the bitmap and selects it into its own DC, then undoes both in reverse.
 */
#include "winshim/support/DibTarget.h"

DibTarget::DibTarget(int w, int h) : width(w)
{
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *p = nullptr;
    dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t *>(p);
    old = SelectObject(dc, dib);
}

DibTarget::~DibTarget()
{
    // A bitmap cannot be deleted while selected into a DC.
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
}
