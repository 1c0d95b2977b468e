#include "server/platform/windows/TestPatternCapture.h"

#include "server/base/SteadyClock.h"

#include <algorithm>
#include <cstring>

namespace Vymora {

namespace {

constexpr int64_t TickNs = 100000000;
constexpr uint32_t Seed = 12345678;
constexpr int32_t kCheckerHalf = 32;
// Beyond this many phase steps since a picture was last drawn or copied, all of it is done again.
constexpr int32_t kMostStepsRedrawn = 8;
// Frame buffers whose phase is remembered; the hub keeps a few more than its sessions.
constexpr size_t kMostRemembered = 64;

uint32_t xorshift(uint32_t n)
{
    n ^= n << 13;
    n ^= n >> 17;
    n ^= n << 5;
    return n;
}

struct Rgb {
    uint32_t r, g, b;
};

// The first column (or row) at or after 0 where (q + x) mod 32 is 0.
int32_t checkerEdge(int32_t q)
{
    return (kCheckerHalf - q % kCheckerHalf) % kCheckerHalf;
}

void putPixel(uint8_t *at, Rgb c)
{
    at[0] = uint8_t(c.b);
    at[1] = uint8_t(c.g);
    at[2] = uint8_t(c.r);
    at[3] = 0xFF;
}

// Only the checkerboard moves: a step from phase q - 1 to q flips the columns x where (q + x) mod 64
// is 0 or 32, and the rows likewise. Everything else of the picture stays as it was drawn.
template <typename Column, typename Row>
void forEachFlip(int32_t from, int32_t to, int32_t width, int32_t height, Column column, Row row)
{
    for (int32_t q = from + 1; q <= to; ++q) {
        for (int32_t x = checkerEdge(q); x < width; x += kCheckerHalf)
            column(x);
        for (int32_t y = checkerEdge(q); y < height; y += kCheckerHalf)
            row(y);
    }
}

Rgb noiseColour(uint32_t n)
{
    return {n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF};
}

const Rgb cellColours[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                            {255, 0, 255}, {0, 255, 255}, {128, 128, 128}, {255, 128, 0}};

// The colour of one pixel; each later layer overrides the earlier ones where it applies.
Rgb patternPixel(int32_t x, int32_t y, int32_t w, int32_t h, int32_t p)
{
    const uint32_t ux = uint32_t(x);
    const uint32_t uy = uint32_t(y);
    const uint32_t c = (((p + x) % 64 < 32) == ((p + y) % 64 < 32)) ? 50 : 200;
    Rgb colour{c, c, c};
    const bool cellEdge = x % 80 < 10 || x % 80 > 69 || y % 80 < 10 || y % 80 > 69;
    if (!cellEdge)
        colour = cellColours[(x / 80 + (y / 80) * ((w + 79) / 80)) % 8];
    if (x < 256 && y < 32) {
        const uint32_t v = uint32_t(x / 8) * 255 / 31;
        const Rgb ramps[4] = {{v, v, v}, {v, 0, 0}, {0, v, 0}, {0, 0, v}};
        colour = ramps[y / 8];
    }
    if (((x / 16) % 5 * 3 + (y / 16) % 7 * 5) % 11 == 0)
        colour = noiseColour(xorshift(Seed ^ ((ux + uy * uint32_t(w)) * 0x9E3779B1u)));
    const uint32_t t = uint32_t((x + y) % 48);
    if (y > 100 && y < h - 100 && t > 39) {
        const uint32_t n = xorshift((t * 1664525u) ^ Seed);
        colour = {(n & 0x7F) + 100, ((n >> 8) & 0x7F) + 50, ((n >> 16) & 0x3F) + 150};
    }
    const uint32_t a = uint32_t((y / 12) % 11);
    const uint32_t b = uint32_t((x / 12) % 13);
    if ((a * 11 + b * 7) % 17 == 3 && x % 12 >= 2 && x % 12 <= 9 && y % 12 >= 2 && y % 12 <= 9)
        colour = noiseColour(xorshift(Seed ^ (a * 1103515245u - b * 291350072u)));
    if (y % 37 == 0 && x > 50 && x < w - 50)
        colour = noiseColour(xorshift((uy * 48271u) ^ Seed));
    if (x % 41 == 0 && y > 50 && y < h - 50)
        colour = noiseColour(xorshift((ux * 16807u) ^ Seed));
    return colour;
}

} // namespace

TestPatternCapture::TestPatternCapture(int32_t width, int32_t height, SteadyClockNs clock)
    : width(width), height(height), clock(clock), lastTickNs(clock())
{
}

bool TestPatternCapture::start()
{
    frame.allocate(width, height, nativePixelFormat());
    draw();
    return true;
}

void TestPatternCapture::frameSize(int32_t &w, int32_t &h)
{
    w = width;
    h = height;
}

void TestPatternCapture::screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom)
{
    left = 0;
    top = 0;
    right = width;
    bottom = height;
}

