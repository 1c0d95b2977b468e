#include "server/platform/windows/HandOutBuffers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Vymora;

namespace {

constexpr int32_t FrameW = 200;
constexpr int32_t FrameH = 120;
constexpr uint64_t FrameBytes = uint64_t(FrameW) * FrameH * 4;

Image seededPicture(int seed, int32_t width = FrameW, int32_t height = FrameH)
{
    Image img;
    img.allocate(width, height, nativePixelFormat());
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = uint8_t(i * 13 + size_t(seed) * 71 + i / 509);
    return img;
}

void addToGreen(Image &img, const Rect &r, uint8_t value)
{
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * 4 + 1] += value;
}

bool samePixels(const Image &a, const Image &b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

} // namespace

// What one hand-out into a buffer costs, after the buffer took part in the hand-out before.
TEST(HandOutBuffersTest, ABufferHandedInAgainGetsOnlyTheBlocksChangedSince)
{
    const Rect small = Rect::fromXywh(40, 40, 10, 10);
    const struct {
        const char *name;
        int32_t width;
        bool markAll, forget, freshBuffer, skipOne;
        uint64_t bytes;
    } cases[] = {
        // The 10 x 10 change lies in one 32-pixel block.
        {"a small change", FrameW, false, false, false, false, 32 * 32 * 4},
        {"a change while the buffer sat out a hand-out", FrameW, false, false, false, true, 32 * 32 * 4 * 2},
        {"everything marked", FrameW, true, false, false, false, FrameBytes},
        {"a forgotten buffer", FrameW, false, true, false, false, FrameBytes},
        {"a buffer never handed out", FrameW, false, false, true, false, FrameBytes},
        {"a frame of another size", FrameW - 8, false, false, false, false, uint64_t(FrameW - 8) * FrameH * 4},
    };
    for (const auto &c : cases) {
        HandOutBuffers handOuts;
        Image frame = seededPicture(1);
        Image buffer, other;
        handOuts.copy(frame, buffer);
        EXPECT_EQ(handOuts.lastCopiedBytes(), FrameBytes) << c.name;
        if (c.skipOne) {
            addToGreen(frame, Rect::fromXywh(100, 70, 5, 5), 3);
            handOuts.markChanged({Rect::fromXywh(100, 70, 5, 5)});
            handOuts.copy(frame, other);
        }
        if (c.width != FrameW)
            frame = seededPicture(2, c.width, FrameH);
        addToGreen(frame, small, 9);
        handOuts.markChanged({small});
        if (c.markAll)
            handOuts.markAll();
        if (c.forget)
            handOuts.forget(buffer);
        Image fresh;
        Image &target = c.freshBuffer ? fresh : buffer;
        handOuts.copy(frame, target);
        EXPECT_EQ(handOuts.lastCopiedBytes(), c.bytes) << c.name;
        EXPECT_TRUE(samePixels(target, frame)) << c.name;
    }
}

// Buffers taken in turn and handed back at random, as the capture hub's pool does, each always
// ending up as the frame of its hand-out.
TEST(HandOutBuffersTest, BuffersTakenInAnyOrderAlwaysHoldTheFrame)
{
    std::mt19937 random(79);
    HandOutBuffers handOuts;
    Image frame = seededPicture(3);
    std::vector<Image> pool(7);
    for (int cycle = 0; cycle < 300; ++cycle) {
        std::vector<Rect> changed;
        for (int i = int(random() % 3); i > 0; --i) {
            const int32_t x = int32_t(random() % FrameW), y = int32_t(random() % FrameH);
            const Rect r = Rect::fromXywh(x, y, int32_t(random() % (FrameW - x)) + 1, int32_t(random() % (FrameH - y)) + 1);
            addToGreen(frame, r, uint8_t(cycle + 1));
            changed.push_back(r);
        }
        handOuts.markChanged(changed);
        if (random() % 50 == 0)
            handOuts.markAll();
        Image &buffer = pool[random() % pool.size()];
        handOuts.copy(frame, buffer);
        ASSERT_TRUE(samePixels(buffer, frame)) << "cycle " << cycle;
    }
}
