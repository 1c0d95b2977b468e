#pragma once
// The one simulated adapter: its outputs are the machine's monitors, in the order of "monitors". Its
// LUID is the one the display configuration gives monitors that name no adapter of their own.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinDxgi.h"

namespace winshim {

constexpr uint32_t simAdapterLuid = 0xD15A;

class SimAdapter final : public IDXGIAdapter1 {
public:
    SimAdapter() = default;

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    HRESULT EnumOutputs(UINT output, IDXGIOutput **out) override;
    HRESULT GetDesc1(DXGI_ADAPTER_DESC1 *desc) override;

private:
    ~SimAdapter() = default;

    RefCount refs_;
};

} // namespace winshim
