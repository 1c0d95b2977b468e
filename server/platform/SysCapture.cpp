/*
 * Default answers of a capture source without the optional features: requests report failure or no
 * change, and setters do nothing. resizeScale is the one that computes, from the configured target
 * and the size the derived source reports.
 */
#include "server/platform/SysCapture.h"

#include "server/base/ServerConfig.h"

#include <algorithm>

namespace Vymora {

SysCapture::~SysCapture() = default;

void SysCapture::stop() {}

bool SysCapture::grabRegion(const Rect &, Image &)
{
    return false;
}

void SysCapture::setInterval(int64_t) {}

bool SysCapture::canWait()
{
    return false;
}

bool SysCapture::waitForChange(uint32_t)
{
    return false;
}

void SysCapture::takeMoves(MoveList &out)
{
    out = MoveList();
}

bool SysCapture::cursorShape(Image &, std::vector<uint8_t> &, int32_t &, int32_t &)
{
    return false;
}

bool SysCapture::cursorChanged()
{
    return false;
}

uint64_t SysCapture::cursorSerial()
{
    return 0;
}

double SysCapture::displayScale()
{
    return 1.0;
}

double SysCapture::resizeScale()
{
    // Loaded once, so the test and the division below see the same target.
    const ResizeTarget target = serverConfig().resize.load();
    int32_t width = 0;
    int32_t height = 0;
    sourceSize(width, height);
    if (!target.isSet() || width <= 0 || height <= 0)
        return 1.0;
    // The smaller ratio lets the whole source fit: 1920 x 1080 into 1280 x 800 gives min(0.741,
    // 0.667) = 0.667.
    return std::min(double(target.height) / double(height), double(target.width) / double(width));
}

bool SysCapture::setResize(int32_t, int32_t)
{
    return false;
}

bool SysCapture::checkDisplayChange()
{
    return false;
}

} // namespace Vymora
