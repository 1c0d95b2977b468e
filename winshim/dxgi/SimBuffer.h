#pragma once
// A Direct3D 11 buffer in memory: constants, a structured output or a staging copy.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/SimGpu.h"

#include <vector>

namespace winshim {

class SimBuffer final : public ID3D11Buffer {
public:
    // Null for a zero size or a size beyond the stand-in's limit.
    static SimBuffer *create(const D3D11_BUFFER_DESC &desc);
    static SimBuffer *from(IUnknown *object);

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    void GetDesc(D3D11_BUFFER_DESC *desc) override;

    const D3D11_BUFFER_DESC &desc() const { return desc_; }
    uint8_t *data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool mapped = false;
    // When the last copy into it finishes on the simulated GPU.
    std::chrono::steady_clock::time_point readyAt;

private:
    explicit SimBuffer(const D3D11_BUFFER_DESC &desc);
    ~SimBuffer() = default;

    RefCount refs_;
    D3D11_BUFFER_DESC desc_;
    std::vector<uint8_t> bytes_;
};

} // namespace winshim
