#pragma once
// The immediate context: copies between textures run at once, so Map sees every copy issued before it.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinD3D11.h"

namespace winshim {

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

private:
    ~SimContext() = default;

    RefCount refs_;
};

} // namespace winshim
