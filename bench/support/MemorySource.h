#pragma once
// A capture source over pictures held in memory, for the plugin's benchmarks: it hands the pictures
// over in turn, optionally with the rectangles that changed, and after a given number of frames
// answers that nothing is new, as a desktop that stands still.
#include "server/base/Rect.h"
#include "server/platform/windows/ICaptureSource.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace Vymora {
namespace Bench {

class MemorySource : public ICaptureSource {
public:
    // pictures are width x height BGRX rows without padding. rects, when not empty, are reported
    // with every frame; frames is how many are handed over before the source goes quiet.
    MemorySource(int32_t width, int32_t height, std::vector<std::vector<uint8_t>> pictures,
                 std::vector<Rect> rects = {}, uint64_t frames = std::numeric_limits<uint64_t>::max());

    // Frames come already at the size clients receive, as the GDI backend scales while it copies, from
    // a display of sourceWidth x sourceHeight (what size and desktopRect then report).
    void preScaledFrom(int32_t sourceWidth, int32_t sourceHeight);

    bool open() override { return true; }
    void close() override {}
    const char *name() override { return "memory"; }
    RECT desktopRect() override { return {0, 0, sourceWidth, sourceHeight}; }
    void size(int32_t &w, int32_t &h) override;
    int32_t grab(const std::function<bool(const Grab &)> &onGrab) override;

private:
    int32_t width;
    int32_t height;
    int32_t sourceWidth;
    int32_t sourceHeight;
    bool preScaled = false;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<Rect> rects;
    uint64_t frames;
    uint64_t delivered = 0;
};

} // namespace Bench
} // namespace Vymora
