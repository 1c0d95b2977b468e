#pragma once
#include "server/base/SteadyClock.h"
#include "server/platform/SysCapture.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vymora {

// A synthetic picture of a fixed size (scrolling checkerboard, colour cells, ramps and noise) that
// exercises encoders, links and clients without a desktop. Every 100 ms the checkerboard moves by one
// pixel and the whole frame counts as damaged.
class TestPatternCapture : public SysCapture {
public:
    TestPatternCapture(int32_t width, int32_t height, SteadyClockNs clock = steadyNowNs);

    bool start() override;
    void frameSize(int32_t &w, int32_t &h) override;
    // Copies the part of rect inside the frame to out's top-left corner, as much as out holds;
    // false when nothing remains or out cannot take native pixels.
    bool grabRegion(const Rect &rect, Image &out) override;
    // Copies only what changed since the phase img was last grabbed at: whoever grabs into an image
    // again (the capture hub, into its pooled frames) must have left its pixels as they were.
    bool grabFrame(Image &img) override;
    void screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom) override;
    void takeDamage(DamageRegion &out) override;
    bool pointerPos(int32_t &x, int32_t &y) override;
    void sourceSize(int32_t &w, int32_t &h) override;

    int32_t currentPhase() const { return phase.load(); }

private:
    void drawIfDirty();
    // Brings the frame to the current phase, redrawing only what moved since the phase it holds.
    void draw();
    void drawArea(int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t p);
    void redrawChecker(int32_t from, int32_t to);
    // Copies into img what differs between the phase it holds (-1: unknown) and the frame's.
    void copyChanges(Image &img, int32_t had);
    int32_t heldPhase(const uint8_t *pixels) const;
    void remember(const uint8_t *pixels, int32_t p);

    struct HeldPicture {
        const uint8_t *pixels;
        int32_t phase;
    };

    int32_t width;
    int32_t height;
    Image frame;
    std::atomic<int32_t> phase{0};
    bool dirty = true;
    // The phase the frame holds; -1 before the first drawing.
    int32_t drawnPhase = -1;
    // What grabFrame last copied into each frame buffer, oldest first.
    std::vector<HeldPicture> held;
    SteadyClockNs clock;
    int64_t lastTickNs;
};

} // namespace Vymora
