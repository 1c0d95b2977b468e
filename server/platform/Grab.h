#pragma once
#include "server/base/Rect.h"

#include <cstdint>

struct ID3D11Texture2D;

namespace Vymora {

// One frame as a backend hands it to the plugin, valid only during the hand-over: either a texture
// or pixels in memory, both borrowed from the backend.
struct Grab {
    ID3D11Texture2D *texture = nullptr;
    const uint8_t *pixels = nullptr;
    int64_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 87; // DXGI_FORMAT_B8G8R8A8_UNORM
    uint32_t rotation = 1; // DXGI_MODE_ROTATION_IDENTITY
    bool fresh = false;
    bool preScaled = false;
    bool rectsValid = false;
    bool fullFrame = false;
    bool noNewPixels = false;
    const Rect *rects = nullptr; // in the upright frame's coordinates, clipped, non-empty
    uint64_t count = 0;
};

} // namespace Vymora
