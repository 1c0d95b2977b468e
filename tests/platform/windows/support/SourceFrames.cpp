#include "tests/platform/windows/support/SourceFrames.h"

#include "winshim/support/ScopedMachine.h"

#include <algorithm>
#include <string>
#include <tuple>

namespace sourcetest {

std::vector<uint8_t> patternOf(int32_t width, int32_t height, int seed, uint64_t rowBytes)
{
    if (rowBytes == 0)
        rowBytes = uint64_t(width) * 4;
    std::vector<uint8_t> bytes(rowBytes * uint64_t(height));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 31 + (i >> 6) * 7 + size_t(seed) * 101);
    return bytes;
}

std::vector<uint8_t> picture(int seed, int width, int height)
{
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + size_t(seed) * 31 + i / 251);
    return bytes;
}

winshim::Json display(int number, int x, int rotation)
{
    const bool upright = rotation == 1 || rotation == 3;
    winshim::Json m = ScopedMachine::monitor("\\\\.\\DISPLAY" + std::to_string(number), x, 0, upright ? W : H,
                                             upright ? H : W);
    m["primary"] = x == 0;
    m["rotation"] = rotation;
    m["framebuffer"] = "display" + std::to_string(number) + ".raw";
    return m;
}

Taken grabOnce(Vymora::ICaptureSource &source, bool accept)
{
    Taken t;
    t.answer = source.grab([&](const Vymora::Grab &g) {
        t.called = true;
        t.grab = g;
        t.rects.assign(g.rects, g.rects + g.count);
        return accept;
    });
    return t;
}

int64_t countOf(const std::string &text, const std::string &line)
{
    int64_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

std::vector<Vymora::Rect> sorted(std::vector<Vymora::Rect> rects)
{
    std::sort(rects.begin(), rects.end(), [](const Vymora::Rect &a, const Vymora::Rect &b) {
        return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
    });
    return rects;
}

} // namespace sourcetest
