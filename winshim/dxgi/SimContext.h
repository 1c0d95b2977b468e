#pragma once
// The immediate context: copies and dispatches run at once, so Map sees every copy issued before it;
// the simulated GPU's completion delay only holds back event queries and maps that must not wait.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinD3D11.h"

namespace winshim {

class SimBuffer;

class SimContext final : public ID3D11DeviceContext {
public:
    SimContext() = default;

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    void CopyResource(ID3D11Resource *dst, ID3D11Resource *src) override;
    void CopySubresourceRegion(ID3D11Resource *dst, UINT dstSubresource, UINT dstX, UINT dstY, UINT dstZ,
                               ID3D11Resource *src, UINT srcSubresource, const D3D11_BOX *srcBox) override;
    HRESULT Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                D3D11_MAPPED_SUBRESOURCE *mapped) override;
    void Unmap(ID3D11Resource *resource, UINT subresource) override;
    void CSSetShader(ID3D11ComputeShader *shader, ID3D11ClassInstance *const *instances, UINT instanceCount) override;
    void CSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView *const *views) override;
    void CSSetUnorderedAccessViews(UINT startSlot, UINT count, ID3D11UnorderedAccessView *const *views,
                                   const UINT *initialCounts) override;
    void CSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer *const *buffers) override;
    void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) override;
    void End(ID3D11Asynchronous *async) override;
    HRESULT GetData(ID3D11Asynchronous *async, void *data, UINT dataSize, UINT flags) override;

private:
    ~SimContext();
    HRESULT mapBuffer(SimBuffer &buffer, D3D11_MAP mapType, UINT mapFlags, D3D11_MAPPED_SUBRESOURCE *mapped);

    RefCount refs_;
    // Slot 0 of each compute binding, the only slot the stand-in runs; each holds a reference.
    ID3D11ComputeShader *shader_ = nullptr;
    ID3D11ShaderResourceView *resource_ = nullptr;
    ID3D11UnorderedAccessView *access_ = nullptr;
    ID3D11Buffer *constants_ = nullptr;
};

} // namespace winshim
