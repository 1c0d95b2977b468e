#pragma once
// The one simulated adapter: its outputs are the machine's monitors, in the order of "monitors".
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinDxgi.h"

namespace winshim {

class SimAdapter final : public IDXGIAdapter1 {
public:
    SimAdapter() = default;

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    HRESULT EnumOutputs(UINT output, IDXGIOutput **out) override;

private:
    ~SimAdapter() = default;

    RefCount refs_;
};

} // namespace winshim
