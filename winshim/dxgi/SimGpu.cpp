#include "winshim/dxgi/SimGpu.h"

#include "winshim/machine/Machine.h"

namespace winshim {

D3D_FEATURE_LEVEL gpuFeatureLevel()
{
    return D3D_FEATURE_LEVEL(intOf(member(machineSetting("gpu"), "featureLevel"), D3D_FEATURE_LEVEL_11_1));
}

GpuCompletion gpuCompletion()
{
    const Json gpu = machineSetting("gpu");
    GpuCompletion done;
    done.calls = int(intOf(member(gpu, "completionCalls"), 0));
    done.readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(intOf(member(gpu, "completionMs"), 0));
    return done;
}

} // namespace winshim
