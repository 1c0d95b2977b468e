#pragma once
// What the capture backends' tests share: the stand-in monitors' test pictures, and one grab's
// hand-over copied out of the call.
#include "server/platform/Grab.h"
#include "server/platform/windows/ICaptureSource.h"
#include "winshim/machine/MachineJson.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sourcetest {

constexpr int W = 64;
constexpr int H = 48;

// A picture of width x height BGRA pixels that differs for each seed.
std::vector<uint8_t> picture(int seed, int width = W, int height = H);

// A picture of width x height BGRA pixels, rowBytes apart (0: packed), that differs for each seed.
std::vector<uint8_t> patternOf(int32_t width, int32_t height, int seed, uint64_t rowBytes = 0);

// Monitor DISPLAY<number> at (x, 0), W x H upright (H x W when turned a quarter), primary at the
// origin, its framebuffer in display<number>.raw.
winshim::Json display(int number, int x, int rotation = 1);

// What one grab handed over, copied out of the hand-over.
struct Taken {
    int32_t answer = -1;
    bool called = false;
    Vymora::Grab grab;
    std::vector<Vymora::Rect> rects;
};

Taken grabOnce(Vymora::ICaptureSource &source, bool accept = true);

// How many times line occurs in text.
int64_t countOf(const std::string &text, const std::string &line);

// The rectangles in the order top, left, bottom, right.
std::vector<Vymora::Rect> sorted(std::vector<Vymora::Rect> rects);

} // namespace sourcetest
