#pragma once
#include <cstdint>

namespace Vymora {

// Frames are pooled at the size the clients receive, so every size that can reach the capture (the
// test pattern, the resize target, the tray's capture resize, the desktop the capture finds) is
// bounded before anything allocates. A side of 16384 is the largest texture Direct3D 11 makes, so no
// duplicated output is wider; 8192x8192 is 256 MiB a frame, and the hub pools six frames and one
// per client: beyond that a desktop would cost gigabytes before its first update left.
constexpr int maxFrameSide = 16384;
constexpr int64_t maxFrameArea = int64_t(8192) * 8192;

inline bool frameSizeFits(int width, int height)
{
    return width <= maxFrameSide && height <= maxFrameSide && int64_t(width) * height <= maxFrameArea;
}

} // namespace Vymora
