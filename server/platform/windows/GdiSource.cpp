/*
 * Captures a display's area of the screen by copying it with GDI into a 32-bit bitmap, then hands
 * the pixels to a callback. A grab opens the device contexts when needed, plans how the screen
 * fits the scale target, sizes the bitmap to match, copies, and sets the earliest time of the next
 * grab. That time follows the measured copy cost and the damage reports, and moves a second ahead
 * after a failure. The pixels handed out are the bitmap's own memory, so they last only until the
 * next copy or until the bitmap is dropped.
 */
#include "server/platform/windows/GdiSource.h"

#include "common/windows/GdiObjectOwner.h"
#include "server/base/Log.h"
#include "server/base/SteadyClock.h"
#include "server/platform/windows/OutputRect.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Vymora {

namespace {

// Never copy more often than this, however fast the copies are.
constexpr int64_t MinIntervalMicros = 2000;
// After this many unchanged damage reports the pace drops to 8, 16, 32 and finally 50 ms.
constexpr int32_t IdleReports = 8;
// The slowest pace is already reached at 11 reports; this only keeps the counter from growing
// without end.
constexpr int32_t MaxIdleCount = 24;
constexpr int64_t IdleFloorMicros = 8000;
constexpr int64_t IdleCeilingMicros = 50000;
// After a failed copy or open: a copy that fails keeps failing for a while (a secure desktop is shown),
// and every attempt would print its line again.
constexpr int64_t RetryNs = 1000000000;
// A crop hides at most this many pixels per axis; anything larger is letterboxed.
constexpr int32_t MaxCrop = 32;
constexpr uint32_t Bgra = 87; // DXGI_FORMAT_B8G8R8A8_UNORM

GdiFitPlan stretched(int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t destX,
                     int32_t destY, int32_t destWidth, int32_t destHeight, int mode)
{
    return {true, sourceX, sourceY, sourceWidth, sourceHeight, destX, destY, destWidth, destHeight, mode};
}

// Shrinks the whole screen into the target, keeping its shape and centring it. 1920x1080 into
// 1280x1024 scales by 2/3 to 1280x720, placed at y = 152. A result larger than the screen gives
// the empty plan, so nothing is enlarged here.
GdiFitPlan letterbox(int32_t width, int32_t height, int32_t targetWidth, int32_t targetHeight)
{
    const double scale = std::min(double(targetHeight) / height, double(targetWidth) / width);
    if (scale <= 0)
        return {};
    // Rounds to the nearest pixel, and keeps at least one for a very thin screen. The clamp needs
    // a target of at least 1, which fitPlan has checked.
    const int32_t fittedWidth = std::clamp(int32_t(width * scale + 0.5), 1, targetWidth);
    const int32_t fittedHeight = std::clamp(int32_t(height * scale + 0.5), 1, targetHeight);
    if (fittedWidth > width || fittedHeight > height)
        return {};
    return stretched(0, 0, width, height, (targetWidth - fittedWidth) / 2, (targetHeight - fittedHeight) / 2,
                     fittedWidth, fittedHeight, HALFTONE);
}

} // namespace

GdiSource::GdiSource() : nextGrabNs_(steadyNowNs()) {}

GdiSource::~GdiSource()
{
    close();
}

void GdiSource::size(int32_t &width, int32_t &height)
{
    width = outputWidth_;
    height = outputHeight_;
}

bool GdiSource::open()
{
    // A reopen starts from nothing, so that no DC of an earlier opening is left behind.
    close();
    RECT rect{0, 0, 0, 0};
    if (!findOutputRect(rect, nullptr)) {
        logErr("no attached display found");
        return false;
    }
    screenDC_.reset(GetDC(nullptr));
    if (!screenDC_) {
        logErr("could not get the screen DC");
        return false;
    }
    // The bitmap is selected into this DC, so it must exist before ensureDib is called.
    memoryDC_.reset(CreateCompatibleDC(screenDC_.get()));
    if (!memoryDC_) {
        logErr("CreateCompatibleDC failed");
        close();
        return false;
    }
    outputRect_ = rect;
    outputWidth_ = int32_t(rect.right - rect.left);
    outputHeight_ = int32_t(rect.bottom - rect.top);
    if (!ensureDib(outputWidth_, outputHeight_)) {
        close();
        return false;
    }
    logOut("capturing %dx%d at %d,%d through GDI", outputWidth_, outputHeight_, int(rect.left), int(rect.top));
    return true;
}

