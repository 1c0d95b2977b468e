/*
 * Declares a reference-counted factory whose private destructor leaves its end to Release(), so it
 * must be created with new, not on the stack.
 */
#pragma once
// The DXGI factory: one adapter.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinDxgi.h"

namespace winshim {

class SimFactory final : public IDXGIFactory1 {
public:
    SimFactory() = default;

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    HRESULT EnumAdapters1(UINT adapter, IDXGIAdapter1 **out) override;

private:
    ~SimFactory() = default;

    RefCount refs_;
};

} // namespace winshim
