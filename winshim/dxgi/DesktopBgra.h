#pragma once
// The desktop image as Desktop Duplication hands it out: 8-bit B, G, R, A whatever the monitor's own
// format. Half-float (scRGB) channels are clamped to [0, 1] and sRGB-encoded, alpha becomes opaque;
// RGBA bytes swap red and blue; BGRA bytes pass as they are.
#include <cstddef>
#include <cstdint>

namespace winshim {

// Converts count pixels of a monitor in format (87, 28, 29 or 10) into BGRA at to.
void toDesktopBgra(int format, const uint8_t *from, uint8_t *to, size_t count);

} // namespace winshim
