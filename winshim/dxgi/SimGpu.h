#pragma once
// What the machine file says of its GPU's pace, member "gpu": {"completionCalls": n, "completionMs":
// ms} (the feature level comes from "d3d11Devices"). Work issued to the GPU finishes
// after the completion delay: an event query answers S_FALSE for n calls and until ms have passed, a
// staging buffer mapped without waiting answers DXGI_ERROR_WAS_STILL_DRAWING until ms have passed.
#include "winshim/dxgi/WinD3D11.h"

#include <chrono>

namespace winshim {

struct GpuCompletion {
    int calls = 0;
    std::chrono::steady_clock::time_point readyAt;
};

// When work issued now finishes.
GpuCompletion gpuCompletion();

} // namespace winshim
