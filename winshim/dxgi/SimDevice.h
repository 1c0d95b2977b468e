#pragma once
// A Direct3D 11.1 device on the simulated adapter, also its IDXGIDevice. The fault plan's
// "ID3D11Device1" entry with "missing" makes it a plain Direct3D 11 device. Each D3D11CreateDevice makes a
// new one, so that a reopened capture sees a device change.
#include "winshim/dxgi/RefCount.h"
#include "winshim/dxgi/WinD3D11.h"

namespace winshim {

class SimContext;

class SimDevice final : public ID3D11Device1, public IDXGIDevice {
public:
    explicit SimDevice(D3D_FEATURE_LEVEL level);
    static SimDevice *from(IUnknown *object);

    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG AddRef() override { return refs_.add(); }
    ULONG Release() override;
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *initialData,
                            ID3D11Texture2D **texture) override;
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }
    void GetImmediateContext(ID3D11DeviceContext **context) override;
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *initialData,
                         ID3D11Buffer **buffer) override;
    HRESULT CreateShaderResourceView(ID3D11Resource *resource, const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                     ID3D11ShaderResourceView **view) override;
    HRESULT CreateUnorderedAccessView(ID3D11Resource *resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC *desc,
                                      ID3D11UnorderedAccessView **view) override;
    HRESULT CreateQuery(const D3D11_QUERY_DESC *desc, ID3D11Query **query) override;
    HRESULT CreateComputeShader(const void *bytecode, SIZE_T length, ID3D11ClassLinkage *linkage,
                                ID3D11ComputeShader **shader) override;
    HRESULT GetAdapter(IDXGIAdapter **adapter) override;
    HRESULT OpenSharedResourceByName(LPCWSTR name, DWORD desiredAccess, REFIID riid, void **resource) override;

private:
    ~SimDevice();

    RefCount refs_;
    D3D_FEATURE_LEVEL level_;
    SimContext *context_;
};

} // namespace winshim
