/*
 * Turns the "gpu" setting into a call count and a steady-clock deadline counted from now, with 0
 * as both fallbacks.
 */
#include "winshim/dxgi/SimGpu.h"

#include "winshim/machine/Machine.h"

namespace winshim {

GpuCompletion gpuCompletion()
{
    const Json gpu = machineSetting("gpu");
    GpuCompletion done;
    done.calls = int(intOf(member(gpu, "completionCalls"), 0));
    done.readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(intOf(member(gpu, "completionMs"), 0));
    return done;
}

} // namespace winshim
