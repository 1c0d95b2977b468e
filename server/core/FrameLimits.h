#pragma once
#include <cstdint>

namespace Vymora {

// Frames are pooled at the size the clients receive, so every size that can reach the capture (the
// test pattern, the resize target, the tray's capture resize) is bounded before anything allocates.
constexpr int maxFrameSide = 16384;
constexpr int64_t maxFrameArea = int64_t(8192) * 8192;

inline bool frameSizeFits(int width, int height)
{
    return width <= maxFrameSide && height <= maxFrameSide && int64_t(width) * height <= maxFrameArea;
}

} // namespace Vymora
