#pragma once
#include "server/platform/SysCapture.h"

#include <atomic>
#include <cstdint>

namespace Vymora {

// A synthetic picture of a fixed size (scrolling checkerboard, colour cells, ramps and noise) that
// exercises encoders, links and clients without a desktop. Every 100 ms the checkerboard moves by one
// pixel and the whole frame counts as damaged.
class TestPatternCapture : public SysCapture {
public:
    TestPatternCapture(int32_t width, int32_t height);

    bool start() override;
    void frameSize(int32_t &w, int32_t &h) override;
    // Copies the part of rect inside the frame to out's top-left corner, as much as out holds;
    // false when nothing remains or out cannot take native pixels.
    bool grabRegion(const Rect &rect, Image &out) override;
    bool grabFrame(Image &img) override;
    void screenRect(int32_t &left, int32_t &top, int32_t &right, int32_t &bottom) override;
    void takeDamage(DamageRegion &out) override;
    bool pointerPos(int32_t &x, int32_t &y) override;
    void sourceSize(int32_t &w, int32_t &h) override;

    int32_t currentPhase() const { return phase.load(); }

private:
    void drawIfDirty();
    void draw();

    int32_t width;
    int32_t height;
    Image frame;
    std::atomic<int32_t> phase{0};
    bool dirty = true;
    int64_t lastTickNs;
};

} // namespace Vymora
