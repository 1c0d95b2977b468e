#pragma once
// An event query: after End it reports done once the simulated GPU's completion delay has passed.
#include "winshim/dxgi/SimChild.h"
#include "winshim/dxgi/SimGpu.h"

namespace winshim {

class SimQuery final : public SimChild<ID3D11Query, IID_ID3D11Query> {
public:
    static SimQuery *from(IUnknown *object) { return fromAs<SimQuery>(object); }

    bool ended = false;
    GpuCompletion completion;
};

} // namespace winshim
