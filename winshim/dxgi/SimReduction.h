#pragma once
// What the capture's reduction shader computes, run on the CPU for a dispatch of the "GpuReducer"
// shader: one pass per output pixel, written from the shader's own steps in plain scalar code, so
// that comparing its result with the product's CPU scaler compares two independent routes.
#include "winshim/dxgi/SimAccessView.h"
#include "winshim/dxgi/SimTexture.h"

namespace winshim {

// constants holds the shader's 64-byte parameter block; groups are 8 x 8 threads.
void emulateReduction(const SimTexture &source, const SimAccessView &output, const uint8_t *constants,
                      UINT groupsX, UINT groupsY);

} // namespace winshim
