#pragma once
// One output: a monitor of the machine, found again by its GDI name at each call.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinDxgi.h"

#include <string>

namespace winshim {

class SimOutput final : public IDXGIOutput1 {
public:
    explicit SimOutput(std::string name) : name_(std::move(name)) {}

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    HRESULT GetDesc(DXGI_OUTPUT_DESC *desc) override;
    HRESULT DuplicateOutput(IUnknown *device, IDXGIOutputDuplication **duplication) override;

private:
    ~SimOutput() = default;

    RefCount refs_;
    std::string name_;
};

} // namespace winshim
