#pragma once
// A simulated machine for benchmarks of the platform side: a machine file in a temporary folder of its
// own, named by WINSHIM_MACHINE for the life of the object, with one monitor whose pictures are
// presented the way a test presents them.
#include <cstdint>
#include <string>
#include <vector>

namespace Vymora {
namespace Bench {

class BenchMachine {
public:
    // One primary monitor of the given size at the desktop origin, showing picture.
    BenchMachine(int32_t width, int32_t height, const std::vector<uint8_t> &picture);
    ~BenchMachine();
    BenchMachine(const BenchMachine &) = delete;
    BenchMachine &operator=(const BenchMachine &) = delete;

    // Makes the monitor the virtual display driver's: its device installed and running, the monitor
    // marked as the one it renders, so that its presents become frames of the driver's ring.
    void becomeDriverMonitor();

    // Writes picture into the monitor's framebuffer where the dirty rectangles (left, top, right,
    // bottom) and the moves' destinations (source x, source y, left, top, right, bottom) lie, and
    // appends a present of them, both under the machine's lock: the picture must not differ from the
    // last one elsewhere. Only the last few presents are kept.
    void present(const std::vector<uint8_t> &picture, const std::vector<std::vector<int32_t>> &dirty,
                 const std::vector<std::vector<int32_t>> &moves);

    // Puts an opaque colour cursor of side x side pixels (B, G, R, A) under handle, hotspot in its
    // middle, and shows it with the pointer at (x, y).
    void showCursor(uint64_t handle, int32_t side, uint32_t bgra, int32_t x, int32_t y);
    void movePointer(int32_t x, int32_t y);

private:
    int32_t width_ = 0;
    std::string folder_;
    std::string previous_;
    bool hadPrevious_ = false;
    int64_t sequence_ = 0;
};

} // namespace Bench
} // namespace Vymora