void GdiSource::close()
{
    // The bitmap goes first, because dropDib needs the memory DC to select it out.
    dropDib();
    memoryDC_.reset();
    screenDC_.reset();
    outputWidth_ = 0;
    outputHeight_ = 0;
}

bool GdiSource::ensureDib(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        return false;
    if (dib_ && dibWidth_ == width && dibHeight_ == height)
        return true;
    dropDib();
    if (!screenDC_ || !memoryDC_)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    // The owner deletes the bitmap on the early return below; after release, dib_ holds it and
    // dropDib has to free it.
    GdiObjectOwner<HBITMAP> made(CreateDIBSection(screenDC_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!made || !bits) {
        logErr("CreateDIBSection failed for %dx%d", width, height);
        return false;
    }
    dib_ = made.release();
    bits_ = static_cast<uint8_t *>(bits);
    // The DC's original object is kept so that dropDib can put it back.
    previousObject_ = SelectObject(memoryDC_.get(), dib_);
    dibWidth_ = width;
    dibHeight_ = height;
    return true;
}

void GdiSource::dropDib()
{
    // Forgotten even when there is no bitmap, so the first letterboxed copy into a new one clears
    // its bars.
    contentRect_ = {0, 0, 0, 0};
    if (!dib_)
        return;
    // GDI does not delete a bitmap that is still selected into a DC, so the old object goes back
    // first.
    if (memoryDC_ && previousObject_)
        SelectObject(memoryDC_.get(), previousObject_);
    const GdiObjectOwner<HBITMAP> deleting(std::exchange(dib_, nullptr));
    previousObject_ = nullptr;
    bits_ = nullptr;
    dibWidth_ = 0;
    dibHeight_ = 0;
    // Goes up only when a bitmap was really dropped, which is when pointers to its pixels stop
    // being valid.
    ++generation_;
}

// Equal sizes copy one to one, and a target slightly smaller on both axes crops the centre:
// 1920x1080 to 1920x1072 takes 1072 rows from row 4 on. A larger difference, or a target larger on
// either axis, goes to letterbox.
GdiFitPlan GdiSource::fitPlan(int32_t width, int32_t height, int32_t targetWidth, int32_t targetHeight)
{
    if (targetWidth < 1 || targetHeight < 1 || width < 1 || height < 1)
        return {};
    if (targetWidth == width && targetHeight == height)
        return stretched(0, 0, width, height, 0, 0, targetWidth, targetHeight, COLORONCOLOR);
    if (targetWidth == 2 * width && targetHeight == 2 * height)
        return {};
    if (width < targetWidth || height < targetHeight || width - targetWidth > MaxCrop ||
        height - targetHeight > MaxCrop)
        return letterbox(width, height, targetWidth, targetHeight);
    return stretched(std::max(0, (width - targetWidth) / 2), std::max(0, (height - targetHeight) / 2), targetWidth,
                     targetHeight, 0, 0, targetWidth, targetHeight, COLORONCOLOR);
}

int32_t GdiSource::grab(const std::function<bool(const Grab &)> &onGrab)
{
    const int64_t now = steadyNowNs();
    if (now < nextGrabNs_)
        return NothingNew;
    if ((!screenDC_ || !memoryDC_) && !open()) {
        holdBack(now);
        return NothingNew;
    }
    const GdiFitPlan plan = fitPlan(outputWidth_, outputHeight_, scaleWidth_, scaleHeight_);
    // Without a stretch plan the bitmap has the full screen size, and the scale target is ignored.
    if (!ensureDib(plan.stretch ? scaleWidth_ : outputWidth_, plan.stretch ? scaleHeight_ : outputHeight_)) {
        holdBack(now);
        return NothingNew;
    }
    prepareContent(plan);
    const int64_t started = steadyNowNs();
    if (!copy(plan)) {
        // The error is logged before close, whose GDI calls could overwrite it.
        logErr("blit off the screen failed: %lu", (unsigned long)GetLastError());
        close();
        open();
        holdBack(steadyNowNs());
        return NothingNew;
    }
    // GDI may batch its drawing; the flush completes the copy before the pixels are read directly,
    // and lets the measured time cover it.
    GdiFlush();
    const int64_t finished = steadyNowNs();
    // Set before the callback runs, so time spent there does not count as copy cost, and a refused
    // grab is paced like a delivered one.
    pace(finished, (finished - started) / 1000);
    Grab g;
    g.pixels = bits_;
    g.stride = int64_t(dibWidth_) * 4;
    g.width = dibWidth_;
    g.height = dibHeight_;
    g.format = Bgra;
    g.rotation = 1;
    g.fresh = true;
    g.preScaled = plan.stretch;
    return onGrab(g) ? Delivered : NothingNew;
}

// The letterbox bars are zeroed (alpha included) whenever the content moves; a copy that fills the
// whole DIB needs no clearing.
void GdiSource::prepareContent(const GdiFitPlan &plan)
{
    const RECT whole{0, 0, dibWidth_, dibHeight_};
    const RECT content = plan.stretch
        ? RECT{plan.destX, plan.destY, plan.destX + plan.destWidth, plan.destY + plan.destHeight}
        : whole;
    if (!EqualRect(&content, &whole) && !EqualRect(&content, &contentRect_))
        std::memset(bits_, 0, size_t(dibWidth_) * size_t(dibHeight_) * 4);
    // Remembered for a filled bitmap too: a letterbox that follows then differs from it, and the
    // old pixels under the bars are cleared.
    contentRect_ = content;
}

bool GdiSource::copy(const GdiFitPlan &plan)
{
    // The screen DC spans all displays, so the display's own left and top are added to the source
    // position.
    if (!plan.stretch)
        return BitBlt(memoryDC_.get(), 0, 0, dibWidth_, dibHeight_, screenDC_.get(), outputRect_.left,
                      outputRect_.top, SRCCOPY);
    SetStretchBltMode(memoryDC_.get(), plan.mode);
    // HALFTONE needs the brush origin set again after the mode is chosen, or the brush can be
    // misaligned.
    if (plan.mode == HALFTONE)
        SetBrushOrgEx(memoryDC_.get(), 0, 0, nullptr);
    return StretchBlt(memoryDC_.get(), plan.destX, plan.destY, plan.destWidth, plan.destHeight, screenDC_.get(),
                      outputRect_.left + plan.sourceX, outputRect_.top + plan.sourceY, plan.sourceWidth,
                      plan.sourceHeight, SRCCOPY);
}

void GdiSource::pace(int64_t now, int64_t copyMicros)
{
    // A new copy counts for a quarter: an average of 4000 and a copy of 8000 give 5000
    // microseconds. The first copy is taken as it is.
    blitMicros_ = blitMicros_ == 0 ? copyMicros : (copyMicros + 3 * blitMicros_) / 4;
    int64_t interval = std::max(blitMicros_, MinIntervalMicros);
    if (idleCount_ >= IdleReports) {
        // Ten unchanged reports give 8000 << 2 = 32000 microseconds; from eleven on, 64000 is cut
        // to 50000.
        const int64_t idle = std::min(IdleFloorMicros << std::min(idleCount_ - IdleReports, 3), IdleCeilingMicros);
        interval = std::max(interval, idle);
    }
    nextGrabNs_ = now + interval * 1000;
}

void GdiSource::holdBack(int64_t now)
{
    nextGrabNs_ = now + RetryNs;
}

// Zero or less on either axis turns scaling off, since fitPlan then returns the empty plan.
void GdiSource::setScaleTarget(int32_t width, int32_t height)
{
    scaleWidth_ = std::max(width, 0);
    scaleHeight_ = std::max(height, 0);
}

// One change ends the idle pace, but the time already set for the next grab stands until it is
// reached.
void GdiSource::noteDamage(bool changed)
{
    idleCount_ = changed ? 0 : std::min(idleCount_ + 1, MaxIdleCount);
}

bool GdiSource::pollDisplayChange()
{
    RECT rect{0, 0, 0, 0};
    // A failed lookup counts as no change and keeps the last known rectangle.
    if (!findOutputRect(rect, nullptr) || EqualRect(&rect, &outputRect_))
        return false;
    outputRect_ = rect;
    outputWidth_ = int32_t(rect.right - rect.left);
    outputHeight_ = int32_t(rect.bottom - rect.top);
    logOut("display changed: %dx%d at %d,%d", outputWidth_, outputHeight_, int(rect.left), int(rect.top));
    // Dropped even when only the position changed, so the next grab builds a new bitmap; the
    // device contexts stay open.
    dropDib();
    return true;
}

} // namespace Vymora
