#pragma once
// A block of bytes the compiler hands out: compiled code or an error message.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinD3DCompiler.h"

#include <string>

namespace winshim {

class SimBlob final : public ID3DBlob {
public:
    explicit SimBlob(std::string bytes) : bytes_(std::move(bytes)) {}

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    LPVOID GetBufferPointer() override { return &bytes_[0]; }
    SIZE_T GetBufferSize() override { return bytes_.size(); }

private:
    ~SimBlob() = default;

    RefCount refs_;
    std::string bytes_;
};

} // namespace winshim
