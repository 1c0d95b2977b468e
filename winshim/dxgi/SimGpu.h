#pragma once
// What the machine file says of its GPU, member "gpu": {"featureLevel": the highest level a device
// gets (0xb100 by default), "completionCalls": n, "completionMs": ms}. Work issued to the GPU finishes
// after the completion delay: an event query answers S_FALSE for n calls and until ms have passed, a
// staging buffer mapped without waiting answers DXGI_ERROR_WAS_STILL_DRAWING until ms have passed.
#include "winshim/dxgi/WinD3D11.h"

#include <chrono>

namespace winshim {

D3D_FEATURE_LEVEL gpuFeatureLevel();

struct GpuCompletion {
    int calls = 0;
    std::chrono::steady_clock::time_point readyAt;
};

// When work issued now finishes.
GpuCompletion gpuCompletion();

} // namespace winshim