bool TestPatternCapture::pointerPos(int32_t &x, int32_t &y)
{
    x = width / 2;
    y = height / 2;
    return true;
}

void TestPatternCapture::sourceSize(int32_t &w, int32_t &h)
{
    w = 0;
    h = 0;
}

void TestPatternCapture::takeDamage(DamageRegion &out)
{
    const int64_t now = clock();
    if (now - lastTickNs >= TickNs) {
        lastTickNs = now;
        phase.fetch_add(1);
        dirty = true;
    }
    out = DamageRegion();
    if (dirty && width > 0 && height > 0)
        out.add(Rect{0, 0, height, width});
}

bool TestPatternCapture::grabFrame(Image &img)
{
    if (width <= 0 || height <= 0)
        return false;
    drawIfDirty();
    const bool fresh = img.width != width || img.height != height || img.isNull() || img.external;
    if (fresh)
        img.allocate(width, height, frame.format);
    copyChanges(img, fresh ? -1 : heldPhase(img.data()));
    remember(img.data(), drawnPhase);
    return true;
}

// The capture hub grabs into frames of its own that only this call writes, so a frame's buffer still
// holds the phase last copied into it: only what moved since then is copied again, and a picture
// that did not change costs nothing however large it is.
void TestPatternCapture::copyChanges(Image &img, int32_t had)
{
    const int32_t steps = drawnPhase - had;
    if (steps == 0)
        return;
    if (had < 0 || steps < 0 || steps > kMostStepsRedrawn) {
        std::memcpy(img.pixels.data(), frame.data(), frame.byteCount());
        return;
    }
    uint8_t *target = img.pixels.data();
    const size_t rowBytes = frame.rowBytes();
    forEachFlip(had, drawnPhase, width, height,
                [&](int32_t x) {
                    for (int32_t y = 0; y < height; ++y)
                        std::memcpy(target + size_t(y) * rowBytes + 4 * size_t(x), frame.row(y) + 4 * size_t(x), 4);
                },
                [&](int32_t y) { std::memcpy(target + size_t(y) * rowBytes, frame.row(y), rowBytes); });
}

int32_t TestPatternCapture::heldPhase(const uint8_t *pixels) const
{
    for (const HeldPicture &h : held)
        if (h.pixels == pixels)
            return h.phase;
    return -1;
}

void TestPatternCapture::remember(const uint8_t *pixels, int32_t p)
{
    for (HeldPicture &h : held) {
        if (h.pixels == pixels) {
            h.phase = p;
            return;
        }
    }
    held.push_back({pixels, p});
    if (held.size() > kMostRemembered)
        held.erase(held.begin());
}

bool TestPatternCapture::grabRegion(const Rect &rect, Image &out)
{
    drawIfDirty();
    const Rect clipped = rect.intersected(Rect{0, 0, height, width});
    uint8_t *target = out.mutableData();
    if (clipped.isEmpty() || !target || out.isNull() || out.format.bytesPerPixel() != 4)
        return false;
    const int32_t rows = std::min(clipped.height(), out.height);
    const size_t bytes = size_t(std::min(clipped.width(), out.width)) * 4;
    for (int32_t i = 0; i < rows; ++i)
        std::memcpy(target + size_t(i) * out.rowBytes(), frame.row(clipped.top + i) + size_t(clipped.left) * 4, bytes);
    return true;
}

void TestPatternCapture::drawIfDirty()
{
    if (dirty)
        draw();
}

void TestPatternCapture::draw()
{
    if (frame.width != width || frame.height != height || frame.isNull()) {
        frame.allocate(width, height, nativePixelFormat());
        drawnPhase = -1;
    }
    const int32_t p = phase.load();
    const int32_t steps = p - drawnPhase;
    if (drawnPhase >= 0 && steps > 0 && steps <= kMostStepsRedrawn)
        redrawChecker(drawnPhase, p);
    else if (steps != 0)
        drawArea(0, height, 0, width, p);
    drawnPhase = p;
    dirty = false;
}

void TestPatternCapture::drawArea(int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t p)
{
    for (int32_t y = top; y < bottom; ++y) {
        uint8_t *row = frame.mutableData() + size_t(y) * frame.rowBytes();
        for (int32_t x = left; x < right; ++x)
            putPixel(row + 4 * size_t(x), patternPixel(x, y, width, height, p));
    }
}

void TestPatternCapture::redrawChecker(int32_t from, int32_t to)
{
    forEachFlip(from, to, width, height, [&](int32_t x) { drawArea(0, height, x, x + 1, to); },
                [&](int32_t y) { drawArea(y, y + 1, 0, width, to); });
}

} // namespace Vymora
