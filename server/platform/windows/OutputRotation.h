#pragma once
#include <cstdint>

// An output's rotation as a backend reports it (DXGI_MODE_ROTATION: 0 unspecified, 1 identity, 2 a
// quarter turn, 3 half a turn, 4 three quarters), seen from the picture that is turned upright.
namespace Vymora {

// The quarter turns that make a frame of the given output rotation upright.
inline int quarterTurns(uint32_t rotation)
{
    return rotation >= 2 && rotation <= 4 ? int(rotation - 1) : 0;
}

// The upright picture has the frame's width and height exchanged.
inline bool quarterTurned(uint32_t rotation)
{
    return rotation == 2 || rotation == 4;
}

inline bool unrotated(uint32_t rotation)
{
    return rotation == 0 || rotation == 1;
}

} // namespace Vymora
