#include "server/encoders/PixelSampling.h"

#include "server/base/Log.h"
#include "server/encoders/FormatRules.h"

#include <atomic>

namespace Vymora {

namespace {

std::atomic<bool> hyperNoticeShown{false};
std::atomic<bool> otherNoticeShown{false};

bool isPlain32(const PixelFormat &f)
{
    return f.bitsPerPixel == 32 && !f.bigEndian && f.redMax == 255 && f.greenMax == 255 && f.blueMax == 255;
}

// Channel level scaled to 0..255 with truncation; 0 for a channel without levels.
struct Levels {
    explicit Levels(const PixelFormat &f) : format(f) {}

    uint32_t level(uint32_t value, uint32_t max, unsigned shift) const
    {
        return max == 0 ? 0 : (shiftRight(value, shift) & max) * 255u / max;
    }
    uint32_t red(uint32_t v) const { return level(v, format.redMax, format.redShift); }
    uint32_t green(uint32_t v) const { return level(v, format.greenMax, format.greenShift); }
    uint32_t blue(uint32_t v) const { return level(v, format.blueMax, format.blueShift); }
    bool colour() const { return format.greenMax != 0 || format.blueMax != 0; }

    const PixelFormat &format;
};

} // namespace

bool isBgrxFormat(const PixelFormat &f)
{
    return isPlain32(f) && f.redShift == 16 && f.greenShift == 8 && f.blueShift == 0;
}

bool isRgbxFormat(const PixelFormat &f)
{
    return isPlain32(f) && f.redShift == 0 && f.greenShift == 8 && f.blueShift == 16;
}

bool isRedOnlyFormat(const PixelFormat &f)
{
    return f.redMax != 0 && f.greenMax == 0 && f.blueMax == 0;
}

void reportNoFastPath(const PixelFormat &f, const char *label)
{
    std::atomic<bool> &shown = label[0] == 'h' ? hyperNoticeShown : otherNoticeShown;
    if (shown.exchange(true))
        return;
    logErr("[enc] %s: no fast path for this frame - %dbpp max(%d,%d,%d) shift(%d,%d,%d)%s", label, int(f.bitsPerPixel),
           int(f.redMax), int(f.greenMax), int(f.blueMax), int(f.redShift), int(f.greenShift), int(f.blueShift),
           f.bigEndian ? " big-endian" : "");
}

uint32_t readPixelValue(const uint8_t *p, const PixelFormat &f)
{
    const bool bigEndian = f.bigEndian && !isRedOnlyFormat(f);
    switch (f.bitsPerPixel) {
    case 32:
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case 24:
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case 16:
        return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    default:
        return p[0];
    }
}

void writePixelValue(uint8_t *p, const PixelFormat &f, uint32_t value)
{
    const bool bigEndian = f.bigEndian && !isRedOnlyFormat(f);
    const int bytes = f.bitsPerPixel == 32 ? 4 : f.bitsPerPixel == 24 ? 3 : f.bitsPerPixel == 16 ? 2 : 1;
    for (int i = 0; i < bytes; ++i)
        p[bigEndian && bytes != 3 ? bytes - 1 - i : i] = uint8_t(value >> (8 * i));
}

void sampleGrayRect(const Image &image, const Rect &rect, uint8_t *out)
{
    const Levels levels(image.format);
    const size_t bytes = size_t(image.format.bitsPerPixel >= 8 ? image.format.bitsPerPixel / 8 : 1);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t *p = image.row(y) + size_t(rect.left) * bytes;
        for (int32_t x = rect.left; x < rect.right; ++x, p += bytes) {
            const uint32_t v = readPixelValue(p, image.format);
            *out++ = uint8_t(levels.colour()
                                 ? (levels.green(v) * 150 + levels.blue(v) * 29 + levels.red(v) * 77) >> 8
                                 : levels.red(v));
        }
    }
}

void sampleRgbRect(const Image &image, const Rect &rect, uint8_t *out)
{
    const Levels levels(image.format);
    const size_t bytes = size_t(image.format.bitsPerPixel >= 8 ? image.format.bitsPerPixel / 8 : 1);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t *p = image.row(y) + size_t(rect.left) * bytes;
        for (int32_t x = rect.left; x < rect.right; ++x, p += bytes) {
            const uint32_t v = readPixelValue(p, image.format);
            const uint32_t r = levels.red(v);
            out[0] = uint8_t(r);
            out[1] = uint8_t(levels.colour() ? levels.green(v) : r);
            out[2] = uint8_t(levels.colour() ? levels.blue(v) : r);
            out += 3;
        }
    }
}

} // namespace Vymora
